// OggPageReader: finds the pages of an Ogg file in a stretch of its bytes, in order, reading them
// with pread through a buffer of its own. Bytes that are no page (other data, a page whose
// checksum fails, a page cut short) are passed over and counted; the work spent on them stays
// linear in their length, however many false page headers they hold. One thread at a time;
// several readers may read one descriptor at once.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quar {

// One page as found: the header's fields, and its segment sizes and body in the reader's buffer,
// valid until the reader's next call.
struct OggPage {
  int64_t offset = 0;  // of its capture pattern "OggS" in the file
  int64_t size = 0;    // header and body, bytes
  uint8_t flags = 0;
  int64_t granule = -1;
  uint32_t serial = 0;
  uint32_t sequence = 0;
  std::span<const uint8_t> lacing;
  std::span<const uint8_t> body;

  bool continued() const { return (flags & 1) != 0; }  // its first segment goes on from the page before
  bool first() const { return (flags & 2) != 0; }      // the first page of its stream
  bool last() const { return (flags & 4) != 0; }       // the last page of its stream
};

class OggPageReader {
public:
  static constexpr int64_t headerBytes = 27;
  static constexpr int64_t maxPageBytes = headerBytes + 255 + 255 * 255;

  // Which checksums are checked: every page's, or only those of pages that do not begin where the
  // page before ended (a reading that only needs the pages' layout, where the decode checks the rest).
  enum class Checksums { all, afterGaps };

  // Reads bytes [begin, end) of `fd`.
  OggPageReader(int fd, int64_t begin, int64_t end, Checksums checksums);

  // Goes on from byte `offset` ([begin, end]).
  void seek(int64_t offset);
  // The next page from the reading position on; false at the end of the bytes, or when a read
  // failed (error()).
  bool next(OggPage& page);
  // Bytes passed over before the page next() found last, or before the end.
  int64_t skipped() const { return skipped_; }
  // The errno of a failed read; 0 when none failed.
  int error() const { return error_; }
  int64_t begin() const { return begin_; }
  int64_t end() const { return end_; }

private:
  // Makes the bytes from the reading position on available, up to `count`; the number available.
  int64_t fill(int64_t count);
  bool checksumHolds(const uint8_t* page, int64_t size) const;

  int fd_;
  int64_t begin_;
  int64_t end_;
  Checksums checksums_;
  std::vector<uint8_t> buffer_;
  int64_t bufferOffset_ = 0;  // of buffer_[0] in the file
  int64_t buffered_ = 0;      // bytes of buffer_ read
  int64_t position_;          // the next byte to look at
  int64_t pageEnd_ = -1;      // where the last page found ended
  int64_t skipped_ = 0;
  int64_t failedChecks_ = 0;  // bytes whose checksum was computed for a page it did not hold
  int error_ = 0;
};

} // namespace quar
