// quar-vorbisfile: the reference reading of an Ogg Vorbis file for the decode corpus, by libvorbis's
// own vorbisfile, which ends each stream at its granule position. Two uses:
//
//   quar-vorbisfile FILE [--raw OUT.f32]
//     one JSON line: frames, channels, sampleRate, holes (gaps vorbisfile reported), frontFrames,
//     the frames in front of vorbisfile's first sample that libvorbis gives for the audio on the
//     page that ends the headers (which vorbisfile skips) and the granule positions keep, and
//     trimmedFrames, those that the first granule position trims from the start; or
//     {"error": text}, exit status 1.
//     With --raw OUT it writes the samples, interleaved 32-bit float in host order.
//   quar-vorbisfile --blocks FILE
//     one JSON line {"blocks": [...]}: the block size of each audio packet of the first stream, in
//     order, from which the corpus's repager computes every packet's granule position.
#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The packets of a file's first Vorbis stream, read with libogg, and its headers, read with
// libvorbis.
class FirstStream {
public:
  explicit FirstStream(const char* path) : file_(std::fopen(path, "rb")) {
    if (!file_) throw std::runtime_error("cannot open the file");
    ogg_sync_init(&sync_);
    vorbis_info_init(&info_);
    vorbis_comment_init(&comment_);
  }
  ~FirstStream() {
    if (open_) ogg_stream_clear(&stream_);
    ogg_sync_clear(&sync_);
    vorbis_comment_clear(&comment_);
    vorbis_info_clear(&info_);
    std::fclose(file_);
  }
  FirstStream(const FirstStream&) = delete;
  FirstStream& operator=(const FirstStream&) = delete;

  // The next page of the stream, false at its end: after a page that flags it, at the end of the
  // file, or where another link begins after the headers.
  bool nextPage() {
    while (!ended_) {
      ogg_page page;
      const int got = ogg_sync_pageout(&sync_, &page);
      if (got == 0) {
        char* buffer = ogg_sync_buffer(&sync_, 65536);
        const size_t read = std::fread(buffer, 1, 65536, file_);
        ogg_sync_wrote(&sync_, static_cast<long>(read));
        if (read == 0) return false;
        continue;
      }
      if (got < 0) continue;
      if (!open_) {
        ogg_stream_init(&stream_, ogg_page_serialno(&page));
        open_ = true;
      } else if (ogg_page_bos(&page) && headers_ == 3) {
        return false;
      }
      if (ogg_page_serialno(&page) != stream_.serialno) continue;
      ogg_stream_pagein(&stream_, &page);
      ended_ = ogg_page_eos(&page);
      return true;
    }
    return false;
  }
  // The next audio packet of the page read last, after its headers are taken; false when the page
  // holds no more or a header is not Vorbis's.
  bool nextAudioPacket(ogg_packet& packet) {
    while (ogg_stream_packetout(&stream_, &packet) > 0) {
      if (headers_ == 3) return true;
      if (vorbis_synthesis_headerin(&info_, &comment_, &packet) != 0) {
        failed_ = true;
        return false;
      }
      ++headers_;
    }
    return false;
  }
  bool headersTaken() const { return headers_ == 3; }
  bool failed() const { return failed_; }
  vorbis_info& info() { return info_; }

private:
  FILE* file_;
  ogg_sync_state sync_;
  ogg_stream_state stream_;
  bool open_ = false;
  vorbis_info info_;
  vorbis_comment comment_;
  int headers_ = 0;
  bool failed_ = false;
  bool ended_ = false;
};

// The block size of each audio packet of the file's first stream.
std::vector<long> audioBlocks(const char* path) {
  FirstStream stream(path);
  std::vector<long> blocks;
  ogg_packet packet;
  while (!stream.failed() && stream.nextPage())
    while (stream.nextAudioPacket(packet)) blocks.push_back(vorbis_packet_blocksize(&stream.info(), &packet));
  if (!stream.headersTaken()) throw std::runtime_error("no Vorbis headers");
  return blocks;
}

