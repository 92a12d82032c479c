// MpegFileReader: the native reader of MPEG audio files (layer I, II or III). It reads every
// frame the file holds of its first stream, whatever its Xing/Info frame counts and past damage
// (MpegFrameIndex), up to a stream of another kind joined on, trims the encoder delay and padding
// its LAME tag states as libmpg123 does (MpegFrameDecoder), and reports damage where
// the file differs from what it states, and a stream of another kind it does not read. Opened to
// describe the file only, it reads its first frames and gives the length its info frame states
// or, without one, what its size holds at the rate of those frames. Created by NativeReader::open;
// one thread at a time, but for the index, the trim and the descriptor, which pieces decoded at
// once share (SplitDecoder).
#pragma once

#include <memory>
#include <optional>

#include "io/platform/MpegFrameBytes.h"
#include "io/platform/MpegFrameDecoder.h"
#include "io/platform/MpegFrameIndex.h"
#include "io/platform/NativeReader.h"

namespace quar {

class MpegFileReader final : public NativeReader {
public:
  // Reads through a duplicate of `fd` (a regular file of `fileBytes` bytes, whose ID3v2 tags in
  // front, if any, end at `start`); null and a status on failure: unrecognizedFormat when the
  // file does not begin (after those tags and any APE tags) with an MPEG audio frame,
  // malformedData when it holds no stream of them.
  static std::unique_ptr<MpegFileReader> open(int fd, int64_t fileBytes, int64_t start, Scope scope, int32_t& status);
  ~MpegFileReader() override;

  // The frames of the whole file, and which of their samples are its audio (Scope::audio).
  const MpegFrameIndex& index() const { return index_; }
  const MpegFrameDecoder::Trim& trim() const { return trim_; }
  int fd() const { return fd_; }
  int64_t fileBytes() const { return fileBytes_; }

protected:
  int32_t readFileOrder(float* const* channels, int64_t maxFrames, int64_t& frames) override;

private:
  MpegFileReader(int fd, int64_t fileBytes, Scope scope, MpegFrameIndex index, MpegFrameDecoder::Trim trim);
  // Notes where the file differs from what it states, its audio as `trim` cuts it, and the stream
  // of another kind it goes on with.
  void noteDamage(const MpegFrameDecoder::Trim& trim);

  int fd_;
  int64_t fileBytes_;
  Scope scope_;
  MpegFrameIndex index_;
  MpegFrameDecoder::Trim trim_;
  MpegFrameDecoder decoder_;
  MpegFrameBytes bytes_;
  int64_t nextFrame_ = 0;           // the next frame of the index to decode
  const float* pending_ = nullptr;  // the decoded frames not delivered yet, interleaved
  int64_t pendingFrames_ = 0;
  int64_t delivered_ = 0;
};

} // namespace quar
