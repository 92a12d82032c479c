#include "io/platform/OggSyncReader.h"

#include <algorithm>
#include <cerrno>

#include "io/platform/ReadFully.h"

namespace quar {

namespace {

constexpr int64_t readBytes = int64_t{64} << 10;

} // namespace

OggSyncReader::OggSyncReader(int fd, int64_t begin, int64_t end)
    : fd_(fd), begin_(begin), end_(std::max(begin, end)), position_(begin), read_(begin) {
  ogg_sync_init(&sync_);
}

OggSyncReader::~OggSyncReader() { ogg_sync_clear(&sync_); }

void OggSyncReader::seek(int64_t offset) {
  ogg_sync_reset(&sync_);
  position_ = read_ = std::clamp(offset, begin_, end_);
}

bool OggSyncReader::next(Page& page) {
  skipped_ = 0;
  for (;;) {
    const long found = ogg_sync_pageseek(&sync_, &page.page);
    if (found > 0) {
      page.offset = position_;
      page.size = found;
      position_ += found;
      return true;
    }
    if (found < 0) {
      skipped_ -= found;
      position_ -= found;
      continue;
    }
    // libogg needs more bytes; at the end, what it holds is no page.
    const int64_t count = std::min(readBytes, end_ - read_);
    char* buffer = count > 0 ? ogg_sync_buffer(&sync_, static_cast<long>(count)) : nullptr;
    const int64_t got = buffer ? readFully(fd_, buffer, count, read_) : 0;
    if (got < 0) {
      error_ = errno;
      return false;
    }
    if (got == 0) {
      // A file that ended sooner than it did when the reading began ends here.
      end_ = read_;
      skipped_ += read_ - position_;
      position_ = read_;
      ogg_sync_reset(&sync_);
      return false;
    }
    ogg_sync_wrote(&sync_, static_cast<long>(got));
    read_ += got;
  }
}

} // namespace quar