// The frames libvorbis gives for every audio packet of the first link, in the order of the bytes,
// with its own trims at the first and last granule positions. vorbisfile skips the audio on the
// page that ends the headers; the editor keeps it. With headerZeroStatesNone, a granule position of
// 0 on that page states no position, so that the first one stated after it trims the start (as
// vorbisfile's reading of such a stream does).
int64_t firstLinkFrames(const char* path, bool headerZeroStatesNone) {
  FirstStream stream(path);
  vorbis_dsp_state dsp;
  vorbis_block block;
  bool decoding = false;
  int64_t frames = 0;
  ogg_packet packet;
  while (!stream.failed() && stream.nextPage()) {
    const bool headerPage = !stream.headersTaken();
    while (stream.nextAudioPacket(packet)) {
      if (!decoding) {
        decoding = true;
        vorbis_synthesis_init(&dsp, &stream.info());
        vorbis_block_init(&dsp, &block);
      }
      if (headerPage && headerZeroStatesNone && packet.granulepos == 0) packet.granulepos = -1;
      if (vorbis_synthesis(&block, &packet) == 0) vorbis_synthesis_blockin(&dsp, &block);
      float** pcm = nullptr;
      for (int got = 0; (got = vorbis_synthesis_pcmout(&dsp, &pcm)) > 0; vorbis_synthesis_read(&dsp, got))
        frames += got;
    }
  }
  if (decoding) {
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
  }
  return frames;
}

int printBlocks(const char* path) {
  std::string blocks;
  for (const long block : audioBlocks(path)) blocks += (blocks.empty() ? "" : ",") + std::to_string(block);
  std::printf("{\"blocks\": [%s]}\n", blocks.c_str());
  return 0;
}

int decode(const char* path, const char* rawPath) {
  OggVorbis_File vorbis;
  if (ov_fopen(path, &vorbis) != 0) throw std::runtime_error("vorbisfile cannot open the file");
  const vorbis_info* info = ov_info(&vorbis, -1);
  const int channels = info->channels;
  const long rate = info->rate;
  FILE* raw = rawPath ? std::fopen(rawPath, "wb") : nullptr;
  if (rawPath && !raw) {
    ov_clear(&vorbis);
    throw std::runtime_error("cannot write the samples");
  }
  int64_t frames = 0, firstLink = 0;
  int holes = 0;
  int link = 0;
  std::vector<float> interleaved;
  for (;;) {
    float** pcm = nullptr;
    const long got = ov_read_float(&vorbis, &pcm, 4096, &link);
    if (got == OV_HOLE) {
      ++holes;
      continue;
    }
    if (got < 0) {
      ov_clear(&vorbis);
      if (raw) std::fclose(raw);
      throw std::runtime_error("vorbisfile stopped with error " + std::to_string(got));
    }
    if (got == 0) break;
    const vorbis_info* linkInfo = ov_info(&vorbis, link);
    if (linkInfo->channels != channels || linkInfo->rate != rate) {
      ov_clear(&vorbis);
      if (raw) std::fclose(raw);
      throw std::runtime_error("the links differ in channels or rate");
    }
    if (raw) {
      interleaved.resize(static_cast<size_t>(got) * channels);
      for (long f = 0; f < got; ++f)
        for (int c = 0; c < channels; ++c) interleaved[static_cast<size_t>(f) * channels + c] = pcm[c][f];
      std::fwrite(interleaved.data(), sizeof(float), interleaved.size(), raw);
    }
    frames += got;
    if (link == 0) firstLink += got;
  }
  ov_clear(&vorbis);
  const int64_t kept = firstLinkFrames(path, true);
  const int64_t front = std::max<int64_t>(kept - firstLink, 0);
  const int64_t trimmed = std::max<int64_t>(firstLinkFrames(path, false) - kept, 0);
  if (raw && std::fclose(raw) != 0) throw std::runtime_error("cannot write the samples");
  std::printf("{\"frames\": %lld, \"channels\": %d, \"sampleRate\": %ld, \"holes\": %d, \"frontFrames\": %lld, "
              "\"trimmedFrames\": %lld}\n",
              static_cast<long long>(frames), channels, rate, holes, static_cast<long long>(front),
              static_cast<long long>(trimmed));
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const bool blocks = argc == 3 && std::strcmp(argv[1], "--blocks") == 0;
  const bool withRaw = argc == 4 && std::strcmp(argv[2], "--raw") == 0;
  if (!blocks && argc != 2 && !withRaw) {
    std::fprintf(stderr, "usage: quar-vorbisfile FILE [--raw OUT.f32] | quar-vorbisfile --blocks FILE\n");
    return 2;
  }
  try {
    return blocks ? printBlocks(argv[2]) : decode(argv[1], withRaw ? argv[3] : nullptr);
  } catch (const std::exception& error) {
    std::printf("{\"error\": \"%s\"}\n", error.what());
    return 1;
  }
}
