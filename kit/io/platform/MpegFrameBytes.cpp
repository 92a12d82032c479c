/*
 * Serves each indexed frame's bytes from one buffered pread run. A frame outside the current run
 * makes a new run start at it and take in the following frames while their end stays within
 * runBytes of its start and before the end frame. The spans handed out point into that run, so
 * they stay valid only until the next refill.
 */
#include "io/platform/MpegFrameBytes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "io/platform/AudioStatus.h"
#include "io/platform/ReadFully.h"

namespace quar {

namespace {

constexpr int64_t runBytes = int64_t{256} << 10;

} // namespace

MpegFrameBytes::MpegFrameBytes(int fd, int64_t fileBytes, const MpegFrameIndex& index, int64_t endFrame)
    : fd_(fd), fileBytes_(fileBytes), index_(index), endFrame_(std::min(endFrame, index.frameCount())) {}

int32_t MpegFrameBytes::read(int64_t frame, std::span<const uint8_t>& bytes) {
  const auto endOf = [&](int64_t f) {
    const MpegFrameIndex::Frame& held = index_.frames[static_cast<size_t>(f)];
    return std::min(held.offset + held.length, fileBytes_);
  };
  const MpegFrameIndex::Frame& wanted = index_.frames[static_cast<size_t>(frame)];
  // The first frame always goes in, even one longer than runBytes.
  if (frame < first_ || frame >= last_) {
    // The frames from `frame` on whose bytes, and those between them, fit in one run.
    int64_t last = frame + 1;
    while (last < endFrame_ && endOf(last) - wanted.offset <= runBytes) ++last;
    // An empty range until the read succeeds, so a failed read makes the next call read again.
    first_ = last_ = frame;
    run_.resize(static_cast<size_t>(std::max<int64_t>(endOf(last - 1) - wanted.offset, 0)));
    const int64_t got = readFully(fd_, run_.data(), std::ssize(run_), wanted.offset);
    if (got < 0) return AudioStatus::fromErrno(errno);
    run_.resize(static_cast<size_t>(got));  // shorter where the file has become shorter
    last_ = last;
  }
  const int64_t from = wanted.offset - index_.frames[static_cast<size_t>(first_)].offset;
  // If the frame starts at 1417 and the run at 1000, from is 417. A run cut short by a shorter
  // file gives a partial span or an empty one.
  const int64_t held = std::clamp<int64_t>(std::ssize(run_) - from, 0, wanted.length);
  bytes = held > 0 ? std::span<const uint8_t>(run_).subspan(static_cast<size_t>(from), static_cast<size_t>(held))
                   : std::span<const uint8_t>();
  return AudioStatus::ok;
}

} // namespace quar
