// OggSyncReader: the pages of an Ogg file in a stretch of its bytes, in order, as libogg's sync
// layer (ogg_sync_pageseek) finds them: every page's checksum checked, and bytes that are no page
// (other data, a damaged page, a page cut short) passed over and counted, in time linear in their
// length however many false page headers they hold. It reads the file with pread into libogg's
// buffer. One thread at a time; several readers may read one descriptor at once.
#pragma once

#include <ogg/ogg.h>

#include <cstdint>

namespace quar {

class OggSyncReader {
public:
  // The bytes of a page header before its lacing values.
  static constexpr int64_t headerBytes = 27;
  // The most bytes one page can have: its header, 255 lacing values and 255 full segments.
  static constexpr int64_t maxPageBytes = headerBytes + 255 + 255 * 255;

  // One page as found; `page` points into the reader's buffer until its next call.
  struct Page {
    ogg_page page{};
    int64_t offset = 0;  // of its capture pattern "OggS" in the file
  };

  // Reads bytes [begin, end) of `fd`.
  OggSyncReader(int fd, int64_t begin, int64_t end);
  ~OggSyncReader();
  OggSyncReader(const OggSyncReader&) = delete;
  OggSyncReader& operator=(const OggSyncReader&) = delete;

  // Goes on from byte `offset` ([begin, end]).
  void seek(int64_t offset);
  // The next page from the reading position on; false at the end of the bytes, or when a read
  // failed (error()).
  bool next(Page& page);
  // Bytes passed over before the page next() found last, or before the end.
  int64_t skipped() const { return skipped_; }
  // The errno of a failed read; 0 when none failed.
  int error() const { return error_; }
  int64_t end() const { return end_; }

private:
  // The size a page header at the reading position states, where libogg holds that header; 0 where
  // no page header begins there.
  int64_t capturedPageBytes() const;

  int fd_;
  int64_t begin_;
  int64_t end_;
  ogg_sync_state sync_{};
  int64_t position_;  // of the first byte libogg has not yet returned or passed over
  int64_t read_;      // of the first byte not yet handed to libogg
  int64_t skipped_ = 0;
  int64_t failedChecks_ = 0;  // bytes whose checksum was computed for a page they did not hold
  int error_ = 0;
};

} // namespace quar
