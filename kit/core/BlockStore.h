// BlockStore: where the samples of large audio blocks live, with their summaries beside them:
// in memory first, with the disk behind.
//
// Memory. A block's bytes are written into anonymous memory at an address in the store's own
// address space: extents reserved without backing (1 GiB each, or less where the system grants
// no more; under an address-space limit at most half of what is left once a quarter of the limit
// is kept for the rest of the program), carved into page-rounded ranges. A new range goes right after the one made before it
// where it fits, else into the smallest free space that holds it. An extent nothing is left in
// is given back.
//
// The disk. The bytes of all ranges in memory are held to a budget (MemoryBudget, MemoryLimit.h).
// Beyond it, a background thread of the store moves finished (sealed) ranges, the least recently
// made or read first, into an unnamed file in the cache folder ($XDG_CACHE_HOME/Quarnel, else
// ~/.cache/Quarnel) at the range's own offset. It writes them with pwrite and only once a range is
// written maps that part of the file read-only over the range's address: every reader keeps its
// pointer and reads the same bytes while the memory is given back. Nothing maps the file writable
// and nothing reserves space ahead: a full or copy-on-write disk refuses a write, which leaves the
// range in memory; it never faults. The file has no name (O_TMPFILE, or made and unlinked at
// once), so nothing is left behind however the program ends. A folder that cannot hold the file
// makes a store of memory alone.
//
// Release. A released range's memory goes back at once; its part of the file is punched out soon
// after by the background thread, which then maps fresh memory over its address for reuse.
//
// Mappings. Every run of ranges on the disk splits its extent's mapping, and memory mapped over
// released space is counted as a mapping of its own (the kernel may join it with memory beside
// it, or not): the store counts its mappings so that the kernel never lists more, and keeps them
// to a share of the kernel's limit (a quarter of vm.max_map_count), leaving the rest to the
// program. Past half its share, a range that would
// start a new run moves with its neighbours up to the nearest run within reach, and starts one
// only where none is near; at its share it starts none, and maps memory over released space only
// where that keeps within the share (other such space waits, holding neither memory nor disk).
//
// The background thread starts with the first sealed range; where it cannot start, it is tried
// again whenever a range is made or sealed, and memory meanwhile holds ranges as where the disk
// refuses. A step of it that finds no memory leaves everything as it was and is tried again.
//
// Room. An eighth past the budget, a new range waits for the background thread to make room.
// Where the disk refuses ranges, there is no file, nothing may move (every range left is held) or
// the mappings are at the share, it waits for nothing: memory holds new ranges up to twice the
// budget, and past that a new range fails with QuarError::outOfSpace naming the folder, unless
// it cannot be refused (a take being recorded).
//
// Threads. allocate, seal, release and the calls below them run on any thread but the audio
// thread: they take the store's lock and make system calls. A lock hold looks at a bounded
// number of ranges. The background thread lets the callers waiting for the lock have it before it
// takes it again, so that a call waits for one hold of it, not a run of them. A refusal past twice
// the budget takes no lock. noteUse and isOnDisk are lock-free and safe on the audio thread; hold
// is lock-free.
// A range's bytes are read without any call or lock, on any thread, also while they move; they
// are written only by their one writer before seal().
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quar {

class BlockStore {
  struct Slot;

public:
  // A range from allocate(): `bytes` (a multiple of the page size) at `data`, writable until
  // seal(). Empty (data null) where the store had no address space left.
  class Range {
  public:
    Range() = default;
    float* data = nullptr;
    int64_t bytes = 0;

  private:
    friend class BlockStore;
    Range(float* data, int64_t bytes, Slot* slot) : data(data), bytes(bytes), slot_(slot) {}
    Slot* slot_ = nullptr;
  };

  // The calls by which a store writes to its file and gives file space back, with the arguments
  // and results of pwrite(2) and of fallocate(2) punching a hole; an empty one calls the
  // kernel. Tests put in their own to act out disks that fill up or refuse.
  struct SystemCalls {
    std::function<ssize_t(int fd, const void* data, size_t bytes, int64_t offset)> pwrite;
    std::function<int(int fd, int64_t offset, int64_t bytes)> punch;
  };

  // Blocks of fewer bytes stay on the heap.
  static constexpr int64_t minimumBytes = 64 * 1024;

  // The process-wide store, opened in defaultFolder() at first use (memory alone when that
  // folder cannot hold the file, said once on standard error); null only when no memory could
  // be mapped for it (blocks then live on the heap).
  static std::shared_ptr<BlockStore> current();
  // Makes `store` (null: the heap) the process-wide store for blocks made from now on; blocks
  // made before keep theirs. For tests and the benchmarks.
  static void replaceCurrent(std::shared_ptr<BlockStore> store);
  // $XDG_CACHE_HOME/Quarnel when that variable holds an absolute path, else ~/.cache/Quarnel.
  static std::string defaultFolder();
  // Opens a store with its file in `folder` (created when missing). When the folder cannot hold
  // the file, the store keeps its ranges in memory alone and `why` says why; null (with `why`)
  // only when no address space could be mapped.
  static std::shared_ptr<BlockStore> open(const std::string& folder, std::string* why = nullptr,
                                          SystemCalls calls = {});

  ~BlockStore();
  BlockStore(const BlockStore&) = delete;
  BlockStore& operator=(const BlockStore&) = delete;

  // A range of `bytes` (rounded up to whole pages, at most 1 GiB) of zeroed memory. An eighth
  // past the budget it waits for ranges to move to the disk; where the disk refused them, none
  // may move, the mappings are at the share or there is no file, it throws QuarError::outOfSpace
  // naming the folder (with the reason: ENOSPC, EDQUOT, ENOMEM where none may move, or why the
  // folder holds no file) past twice the budget, and QuarError::outOfAddressSpace where an
  // address-space limit leaves no room for a new extent. `refusable` false takes the memory
  // regardless.
  // An empty range when no address space is left, so that the caller falls back to the heap.
  Range allocate(int64_t bytes, bool refusable = true);
  // The range's bytes are final (its writer is done): from now on it may move to the disk.
  void seal(const Range& range);
  // Gives a range from allocate() back: its memory at once, its part of the file punched out
  // soon after by the background thread. Neither allocates nor throws (what it needs was made
  // with the range): blocks release from their destructors, also while a failure unwinds.
  void release(const Range& range) noexcept;
  // Marks the range as just read: newer than every range made or read before, so that it stays
  // in memory longer. An atomic increment and a relaxed store; wait-free, safe on the audio thread.
  void noteUse(const Range& range) const noexcept;
  // Keeps the range in memory, when it is there, for the next second: the background thread moves
  // no held range to the disk (the read-ahead of playback holds what it is about to play, and holds
  // it again ten times a second). A clock read and a relaxed store; lock-free.
  static void hold(const Range& range) noexcept;
  // Whether the range's bytes are in the file (read from the page cache or the disk) rather than
  // in memory. A relaxed atomic load; safe on the audio thread.
  static bool isOnDisk(const Range& range) noexcept;

  const std::string& folder() const;
  // Whether the store has its file: false for a store of memory alone.
  bool hasFile() const;
  // Bytes handed out and not yet released.
  int64_t bytesInUse() const;
  // Bytes of ranges in memory (written, being written or refused by the disk).
  int64_t bytesInMemory() const;
  // Bytes of the disk the file holds: the ranges moved there, and parts the file system would
  // not punch out.
  int64_t bytesHeld() const;
  // The budget now.
  int64_t budgetBytes() const;
  // The mappings the store counts in its address space (never fewer than the kernel lists there),
  // and the most it makes: its share of the kernel's limit.
  int64_t mappings() const;
  int64_t mappingShare() const;

  // For tests and the benchmarks. The mappings the kernel lists in the store's address space
  // (/proc/self/maps).
  int64_t kernelMappingsForTesting() const;
  // allocate() refuses with QuarError::outOfSpace, as a full disk with memory past its budget
  // does, what would take bytesInUse() above `bytes`.
  void setCapacityForTesting(int64_t bytes);
  // The budget from now on (none: the process's MemoryBudget).
  void setBudgetForTesting(std::optional<int64_t> bytes);
  // The share of mappings from now on.
  void setMappingShareForTesting(int64_t mappings);
  // Waits until the background thread rests: the disk space of released ranges given back, and
  // the memory within the budget or nothing left it may move.
  void settleForTesting();
  // Moves every sealed range to the disk now, on this thread; false when the disk refused one,
  // one could not move (held, or past the share of mappings) or there is no file.
  bool moveAllToDiskForTesting();

private:
  class Core;

  explicit BlockStore(std::unique_ptr<Core> core);

  std::unique_ptr<Core> core_;
};

} // namespace quar
