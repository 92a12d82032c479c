// The split decoder's pieces: a file the native reader opened (FLAC, MPEG audio, Ogg Vorbis or
// Opus) decoded in pieces at once, in blocks of an odd length so that pieces and blocks meet the
// codec's frames anywhere, and FLAC of one block size once more in blocks of that size, so that
// pieces end where frames do; each input as it is and with its checksums made good. Opus pieces
// are short enough that any stream of a few blocks splits: 2 to 8 of them, their count taken from
// the stream's length in 20 ms frames, which a mutated granule position changes. Whatever the
// bytes, a reading or a QuarError, and the blocks finished as the editor takes them: each once,
// together the length announced; anything else is a fault. When the decode returns or throws, it
// holds no room.
//
// A hash of the input's bytes sets the bounds of its decodes: a memory budget for two inputs in
// three, whose half is less than one Opus piece or only a few blocks (so that Opus lines rest for
// room and go on later), and a cancel once a few blocks are finished for one input in four.
//
// An Opus stream of more than 64 s of audio on all its channels together is not split: a few KiB
// hold minutes of empty frames, whose concealment would take the time, not the seams.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

#include "base/Fnv1a.h"
#include "base/QuarError.h"
#include "io/SplitDecoder.h"
#include "io/platform/CoreAudioFileReader.h"
#include "io/platform/CoreAudioSupport.h"
#include "Checksums.h"
#include "MemoryFile.h"
#include "ScratchRoom.h"

namespace {

constexpr int64_t maxOpusChannelFrames = 64 * 48000;

// The bounds an input is decoded under.
struct Bounds {
  enum class Budget { process, belowAPiece, fewBlocks } budget = Budget::process;
  int64_t blocksOfBudget = 0;              // fewBlocks: half the budget holds this many blocks
  std::optional<int64_t> cancelAfter;      // blocks finished before the cancel
};

Bounds boundsOf(const uint8_t* data, size_t size) {
  quar::Fnv1a hash;
  hash.add(std::span(data, size));
  const uint64_t value = hash.value();
  Bounds bounds;
  bounds.budget = static_cast<Bounds::Budget>(value % 3);
  bounds.blocksOfBudget = 1 + static_cast<int64_t>(value >> 8) % 4;
  if ((value >> 16) % 4 == 0) bounds.cancelAfter = static_cast<int64_t>(value >> 24) % 8;
  return bounds;
}

void decodeInPieces(const uint8_t* data, size_t size, int64_t blockFrames, const Bounds& bounds) {
  using namespace quar;
  const fuzz::MemoryFile file(data, size);
  fuzz::RoomLedger ledger;
  try {
    const CoreAudioFileReader reader(file.path());
    const auto split = SplitDecoder::open(reader);
    if (!split) return;
    const int64_t channels = reader.fileFormat().channelsPerFrame;
    const int64_t frameBytes = channels * static_cast<int64_t>(sizeof(float));
    int64_t pieceFrames = 0;
    if (reader.fileFormat().formatID == CAFormat::opus) {
      const int64_t length = reader.lengthFrames();
      if (length > maxOpusChannelFrames / channels) return;
      const int64_t pieces = 2 + length / 960 % 7;
      pieceFrames = (length + pieces - 1) / pieces;
      split->setOpusPieceFrames(pieceFrames);
    }
    if (bounds.budget == Bounds::Budget::belowAPiece)
      split->setMemoryBudget(std::max<int64_t>(pieceFrames * frameBytes, 1));
    else if (bounds.budget == Bounds::Budget::fewBlocks)
      split->setMemoryBudget(2 * bounds.blocksOfBudget * blockFrames * frameBytes);
    const AudioFileInfo info = split->decode(
        [&](double) { return !bounds.cancelAfter || ledger.count() < *bounds.cancelAfter; },
        [](const AudioFileInfo&) {}, fuzz::ScratchRoom::handler(ledger), blockFrames);
    if (!ledger.joinsUpTo(info.frameCount)) std::abort();
  } catch (const CoreAudioCannotDecode&) {
  } catch (const QuarError&) {
  }
  if (ledger.held() != 0) std::abort();
}

// The block size of a FLAC stream whose STREAMINFO states one alone (its least and most alike);
// 0 for any other input.
int64_t flacBlockFrames(const uint8_t* data, size_t size) {
  if (size < 12 || std::memcmp(data, "fLaC", 4) != 0) return 0;
  const int least = data[8] << 8 | data[9];
  return least == (data[10] << 8 | data[11]) ? least : 0;
}

void decodeInBlocks(const uint8_t* data, size_t size) {
  const Bounds bounds = boundsOf(data, size);
  decodeInPieces(data, size, 577, bounds);
  if (const int64_t own = flacBlockFrames(data, size); own > 0) decodeInPieces(data, size, own, bounds);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  decodeInBlocks(data, size);
  if (const auto sealed = quar::fuzz::withChecksumsMadeGood(data, size); !sealed.empty())
    decodeInBlocks(sealed.data(), sealed.size());
  return 0;
}
