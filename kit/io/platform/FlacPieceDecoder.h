// FlacPieceDecoder: decodes the frames [start, start + count) of a FLAC file with libFLAC,
// counted from its first frame. It seeks to `start` sample-exactly and hands on the samples as
// they come: planar, right-justified integers of the stream's bit depth. For a stream whose frames
// number in order from the first (FlacStreamLength::inOrder). The file is read with pread through
// a descriptor the caller owns. So any number of pieces of one file decode at once, one decoder
// per thread.
#pragma once

#include <cstdint>
#include <functional>

#include "io/platform/FlacStreamLength.h"

namespace quar {

struct FlacPieceDecoder {
  // Receives the next `frames` frames (`channelCount` arrays) of `bitsPerSample`-bit samples;
  // false stops the decode.
  using Handler =
      std::function<bool(const int32_t* const* channels, int channelCount, int64_t frames, int bitsPerSample)>;

  // An AudioStatus. It is malformedData where the piece meets what the decode in order reads
  // otherwise than by the frames' numbers: a frame missing, repeated, stray, damaged or unlike the
  // stream's, or bytes between frames that hold none. The piece is checked up to the first frame
  // of the next piece, whose header must follow its last frame. The stream's last piece is checked
  // up to its last frame. Where the audio ends before `count` frames came out (a cut file), the
  // frames before are handed on and the status is ok: the caller tells by the count.
  // `whileReading` (may be empty) runs before each read of the file (a few KiB), seeks included.
  // `readSeconds` grows by the time spent reading the file.
  // libFLAC is shown the STREAMINFO `stream` measured. So it places frames by the stream's own
  // block size and seeks anywhere up to its true length. It looks for frames below the last
  // frame's header only: bytes after the audio (a long tag, other bytes) do not lead it astray. It
  // is shown no other metadata block: a cover picture of megabytes is not read again by every
  // piece.
  //
  // Where a piece meets the next: `first` is just past the frame holding its first sample, and
  // `next` just past the frame holding the sample after its last. Both are -1 where the piece
  // begins or ends where the stream does. Two pieces read the same frame where the one's `next` is
  // the other's `first`, and so none between. `lastFrame`: where the frame holding the piece's
  // last sample begins, once handed on (-1 for the frame a seek found).
  struct Seams {
    int64_t first = -1;
    int64_t next = -1;
    int64_t lastFrame = -1;
  };
  static int32_t decode(int fd, int64_t fileBytes, const FlacStreamLength& stream, int64_t start, int64_t count,
                        const Handler& onSamples, const std::function<void()>& whileReading, double& readSeconds,
                        Seams& seams);
};

} // namespace quar
