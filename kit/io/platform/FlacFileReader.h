// FlacFileReader: the native reader of FLAC files (after any ID3v2 tags), decoded in order by
// libFLAC (FlacFrameReader) up to the stream's last frame as FlacStreamLength finds it (and any
// whole frames that follow on right after it), or, where it finds none, to the last frame libFLAC
// finds. The audio starts at the first whole frame, whatever its number (a stream cut from a
// longer one or captured from its middle numbers on from there), and frames that are whole and
// meet are read one after another as the file holds them, whatever their numbers say: a stray or
// repeated frame, frames renumbered or all numbered alike cost nothing and bring no damage notice,
// at most the note that the stated length is wrong. A frame's number places it only next to a loss
// the bytes prove (bytes that hold no frame, a frame that fails its CRC or is cut off), and where
// the numbers jump ahead and count the stream's samples as its STREAMINFO totals them (frames
// taken out whole): a lost frame keeps its place as silence, with the notice, and stray or
// repeated frames right after the loss are left out. Bytes between frames whose numbers run on
// across them held no audio: the note that the file holds other data. A frame whose number
// disagrees with the run its next frames keep is a stray: it never moves or silences the frames
// around it. A stream of the same rate, channels and bits joined on is read on into, as whole
// frames that meet; one of another rate or channel count joined after the last frame is noted,
// not read.
// Created by NativeReader::open; one thread at a time, but for the stream's length and the
// descriptor, which pieces decoded at once share.
#pragma once

#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "io/platform/FlacFrameReader.h"
#include "io/platform/FlacStreamLength.h"
#include "io/platform/NativeReader.h"

namespace quar {

class FlacFileReader final : public NativeReader {
public:
  // Reads through a duplicate of `fd` (a regular file of `fileBytes` bytes, whose ID3v2 tags in
  // front, if any, end at `start`); null and a status on failure, which is unrecognizedFormat for
  // a file that holds no FLAC stream. A STREAMINFO block that misstates the stream (damage()) is
  // shown to libFLAC as it should have been written.
  static std::unique_ptr<FlacFileReader> open(int fd, int64_t fileBytes, int64_t start, int32_t& status);
  ~FlacFileReader() override;

  std::optional<int32_t> sourceBitDepth() const override { return bitsPerSample_; }
  // The stream's length as its last frames give it; none where they are not found.
  const std::optional<FlacStreamLength>& streamLength() const { return length_; }
  // The descriptor the reader reads with pread, which pieces decoded at once may share, and the
  // file's size in bytes.
  int fd() const { return fd_; }
  int64_t fileBytes() const { return fileBytes_; }

protected:
  int32_t readFileOrder(float* const* channels, int64_t maxFrames, int64_t& frames) override;

private:
  // A frame as the reading takes it, with what the bytes before it showed.
  struct Taken {
    FlacFrameReader::Frame frame;
    // Where the bytes read for it begin (just past the frame before) and end (just past it).
    int64_t from = 0;
    int64_t to = 0;
    bool afterLoss = false;  // bytes before it held no frame, or a frame that failed
    bool last = false;       // the stream's last frame, or one that follows on after it
    // Its samples, channel after channel, once copied out of libFLAC's buffers (which the next
    // frame read reuses); empty while they are libFLAC's.
    std::vector<int32_t> held;
    std::array<const int32_t*, FLAC__MAX_CHANNELS> channels{};

    void hold();
    // Points the frame at its held samples again, after a move.
    void repoint();
  };

  // `streamStart`: where the "fLaC" marker lies.
  FlacFileReader(int fd, int64_t fileBytes, int64_t streamStart, std::optional<FlacStreamLength> length);
  // The total STREAMINFO states, where the file could hold it.
  std::optional<int64_t> declaredFrames() const;
  // Decodes on until there is audio to hand on (a frame, or silence in place of what was lost);
  // false at the end of the stream or when libFLAC fails (status_).
  bool takeNextFrame();
  // Notes a FLAC stream of another rate or channel count whose marker lies among the `bytes` bytes
  // at `from` (-1: not known), searching a few of them at most; whether there is one.
  bool noteJoinedStream(int64_t from, int64_t bytes);
  // The next frame in the file's order, read ahead or read now; false when there is none.
  bool nextFrame(Taken& frame);
  bool readFrame(Taken& frame);
  // Whether `frame` is the first of a stream of this one's rate, channels and bits whose marker
  // lies at byte `from`, right after the frame read before it: a file joined on, read on into.
  bool startsJoinedStream(int64_t from, const FlacFrameReader::Frame& frame) const;
  // Whether the frame after `frame` is not where the run so far leads (expected_): reads up to
  // `readAhead` frames ahead and tells whether they go back to that run or carry on from `frame`.
  bool startsNewRun(Taken& frame);
  // Once no frame is left: keeps the place of frames lost at the end and notes what the reading
  // found; true when silence is to come.
  bool finish(const std::optional<int64_t>& declared);

  static constexpr size_t readAhead = 3;

  int fd_;
  int64_t fileBytes_;
  std::optional<FlacStreamLength> length_;
  HeaderPatch streamInfo_;  // shown to libFLAC
  FlacFrameReader frames_;
  int bitsPerSample_ = 0;
  int64_t statedFrames_ = 0;
  // Frames handed on so far: the place of the next.
  int64_t delivered_ = 0;
  // The number of the first sample of the frame the run of frames so far leads to, once the first
  // frame is read.
  int64_t expected_ = 0;
  bool started_ = false;
  // The frames' numbers count the stream's samples from its first frame to its last as its
  // STREAMINFO totals them: a jump ahead in them is frames taken out whole.
  bool numbersCount_ = false;
  // What the open found, where the reading may show otherwise: the length the numbers gave.
  std::optional<DecodeDamage> damageAtOpen_;
  // What comes next: silent frames, then the frames of `current_` from `frameOffset_` on.
  int64_t silence_ = 0;
  Taken current_;
  int64_t frameOffset_ = 0;
  std::deque<Taken> ahead_;
  // Strays are left out: a loss came before them, and the run has not gone on since.
  bool leavingOut_ = false;
  int64_t errorsSeen_ = 0;
  bool lastRead_ = false;     // the stream's last frame was read
  bool afterAudio_ = false;   // bytes that hold no frame came after it
  bool readFailed_ = false;   // libFLAC failed after the frames read ahead
  bool ended_ = false;
  int32_t status_ = 0;
};

} // namespace quar
