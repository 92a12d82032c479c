#include "io/platform/OggSyncReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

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

int64_t OggSyncReader::capturedPageBytes() const {
  const unsigned char* bytes = sync_.data + sync_.returned;
  const int64_t available = sync_.fill - sync_.returned;
  if (available < headerBytes || std::memcmp(bytes, "OggS", 4) != 0 || available < headerBytes + bytes[26]) return 0;
  int64_t size = headerBytes + bytes[26];
  for (int s = 0; s < bytes[26]; ++s) size += bytes[headerBytes + s];
  return size;
}

bool OggSyncReader::next(Page& page) {
  skipped_ = 0;
  for (;;) {
    // What looks like a page at the reading position, and whether its checksum may be computed:
    // as long as the checks that failed have read no more than twice the bytes passed so far, so
    // that bytes holding many false page headers cost time linear in their length; past that, only
    // for one that another page follows, or the end of the bytes. One that may not is passed over,
    // as libogg passes over a page whose checksum fails.
    const int64_t captured = capturedPageBytes();
    bool needBytes = false;
    if (captured > 0 && failedChecks_ > 2 * (position_ - begin_) + 2 * maxPageBytes) {
      const int64_t available = sync_.fill - sync_.returned;
      const unsigned char* after = sync_.data + sync_.returned + captured;
      const bool followed = available >= captured + 4 ? std::memcmp(after, "OggS", 4) == 0
                                                      : read_ >= end_ && available == captured;
      needBytes = available < captured + 4 && read_ < end_;
      if (!followed && !needBytes) {
        ++sync_.returned;
        sync_.headerbytes = 0;
        sync_.bodybytes = 0;
        ++skipped_;
        ++position_;
        continue;
      }
    }
    const long found = needBytes ? 0 : ogg_sync_pageseek(&sync_, &page.page);
    if (found > 0) {
      page.offset = position_;
      position_ += found;
      return true;
    }
    if (found < 0) {
      if (captured > 0 && captured <= -found + sync_.fill - sync_.returned) failedChecks_ += captured;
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
