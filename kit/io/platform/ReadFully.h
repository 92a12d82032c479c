// readFully, readExactly: positioned reading of a file descriptor that does not stop short: pread again after
// a signal and after a partial read, until all the bytes are read or the file ends. Leaves the
// descriptor's own position alone, so several threads may read one descriptor at once.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace quar {

// Reads `count` bytes at `offset` into `into`; the bytes read (fewer only where the file ends),
// or -1 with errno set when a read failed.
inline int64_t readFully(int fd, void* into, int64_t count, int64_t offset) {
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, static_cast<char*>(into) + done, static_cast<size_t>(count - done), offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

// Whether all `count` bytes at `offset` could be read into `into`.
inline bool readExactly(int fd, void* into, int64_t count, int64_t offset) {
  return readFully(fd, into, count, offset) == count;
}

} // namespace quar
