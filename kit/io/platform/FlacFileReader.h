// FlacFileReader: the native reader of FLAC files (after any ID3v2 tags), decoded in order by
// libFLAC (FlacFrameReader) up to the stream's last frame as FlacStreamLength finds it, or, where
// it finds none, to the total STREAMINFO states. It reads on past damage, noting it from where it
// lies: each frame's audio goes where its number places it, a frame lost, damaged or cut off
// keeps its place as silence, a frame that comes again is read once, and bytes between frames
// that hold none are passed over. A stream whose frames number out of order (streams joined end
// to end) is damaged and not read: the first read fails, so that the FFmpeg tools read on across.
// A stream of another rate or channel count joined after the last frame is noted, not read.
// Created by NativeReader::open; one thread at a time, but for the stream's length and the
// descriptor, which pieces decoded at once share.
#pragma once

#include <memory>
#include <optional>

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
  // `streamStart`: where the "fLaC" marker lies.
  FlacFileReader(int fd, int64_t fileBytes, int64_t streamStart, std::optional<FlacStreamLength> length);
  // The total STREAMINFO states, where the file could hold it.
  std::optional<int64_t> declaredFrames() const;
  // Decodes on until there is audio to hand on (a frame, or silence in place of what was lost);
  // false at the end of the stream or when libFLAC fails (status_).
  bool takeNextFrame();
  // Notes a FLAC stream of another rate or channel count whose marker follows the stream's last
  // frame, which lies at or after byte `from` (-1: not known).
  void noteJoinedStream(int64_t from);

  int fd_;
  int64_t fileBytes_;
  std::optional<FlacStreamLength> length_;
  HeaderPatch streamInfo_;  // shown to libFLAC
  FlacFrameReader frames_;
  int bitsPerSample_ = 0;
  int64_t statedFrames_ = 0;
  // Frames handed on so far: the place of the next.
  int64_t delivered_ = 0;
  // What comes next: silent frames, then the frames of `frame_` from `frameOffset_` on.
  int64_t silence_ = 0;
  FlacFrameReader::Frame frame_;
  int64_t frameOffset_ = 0;
  int64_t errorsSeen_ = 0;
  bool ended_ = false;
  int32_t status_ = 0;
};

} // namespace quar
