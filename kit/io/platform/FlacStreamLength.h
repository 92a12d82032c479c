// FlacStreamLength: how many frames a FLAC file's stream really holds, and at what rate. It reads
// them from the headers of the first and last audio frames. This serves files whose STREAMINFO
// block is wrong. Its total may undercount or overcount: an encoder stopped before writing it
// back, a tool rewrote the header, or the stream was cut from a longer one and numbers on from
// the cut. The total may be missing or impossible. Its block sizes or sample rate may not be
// those of the frames. The last frames are found in the tail of the file, past any tag or other
// bytes after the audio. The search takes time linear in the bytes read, a few MiB at most. A few
// short reads through the file tell whether the frames number in order. It also tells where the
// stream, its frames and its last frame lie, and what every frame has: the decoders read the
// stream by these. Reads the file with pread; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "io/platform/HeaderPatch.h"

namespace quar {

struct FlacStreamLength {
  // The number of the stream's first sample, as the header of the frame that begins the audio
  // states it; none where no frame header begins the audio. A stream cut from a longer one, or
  // captured from its middle, numbers on from there.
  std::optional<int64_t> firstSample;
  // The number of the sample after the last frame, as that frame's own header places it. Its
  // audio may still be cut off or damaged: only its header is known to be whole.
  int64_t end = 0;
  // The last frame's samples per channel. In a stream of one block size a last frame shorter than
  // the others ends the stream: no frame can follow it.
  int64_t lastFrameFrames = 0;
  // The total STREAMINFO states; 0 when it states none.
  int64_t statedFrames = 0;
  // Hz: the rate the first frame's header states, or STREAMINFO's where it states none (and takes
  // that); and the rate STREAMINFO states.
  int sampleRate = 0;
  int statedSampleRate = 0;
  // Whether frames found at a few points through the file number in order from the first frame
  // up to the last. Not for streams joined end to end (each numbers from 0) or bytes repeated,
  // which are not read in pieces placed by their numbers.
  bool inOrder = true;
  // The offset of the stream's "fLaC" marker (after any ID3v2 tags), of its first frame (after
  // the metadata blocks), and of the last frame's header: bytes past that frame (a tag, other
  // bytes) are no audio.
  int64_t streamStart = 0;
  int64_t audioStart = 0;
  int64_t lastFrameOffset = 0;
  // What every frame of the stream has: channels, bits per sample (STREAMINFO's; a stream of
  // another bit depth joined on has its own), and the block size of a stream numbered by frames
  // (0 for one numbered by samples).
  int channels = 0;
  int bitsPerSample = 0;
  int64_t blockSize = 0;
  // STREAMINFO as a decoder is to see it: with `end` as its total, `sampleRate` as its rate
  // and, for a stream of one block size, that size as its least and largest. Empty when
  // STREAMINFO already says so.
  HeaderPatch streamInfo;

  // None when the file holds no FLAC stream from `streamStart` (its "fLaC" marker) on, or no two
  // whole frames in a row are found near its end.
  static std::optional<FlacStreamLength> measure(int fd, int64_t fileBytes, int64_t streamStart);

  // Frames from the first frame's number to `end`: the stream's length where its frames number on
  // from the first (`inOrder`).
  int64_t frames() const { return end - firstSample.value_or(0); }

  // The number of the first sample of the frame whose header (CRC-8 intact) begins at `offset`:
  // one of this stream, or of one of another bit depth joined on. None where no such header begins
  // there.
  std::optional<int64_t> firstSampleAt(int fd, int64_t offset) const;
  // Whether the header of a frame of `channels` channels of `bitsPerSample` bits at `sampleRate`
  // (0: any) begins at `offset`, its CRC-8 intact.
  static bool frameHeaderAt(int fd, int64_t offset, int sampleRate, int channels, int bitsPerSample);
  // Whether the file of `fileBytes` bytes ends at least two bytes past `offset` but before the end
  // of a frame header that begins there, of `channels` channels of `bitsPerSample` bits, as far
  // as its bytes go.
  static bool cutFrameHeaderAt(int fd, int64_t fileBytes, int64_t offset, int channels, int bitsPerSample);
};

} // namespace quar
