// The native reader's open and whole decode of one format (QUAR_FUZZ_FORMAT): the decode in order
// that AudioDecoder runs, for linear PCM the editor's decode of blocks read at any position at
// once, and for MPEG audio the frame index through a window of a few hundred bytes, which moves
// over the input many times, as through the window of a few MiB; each input as it is and with its
// checksums made good. Whatever the bytes, a reading or a
// QuarError; any other exception, a crash, a sanitizer report, a leak or a hang is a fault. Inputs
// that do not begin as the format's files do are run but not kept (-1), so that each target's
// corpus stays on its own reader.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "base/QuarError.h"
#include "io/AudioDecoder.h"
#include "io/platform/CoreAudioFileReader.h"
#include "io/platform/MpegFrameIndex.h"
#include "Checksums.h"
#include "MemoryFile.h"
#include "ScratchRoom.h"

namespace {

using namespace quar;

struct Format {
  std::string_view name;
  std::vector<std::string_view> signatures;  // leading bytes of its files
};

const std::array<Format, 9> formats{{
    {"wav", {"RIFF", "RIFX"}},
    {"rf64", {"RF64", "BW64"}},
    {"w64", {"riff"}},
    {"aiff", {"FORM"}},
    {"caf", {"caff"}},
    {"flac", {"fLaC", "ID3"}},
    {"vorbis", {"OggS", "ID3"}},
    {"opus", {"OggS", "ID3"}},
    {"mp3", {}},  // any file that begins as none of the others
}};

bool beginsWithAny(std::string_view bytes, const std::vector<std::string_view>& signatures) {
  return std::any_of(signatures.begin(), signatures.end(),
                     [&](std::string_view signature) { return bytes.starts_with(signature); });
}

bool isOwnFormat(std::string_view bytes) {
  const Format& own = *std::find_if(formats.begin(), formats.end(),
                                    [](const Format& format) { return format.name == QUAR_FUZZ_FORMAT; });
  if (!own.signatures.empty()) return beginsWithAny(bytes, own.signatures);
  return std::none_of(formats.begin(), formats.end(),
                      [&](const Format& format) { return beginsWithAny(bytes, format.signatures); });
}

void decodeInOrder(const std::filesystem::path& path) {
  try {
    float sum = 0;
    AudioDecoder::decode(
        path, [](double) { return true; }, [](const AudioFileInfo&) {},
        [&](ChannelViews chunk) {
          for (const auto& channel : chunk)
            if (!channel.empty()) sum += channel.front() + channel.back();
        },
        FFmpegTools{});
  } catch (const QuarError&) {
  }
}

// Blocks of an odd length, so that they meet the reader's own chunks anywhere.
constexpr int64_t blockFrames = 1000;

void decodeConcurrently(const std::filesystem::path& path) {
  try {
    CoreAudioFileReader reader(path);
    if (!reader.canDecodeConcurrently()) return;
    fuzz::RoomLedger ledger;
    const AudioFileInfo info = reader.decodeConcurrently([](double) { return true; }, [](const AudioFileInfo&) {},
                                                         fuzz::ScratchRoom::handler(ledger), blockFrames);
    if (!ledger.joinsUpTo(info.frameCount)) std::abort();
  } catch (const CoreAudioCannotDecode&) {
  } catch (const QuarError&) {
  }
}

void indexThroughSmallWindow(const fuzz::MemoryFile& file, size_t size) {
  if (std::string_view(QUAR_FUZZ_FORMAT) != "mp3") return;
  int32_t status = 0;
  const auto whole = MpegFrameIndex::scan(file.fd(), static_cast<int64_t>(size), status);
  const auto windowed = MpegFrameIndex::scan(file.fd(), static_cast<int64_t>(size), status,
                                             std::numeric_limits<int64_t>::max(), 300);
  if (whole != windowed) std::abort();
}

void decode(const uint8_t* data, size_t size) {
  const fuzz::MemoryFile file(data, size);
  decodeInOrder(file.path());
  decodeConcurrently(file.path());
  indexThroughSmallWindow(file, size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  decode(data, size);
  if (const auto sealed = quar::fuzz::withChecksumsMadeGood(data, size); !sealed.empty())
    decode(sealed.data(), sealed.size());
  return isOwnFormat(std::string_view(reinterpret_cast<const char*>(data), size)) ? 0 : -1;
}
