/*
 * Takes a stat snapshot of a file, with a hash of sampled pieces of its content for regular files,
 * and compares two such snapshots. The file is opened without blocking and stat'ed through its
 * descriptor; a path that cannot be opened is stat'ed by name and gets no fingerprint.
 */
#include "platform/FileStamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/NativePath.h"

namespace {

constexpr int64_t pieceBytes = 64 * 1024;
constexpr int64_t pieces = 8;

// A hash of the pieces of the open regular file of `size` bytes; none when reading fails.
std::optional<uint64_t> fingerprintOf(int fd, int64_t size) {
  std::vector<char> content;
  const auto readPiece = [&](int64_t offset, int64_t bytes) {
    const size_t start = content.size();
    content.resize(start + static_cast<size_t>(bytes));
    return ::pread(fd, content.data() + start, static_cast<size_t>(bytes), offset) == bytes;
  };
  // Files of up to 512 KiB are hashed whole.
  if (size <= pieces * pieceBytes) {
    if (!readPiece(0, size)) return std::nullopt;
  } else {
    for (int64_t i = 0; i < pieces; ++i)
      if (!readPiece(i * (size - pieceBytes) / (pieces - 1), pieceBytes)) return std::nullopt;
  }
  // std::hash need only agree within one run of the program, so fingerprints are compared within a
  // run.
  return std::hash<std::string_view>{}(std::string_view(content.data(), content.size()));
}

} // namespace

std::optional<FileStamp> FileStamp::of(const QString& path) {
  const std::filesystem::path native = NativePath::of(path);
  // Not blocking on a FIFO or a device that a path may name.
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat info {};
  // When open fails, stat by name still gives the metadata.
  if (fd < 0 ? ::stat(native.c_str(), &info) != 0 : ::fstat(fd, &info) != 0) {
    if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  // Seconds and nanoseconds make one count: 2 s and 5 ns give 2,000,000,005.
  FileStamp stamp{static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
                  static_cast<int64_t>(info.st_size), static_cast<uint64_t>(info.st_dev),
                  static_cast<uint64_t>(info.st_ino), std::nullopt};
  if (fd >= 0) {
    // Only regular files get a fingerprint; other kinds of file keep none.
    if (S_ISREG(info.st_mode)) stamp.fingerprint = fingerprintOf(fd, stamp.size);
    ::close(fd);
  }
  return stamp;
}

bool FileStamp::contentMayDifferIn(const FileStamp& now) const {
  if (now.modifiedNs != modifiedNs || now.size != size || now.device != device || now.inode != inode) return true;
  // When either side has no fingerprint, no difference can be seen, so equal metadata counts as
  // the same content.
  return fingerprint && now.fingerprint && *fingerprint != *now.fingerprint;
}
