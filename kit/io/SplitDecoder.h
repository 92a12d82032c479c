// SplitDecoder: decodes a file the native reader has opened in pieces at once, on the shared
// worker pool. It takes FLAC or MPEG audio of one or two channels, and Ogg Vorbis or Opus of any
// channel count. The samples are exactly those of the reader's own decode in order. That includes
// MP3's gapless trimming (past an MPEG frame libmpg123 makes nothing of, to rounding). Pieces decode
// in the calling thread's floating-point mode, as the decode in order does: denormals are kept.
// FLAC and Vorbis pieces start at sample-exact seeks. MPEG and Opus pieces start early: they decode
// and drop enough to settle the decoder's state. For MPEG that is the bit reservoir and the filter
// bank; for Opus, see opusPieceFrames. The calling thread takes part. It reports progress and
// answers a cancel, also while it waits for the other threads. One decoder serves one decode.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/AudioFormats.h"
#include "io/DecodeHandlers.h"
#include "io/DecodeStages.h"
#include "io/platform/CoreAudioFileReader.h"

namespace quar {

class SplitDecoder {
public:
  // Blocks in one piece.
  static constexpr int64_t pieceBlocks = 4;
  // Opus: frames in one piece at least, in whole blocks. A piece starts decoding a second early.
  // Where its decoder's state then still differs from the decode from the start's, the decoder of
  // the piece before decodes on past its end until their states are equal (a few seconds in most
  // music). Where they never are, the stream is decoded in order. The blocks of pieces not yet
  // known to hold the file's samples wait unfinished. They take opusKeptPieces pieces' worth for
  // each thread (parallelForWidth()) at most, and half the memory budget (MemoryBudget). A piece's
  // decoder that may keep no more rests; when the decode from the start reaches the end, those
  // still resting are dropped. A decoder begun 5 s into the first piece tells early whether
  // decoders begun apart meet in the stream. Where it meets the decode from the start, pieces
  // begin on every thread at once. Else one piece runs ahead of the decode from the start at first
  // (half of it, where pieces follow), as many as there are threads once a seam has met. Where
  // the first seam fails before anything met, or three in a row fail, no more pieces are begun.
  static constexpr int64_t opusPieceFrames = 45 * 48000;
  static constexpr int64_t opusKeptPieces = 2;

  // A decoder of the file `reader` opened to read its audio, or null when the file is not split
  // (another codec, FLAC or MPEG audio of more than two channels, no audio frames or no stated
  // length, MPEG audio in another container, chained Ogg streams and those whose reader found
  // audio lost). `reader` must outlive the decoder.
  static std::unique_ptr<SplitDecoder> open(const CoreAudioFileReader& reader);
  virtual ~SplitDecoder() = default;

  // Opus pieces of at least `frames` (>= 1) rather than opusPieceFrames, so that short streams
  // split too (for tests and the fuzz target). Before decode.
  void setOpusPieceFrames(int64_t frames);
  // The blocks kept held to half of `bytes` (>= 1) rather than of the process's MemoryBudget, for
  // tests and the fuzz target. Before decode.
  void setMemoryBudget(int64_t bytes);

  // Delivers the whole file as blocks of `blockFrames` (>= 1) frames. Block k holds frames
  // [k·blockFrames, (k + 1)·blockFrames); the last one is shorter. Each block is decoded straight
  // into a room of its length from `onRoom`, from any thread of the pool, in any order. Each is
  // finished exactly once. Where Opus pieces meet, two decoders may write a block, so its room may
  // be asked for more than once: one of its rooms is finished, the others dropped unfinished. When
  // decode returns or throws, every room it asked for is finished or dropped.
  // `onFormat` (with the exact length) and `progress` run on the calling thread. Progress is the
  // share of frames finished. It is reported at the start, after each piece and each block
  // finished there, and at least every reportSeconds while the thread decodes or waits for the
  // others. A cancel stops every thread within a block or so, waiting ones too. Once every frame
  // is finished, a cancel fails nothing. Throws PiecesFailed (a damaged piece), QuarError
  // (cancelled) or what a handler throws. `stages`, when given, receives where the time went.
  AudioFileInfo decode(const DecodeProgress& progress, const DecodeFormatHandler& onFormat,
                       const DecodeRoomHandler& onRoom, int64_t blockFrames, DecodeStages* stages = nullptr);

  // Progress is reported this often at least, in seconds.
  static constexpr double reportSeconds = 0.05;

  // Where the decode in pieces left off: every block before `frame` finished and none after, the
  // audio of the last of them beginning `byte` bytes into the file (FLAC: the frame holding it).
  struct LeftOff {
    int64_t frame = 0;
    int64_t byte = -1;
  };
  // What decode throws where pieces met damage (decodeFailed); with where they left off, for a
  // decode in order to go on from there into the blocks after it (FLAC).
  class PiecesFailed : public CoreAudioReadFailure {
  public:
    using CoreAudioReadFailure::CoreAudioReadFailure;
    std::optional<LeftOff> leftOff;
  };

  struct Run;
  class Sink;

protected:
  explicit SplitDecoder(const CoreAudioFileReader& reader) : reader_(reader) {}

  // Opus: frames in one piece at least.
  int64_t opusPieceFrames_ = opusPieceFrames;
  // The memory budget of the blocks kept; none: the process's.
  std::optional<int64_t> memoryBudget_;

  // Frames the decode delivers: the length the reader found.
  int64_t frameCount() const;
  // Frames in one piece, for blocks of `blockFrames`: whole blocks.
  virtual int64_t pieceFrames(int64_t blockFrames) const { return blockFrames * pieceBlocks; }
  // Called once before the pieces are decoded.
  virtual void beginPieces(int64_t /*pieceFrames*/, int64_t /*pieces*/) {}
  // What a thread of the decode does next: decode piece nextPiece() (>= 0; the calling thread
  // decodes piece 0 first), wait a little and ask again, or stop. Each piece is handed out once,
  // except that an Opus piece whose decoder rested may be handed out again to go on.
  static constexpr int64_t noPiece = -1;
  static constexpr int64_t waitForPiece = -2;
  virtual int64_t nextPiece(Run& run) const;
  // Called once after the pieces, also when the decode fails: drops what they still hold.
  virtual void endPieces() {}
  // Decodes frames [start, start + sink.frames()) into `sink`; an AudioStatus, ok only when all
  // of them were delivered (for Opus, by this piece or a neighbour's decoder).
  virtual int32_t decodePiece(int64_t start, Sink& sink, double& readSeconds) const = 0;
  // Opus: the seams met so far.
  virtual int64_t seamsMet() const { return 0; }
  // Called where piece `piece` met damage: whether the other pieces go on (FLAC: those before it),
  // for the decode in order to go on from where they leave off; else the decode stops at once.
  virtual bool goesOnPast(int64_t /*piece*/) const { return false; }
  // Once the pieces stopped: where they left off, where the blocks finished are all those before
  // a frame (FLAC); none where they may lie anywhere.
  virtual std::optional<LeftOff> leftOff(const Run& /*run*/) const { return std::nullopt; }

private:
  const CoreAudioFileReader& reader_;
};

} // namespace quar
