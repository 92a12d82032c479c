// MpegFrameDecoder: decodes the frames of an MPEG audio stream (MpegFrameIndex) with libmpg123,
// one whole frame at a time (a free-format stream's frame length told to it, never looked for by
// reading ahead), quietly, into 32-bit float at the stream's rate (no resampling) and without
// gapless trimming: every frame yields exactly samplesPerFrame frames, so that a piece decoded
// here matches the same frames of a whole-file decode once enough frames before it were decoded
// and dropped. It also tells which of those samples are the file's audio (the LAME tag's gapless
// trimming). One decoder per thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "io/platform/MpegFrameIndex.h"

struct mpg123_handle_struct;

namespace quar {

class MpegFrameDecoder {
public:
  // The samples libmpg123 delays its output by; gapless trimming adds them to both ends.
  static constexpr int64_t decoderDelay = 529;

  // Which of the samples decoded from all the index's frames are the file's audio.
  struct Trim {
    int64_t skip = 0;    // samples before it: the encoder's and the decoder's delay
    int64_t frames = 0;  // its length, in frames (samples per channel)
    // The encoder's padding, left out where the frames the info frame counts end: decoded samples
    // [cutFrom, cutTo), the end of the stream or, where it goes on past them, samples in its
    // middle; none where they are equal.
    int64_t cutFrom = 0;
    int64_t cutTo = 0;
    // The length the file states (MpegFrameIndex::statedFrames), less the encoder delay and
    // padding its LAME tag states; 0 when unknown.
    int64_t statedFrames = 0;

    // The decoded sample of frame `frame` ([0, frames)) of the audio.
    int64_t sampleOf(int64_t frame) const {
      const int64_t sample = skip + frame;
      return sample < cutFrom ? sample : sample + cutTo - cutFrom;
    }
    // The frame of the audio at decoded sample `sample`, or the first after it.
    int64_t frameOf(int64_t sample) const {
      const int64_t left = sample <= cutFrom ? 0 : std::min(sample, cutTo) - cutFrom;
      return std::clamp<int64_t>(sample - skip - left, 0, frames);
    }
    // The decoded samples [from, to) of the frame whose samples are [first, first + count) that
    // are audio; to <= from where none is.
    void audioIn(int64_t first, int64_t count, int64_t& from, int64_t& to) const {
      from = std::max(first, skip);
      to = std::min(first + count, sampleOf(frames - 1) + 1);
      if (first < cutTo && cutFrom < cutTo) to = std::min(to, cutFrom);
    }
  };
  // Trims the encoder delay and padding the Xing/Info frame's LAME tag states, as libmpg123 does:
  // the padding where the frames the info frame counts end, those after them (a stream that goes
  // on past them) whole; nothing without a LAME tag or a count of frames above 0 (a recording
  // cut off leaves 0). A tag that states more than the frames counted hold is taken as libmpg123
  // takes it: a delay past them leaves out whole frames only, a padding longer than them cuts
  // nothing. Reads the info frame of the file of
  // `fileBytes` bytes that `fd` reads (with pread).
  static Trim trim(int fd, int64_t fileBytes, const MpegFrameIndex& index);

  // `index` must outlive the decoder.
  explicit MpegFrameDecoder(const MpegFrameIndex& index);
  ~MpegFrameDecoder();
  MpegFrameDecoder(const MpegFrameDecoder&) = delete;
  MpegFrameDecoder& operator=(const MpegFrameDecoder&) = delete;

  // Decodes frame `frame` of the index from `bytes`, the frame as far as the file holds it (the
  // rest reads as zeros). Decoding starts afresh where it does not follow the frame decoded
  // last or the index restarts; a frame whose bit reservoir lies in frames not decoded comes
  // out silent. `samples` then points at samplesPerFrame interleaved frames, valid until the
  // next call. An AudioStatus: malformedData when libmpg123 makes no frame of it (the samples
  // are silence then, and the next frame starts afresh).
  int32_t decode(int64_t frame, std::span<const uint8_t> bytes, const float*& samples);

private:
  // Starts afresh; false when libmpg123 cannot be set up.
  bool open();

  const MpegFrameIndex& index_;
  mpg123_handle_struct* handle_ = nullptr;
  int64_t next_ = -1;  // the frame that continues the decode, -1 when none does
  int64_t reservoir_ = 0;  // layer III: bytes of audio data fed since the start that later frames may use
  std::vector<uint8_t> changed_;  // the frame fed when it is not the file's bytes
  std::vector<float> silence_;
};

} // namespace quar
