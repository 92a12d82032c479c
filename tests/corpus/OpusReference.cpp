// quar-opusfile: the reference reading of an Ogg Opus file for the real-files check, by libopusfile
// (links chained in order, each from its pre-skip to its last granule position, its output gain
// applied, at 48 kHz).
//
//   quar-opusfile FILE [--raw OUT.f32]
//     one JSON line: frames, channels, sampleRate and holes (gaps libopusfile reported), or
//     {"error": text}, exit status 1. With --raw OUT it writes the samples, interleaved 32-bit
//     float in host order, in the Vorbis channel order that Opus uses.
#include <opusfile.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

int decode(const char* path, const char* rawPath) {
  int error = 0;
  OggOpusFile* opus = op_open_file(path, &error);
  if (!opus) throw std::runtime_error("libopusfile cannot open the file (error " + std::to_string(error) + ")");
  const int channels = op_channel_count(opus, -1);
  FILE* raw = rawPath ? std::fopen(rawPath, "wb") : nullptr;
  if (rawPath && !raw) {
    op_free(opus);
    throw std::runtime_error("cannot write the samples");
  }
  std::vector<float> buffer(static_cast<size_t>(5760) * 8);
  int64_t frames = 0;
  int holes = 0;
  for (;;) {
    int link = 0;
    const int got = op_read_float(opus, buffer.data(), static_cast<int>(buffer.size()), &link);
    if (got == OP_HOLE) {
      ++holes;
      continue;
    }
    if (got < 0) {
      op_free(opus);
      if (raw) std::fclose(raw);
      throw std::runtime_error("libopusfile stopped with error " + std::to_string(got));
    }
    if (got == 0) break;
    if (op_channel_count(opus, link) != channels) {
      op_free(opus);
      if (raw) std::fclose(raw);
      throw std::runtime_error("the links differ in channels");
    }
    if (raw) std::fwrite(buffer.data(), sizeof(float), static_cast<size_t>(got) * channels, raw);
    frames += got;
  }
  op_free(opus);
  if (raw && std::fclose(raw) != 0) throw std::runtime_error("cannot write the samples");
  std::printf("{\"frames\": %lld, \"channels\": %d, \"sampleRate\": 48000, \"holes\": %d}\n",
              static_cast<long long>(frames), channels, holes);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const bool withRaw = argc == 4 && std::strcmp(argv[2], "--raw") == 0;
  if (argc != 2 && !withRaw) {
    std::fprintf(stderr, "usage: quar-opusfile FILE [--raw OUT.f32]\n");
    return 2;
  }
  try {
    return decode(argv[1], withRaw ? argv[3] : nullptr);
  } catch (const std::exception& error) {
    std::printf("{\"error\": \"%s\"}\n", error.what());
    return 1;
  }
}
