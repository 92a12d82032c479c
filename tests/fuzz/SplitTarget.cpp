// The split decoder's pieces: a file the native reader opened (FLAC, MPEG audio, Ogg Vorbis or
// Opus) decoded in pieces at once, in blocks of an odd length so that pieces and blocks meet the
// codec's frames anywhere; each input as it is and with its checksums made good. Whatever the
// bytes, a reading or a QuarError, each block finished once and together the length announced;
// anything else is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/QuarError.h"
#include "io/SplitDecoder.h"
#include "io/platform/CoreAudioFileReader.h"
#include "Checksums.h"
#include "MemoryFile.h"
#include "ScratchRoom.h"

namespace {

void decodeInPieces(const uint8_t* data, size_t size) {
  using namespace quar;
  const fuzz::MemoryFile file(data, size);
  try {
    const CoreAudioFileReader reader(file.path());
    const auto split = SplitDecoder::open(reader);
    if (!split) return;
    fuzz::RoomLedger ledger;
    const AudioFileInfo info =
        split->decode([](double) { return true; }, [](const AudioFileInfo&) {}, fuzz::ScratchRoom::handler(ledger), 577);
    if (ledger.finishedFrames() != info.frameCount) std::abort();
  } catch (const CoreAudioCannotDecode&) {
  } catch (const QuarError&) {
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  decodeInPieces(data, size);
  if (const auto sealed = quar::fuzz::withChecksumsMadeGood(data, size); !sealed.empty())
    decodeInPieces(sealed.data(), sealed.size());
  return 0;
}
