// The split decoder's pieces: a file the native reader opened (FLAC, MPEG audio, Ogg Vorbis or
// Opus) decoded in pieces at once, in blocks of an odd length so that pieces and blocks meet the
// codec's frames anywhere; each input as it is and with its checksums made good. Opus pieces are
// short enough that any stream of a few blocks splits: 2 to 8 of them, their count taken from the
// stream's length in 20 ms frames, which a mutated granule position changes. Whatever the bytes, a
// reading or a QuarError, and the blocks finished as the editor takes them: each once, together
// the length announced; anything else is a fault.
//
// An Opus stream of more than 64 s of audio on all its channels together is not split: a few KiB
// hold minutes of empty frames, whose concealment would take the time, not the seams.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/QuarError.h"
#include "io/SplitDecoder.h"
#include "io/platform/CoreAudioFileReader.h"
#include "io/platform/CoreAudioSupport.h"
#include "Checksums.h"
#include "MemoryFile.h"
#include "ScratchRoom.h"

namespace {

constexpr int64_t maxOpusChannelFrames = 64 * 48000;

void decodeInPieces(const uint8_t* data, size_t size) {
  using namespace quar;
  const fuzz::MemoryFile file(data, size);
  try {
    const CoreAudioFileReader reader(file.path());
    const auto split = SplitDecoder::open(reader);
    if (!split) return;
    if (reader.fileFormat().formatID == CAFormat::opus) {
      const int64_t length = reader.lengthFrames();
      if (length > maxOpusChannelFrames / reader.fileFormat().channelsPerFrame) return;
      const int64_t pieces = 2 + length / 960 % 7;
      split->setOpusPieceFrames((length + pieces - 1) / pieces);
    }
    fuzz::RoomLedger ledger;
    const AudioFileInfo info =
        split->decode([](double) { return true; }, [](const AudioFileInfo&) {}, fuzz::ScratchRoom::handler(ledger), 577);
    if (!ledger.joinsUpTo(info.frameCount)) std::abort();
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
