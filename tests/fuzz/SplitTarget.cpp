// The split decoder's pieces: a file the native reader opened (FLAC, MPEG audio, Ogg Vorbis or
// Opus) decoded in pieces at once, in blocks of an odd length so that pieces and blocks meet the
// codec's frames anywhere, and FLAC of one block size once more in blocks of that size, so that
// pieces end where frames do; each input as it is and with its checksums made good. Opus pieces
// are short enough that any stream of a few blocks splits: 2 to 8 of them, their count taken from
// the stream's length in 20 ms frames, which a mutated granule position changes. Whatever the
// bytes, a reading or a QuarError, and the blocks finished as the editor takes them: each once,
// together the length announced; anything else is a fault.
//
// An Opus stream of more than 64 s of audio on all its channels together is not split: a few KiB
// hold minutes of empty frames, whose concealment would take the time, not the seams.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/QuarError.h"
#include "io/SplitDecoder.h"
#include "io/platform/CoreAudioFileReader.h"
#include "io/platform/CoreAudioSupport.h"
#include "Checksums.h"
#include "MemoryFile.h"
#include "ScratchRoom.h"

namespace {

constexpr int64_t maxOpusChannelFrames = 64 * 48000;

void decodeInPieces(const uint8_t* data, size_t size, int64_t blockFrames) {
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
        split->decode([](double) { return true; }, [](const AudioFileInfo&) {}, fuzz::ScratchRoom::handler(ledger), blockFrames);
    if (!ledger.joinsUpTo(info.frameCount)) std::abort();
  } catch (const CoreAudioCannotDecode&) {
  } catch (const QuarError&) {
  }
}

// The block size of a FLAC stream whose STREAMINFO states one alone (its least and most alike);
// 0 for any other input.
int64_t flacBlockFrames(const uint8_t* data, size_t size) {
  if (size < 12 || std::memcmp(data, "fLaC", 4) != 0) return 0;
  const int least = data[8] << 8 | data[9];
  return least == (data[10] << 8 | data[11]) ? least : 0;
}

void decodeInBlocks(const uint8_t* data, size_t size) {
  decodeInPieces(data, size, 577);
  if (const int64_t own = flacBlockFrames(data, size); own > 0) decodeInPieces(data, size, own);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  decodeInBlocks(data, size);
  if (const auto sealed = quar::fuzz::withChecksumsMadeGood(data, size); !sealed.empty())
    decodeInBlocks(sealed.data(), sealed.size());
  return 0;
}
