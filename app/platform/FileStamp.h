// FileStamp: what tells one version of a file's content on disk, so that a document can tell
// whether another program replaced or rewrote its file since it last read or wrote it: the
// size in bytes, modification time in nanoseconds, device and inode, and a fingerprint of the
// content (its first and last 64 KiB and six pieces between, or all of a smaller file). What
// leaves the content as it was (permissions, owner, links, extended attributes) leaves the stamp
// as it was; a rewrite at the same size whose modification time was set back, or that a coarse
// clock gave the same time, changes the fingerprint (unless it changed only bytes between the
// pieces). Taking a stamp reads at most 512 KiB. Any thread.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

struct FileStamp {
  int64_t modifiedNs = 0;
  int64_t size = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  // None when the content could not be read.
  std::optional<uint64_t> fingerprint;

  // The stamp of the file at `path` (links followed); none when it cannot be read.
  static std::optional<FileStamp> of(const QString& path);

  // Whether `now` may show other content than this stamp: another size, time or file, or, where
  // both could be read, another fingerprint.
  bool contentMayDifferIn(const FileStamp& now) const;
};
