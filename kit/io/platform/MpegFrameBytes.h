// MpegFrameBytes: reads the bytes of the frames of an MPEG audio file (MpegFrameIndex) with
// pread, the frames that follow the one asked for read with it up to 256 KiB from its start, and
// never past the last frame the caller will ask for, so that a decode holds a bounded part of the
// file. One per thread; several may read one descriptor at once.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "io/platform/MpegFrameIndex.h"

namespace quar {

class MpegFrameBytes {
public:
  // Frames up to `endFrame` (exclusive) will be asked for. `index` must outlive this reader.
  MpegFrameBytes(int fd, int64_t fileBytes, const MpegFrameIndex& index, int64_t endFrame);

  // Reads frame `frame` (below the end frame): `bytes` are then its bytes as far as the file
  // holds them, valid until the next call. An AudioStatus.
  int32_t read(int64_t frame, std::span<const uint8_t>& bytes);

private:
  int fd_;
  int64_t fileBytes_;
  const MpegFrameIndex& index_;
  int64_t endFrame_;
  std::vector<uint8_t> run_;
  int64_t first_ = 0;  // the frames in run_: [first_, last_)
  int64_t last_ = 0;
};

} // namespace quar
