// BlockStore: where the samples of large audio blocks live, with their summaries beside them:
// in memory first, with the disk behind.
//
// A block's bytes are written into anonymous memory at an address in the store's own address
// space (extents of 1 GiB reserved without backing, up to 4 TiB, whose bases sit in an array
// fixed when the store opens, carved into page-rounded ranges; a new range goes right after the
// one made before it where it fits, else into the smallest free space that holds it). The bytes
// of all ranges in memory are held to a budget (MemoryBudget, MemoryLimit.h: a quarter of
// physical memory, QUARNEL_MEMORY_BUDGET, lowered while the system runs short). Beyond it, a
// background thread of the store moves finished (sealed) ranges, the least recently made or read
// first, into an unnamed file in the cache folder ($XDG_CACHE_HOME/Quarnel, else ~/.cache/Quarnel)
// at the range's own offset: it writes them with pwrite and only once a range is written maps
// that part of the file read-only over the range's address, so every reader keeps its pointer and
// reads the same bytes while the memory is given back. Nothing maps the file writable and nothing
// reserves space ahead: a full or copy-on-write disk refuses a write, which leaves the range in
// memory; it never faults. A released range's memory goes back at once; its part of the file is
// punched out soon after by the background thread. The file has no name (O_TMPFILE, or made and
// unlinked at once), so nothing is left behind however the program ends. A folder that cannot
// hold the file makes a store of memory alone.
//
// Every run of ranges on the disk splits its extent's mapping: the store counts the mappings it
// makes and keeps them to a share of the kernel's limit (a quarter of vm.max_map_count), leaving
// the rest to the program. Past half its share, a range that would start a new run moves with its
// neighbours up to the nearest run within reach, and starts one only where none is near; at its
// share it starts none. It maps memory over released ranges in the midst of a run only while it
// stays within its share.
//
// An eighth past the budget, a new range waits for the background thread to make room; where
// the disk refuses ranges (or there is no file, or nothing may move: every range left is held,
// or moving it would take the store past its share of mappings), memory holds them up to twice
// the budget, and past that a new range fails with QuarError::outOfSpace naming the folder,
// unless it cannot be refused (a take being recorded).
//
// Threads: allocate, seal, release and the calls below them on any thread but the audio thread
// (they take the store's lock and make system calls). noteUse and isOnDisk are lock-free and
// safe on the audio thread; hold is lock-free. A range's bytes are read without any call or lock,
// on any thread, also while they move; they are written only by their one writer before seal().
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quar {

class BlockStore {
public:
  // The store's record of a range (private to it).
  struct Slot;

  // A range from allocate(): `bytes` (a multiple of the page size) at `data`, writable until
  // seal().
  struct Range {
    float* data = nullptr;
    int64_t bytes = 0;
    Slot* slot = nullptr;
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
  // may move or there is no file, it throws QuarError::outOfSpace naming the folder (with the
  // reason: ENOSPC, EDQUOT, ENOMEM where none may move, or why the folder holds no file) past
  // twice the budget. `refusable` false takes the memory regardless. An empty range (data null)
  // when no address space is left, so that the caller falls back to the heap.
  Range allocate(int64_t bytes, bool refusable = true);
  // The range's bytes are final (its writer is done): from now on it may move to the disk.
  void seal(const Range& range);
  // Gives a range from allocate() back: its memory at once, its part of the file punched out
  // soon after by the background thread.
  void release(const Range& range);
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

  // For tests: allocate() refuses with QuarError::outOfSpace, as a full disk with memory past
  // its budget does, what would take bytesInUse() above `bytes`.
  void setCapacity(int64_t bytes);
  // For tests and the benchmarks: the budget from now on (none: the process's MemoryBudget).
  void setBudget(std::optional<int64_t> bytes);
  // For tests and the benchmarks: waits until the background thread rests: the disk space of
  // released ranges given back, and the memory within the budget or nothing left it may move.
  void settle();

  const std::string& folder() const { return folder_; }
  // Whether the store has its file: false for a store of memory alone.
  bool hasFile() const { return fd_ >= 0; }
  // Bytes handed out and not yet released.
  int64_t bytesInUse() const;
  // Bytes of ranges in memory (written, being written or refused by the disk).
  int64_t bytesInMemory() const;
  // Bytes of the disk the file holds: the ranges moved there, and parts the file system would
  // not punch out.
  int64_t bytesHeld() const;
  // The budget now.
  int64_t budgetBytes() const;
  // For tests and the benchmarks: the mappings of the store's address space (each extent one,
  // split by the runs of ranges on the disk), and the most it makes: its share of the kernel's
  // limit.
  int64_t mappings() const;
  int64_t mappingShare() const;
  // For tests: the share from now on.
  void setMappingShare(int64_t mappings);
  // For tests and the benchmarks: moves every sealed range to the disk now, on this thread;
  // false when the disk refused one, one could not move (held, or past the share of mappings) or
  // there is no file.
  bool moveAllToDisk();

private:
  // A range is written by its one writer, then sealed (it may move), moving (its bytes being
  // written to the file) and on the disk once the file's copy is mapped in place of its memory.
  enum class State { writing, sealed, moving, onDisk };

  // Free address space, joined with its neighbours inside one extent.
  class FreeRanges {
  public:
    void insert(int64_t offset, int64_t bytes);
    // The first `bytes` of the free range that starts at `preferred` when it holds them, else of
    // the smallest free range that does; none when none does.
    std::optional<int64_t> take(int64_t bytes, int64_t preferred);

  private:
    void erase(std::map<int64_t, int64_t>::iterator it);
    int64_t takeFrom(std::map<int64_t, int64_t>::iterator it, int64_t bytes);

    std::map<int64_t, int64_t> byOffset_;           // offset → length
    std::set<std::pair<int64_t, int64_t>> bySize_;  // (length, offset)
  };

  // Spans of the address space and its file, overlapping ones and neighbours inside one extent
  // joined.
  class Spans {
  public:
    void add(int64_t offset, int64_t bytes);
    void remove(int64_t offset, int64_t bytes);
    // The span that holds the byte at `offset`; none when none does.
    std::optional<std::pair<int64_t, int64_t>> at(int64_t offset) const;
    std::vector<std::pair<int64_t, int64_t>> all() const;
    int64_t total() const { return total_; }
    bool empty() const { return byOffset_.empty(); }

  private:
    std::map<int64_t, int64_t> byOffset_;  // offset → length
    int64_t total_ = 0;
  };

  // The runs of the address space that map the file, and the mappings of the address space: each
  // extent is one mapping of memory, which a run inside it splits (into three; two at an edge of
  // the extent; none more where it joins runs on both sides).
  class FileRuns {
  public:
    void addExtent() { ++mappings_; }
    // The mappings that mapping the file over the bytes (memory now) adds; negative: removes.
    int costToMapFile(int64_t offset, int64_t bytes) const;
    // The mappings that mapping memory over the bytes (inside one run) adds; negative: removes.
    int costToMapMemory(int64_t offset, int64_t bytes) const;
    void mapFile(int64_t offset, int64_t bytes);
    void mapMemory(int64_t offset, int64_t bytes);
    bool mapsFile(int64_t offset) const { return runs_.at(offset).has_value(); }
    int64_t mappings() const { return mappings_; }

  private:
    Spans runs_;
    int64_t mappings_ = 0;
  };

  // What pick() found: ranges marked as moving, in the order to move them.
  struct Pick {
    std::vector<Slot*> batch;
    bool more = false;   // it stopped looking before the end: ask again
    bool stuck = false;  // a whole look through the sealed ranges found none that may move
  };

  BlockStore(std::string folder, int fd, int fileError, SystemCalls calls);
  void addExtent();
  char* address(int64_t offset) const;
  // Puts a sealed range in use order (locked).
  void order(Slot& slot);
  // The bytes of the ranges in `state` (locked).
  int64_t bytesIn(State state) const { return bytesIn_[static_cast<size_t>(state)]; }
  // The bytes of the ranges in memory: being written, sealed or being moved (locked).
  int64_t inMemory() const;
  // Puts `slot` in `state`, counting its bytes there and keeping the sealed ones in use order
  // (locked).
  void setState(Slot& slot, State state);
  int64_t budget() const;
  // Whether the disk refused a write, or nothing could move, and the disk has not given space
  // back since, nor for a while (locked).
  bool refused() const;
  // Waits while a new range of `bytes` would take memory an eighth past the budget and the disk
  // takes ranges; where it does not (it refused, nothing may move, or there is no file), lets
  // memory hold up to twice the budget and throws past that (locked).
  void waitForRoom(int64_t bytes, std::unique_lock<std::mutex>& lock);
  // Wakes the threads that wait for room (locked).
  void madeProgress();
  void wakeMover();
  void runMover();
  // The sealed ranges in memory, least recently used first, up to `bytes` of them (all for a
  // negative count), marked as moving: none that is held, and past half the share of mappings
  // with their neighbours (movableWith). Looks at a bounded number of ranges per call, resuming
  // where it stopped (locked).
  Pick pick(int64_t bytes);
  // `slot` alone, or past half the share of mappings, where it would start a new run of the file,
  // with the sealed neighbours between it and the nearest run within reach, in the order that
  // joins them to the run; empty when it may not move now (held, or past the share).
  // `mappings`: what they will be once the ranges picked so far moved, counting these in; `looks`:
  // the ranges looked at, counting these in (locked).
  std::vector<Slot*> movableWith(Slot& slot, int64_t now, int64_t& mappings, int& looks);
  // Moves a range that pick() returned to the disk (unless `write` is false: then it stays in
  // memory); false when the disk or the kernel refused it (locked; unlocks meanwhile).
  bool move(Slot& slot, bool write, std::unique_lock<std::mutex>& lock);
  // Moves the ranges of pick() in turn until one is refused; whether none was (locked).
  bool moveBatch(const std::vector<Slot*>& batch, std::unique_lock<std::mutex>& lock);
  // Writes the range's bytes to the file at its offset; 0, or the errno that refused them.
  int writeOut(const Slot& slot, int64_t& leftOnDisk);
  // Gives back a released range that no one moves: its memory at once, its disk space through
  // giveBack() (locked; unlocks meanwhile; destroys `slot`).
  void free(Slot& slot, std::unique_lock<std::mutex>& lock);
  // Gives back the disk space of a batch of released ranges that were on the disk, and maps
  // memory over them again for reuse, unless that would split a run of the file past the share
  // of mappings: such address space waits until the rest of its run is released or there is
  // room again (locked; unlocks meanwhile).
  void giveBack(std::unique_lock<std::mutex>& lock);
  // Whether address space waiting for memory to be mapped over it again may have it now (locked).
  bool strandedMayGo() const;
  // Maps fresh anonymous memory over the range at `offset`; false when the kernel cannot.
  bool mapMemory(int64_t offset, int64_t bytes) const;
  // Gives back the disk space of `bytes` at `offset`; fallocate's result.
  int punch(int64_t offset, int64_t bytes) const;
  // Once nothing is in use nor waits to be given back, punches out the spans the file system
  // refused before (locked; unlocks meanwhile).
  void punchLeftovers(std::unique_lock<std::mutex>& lock);

  std::string folder_;
  int fd_;          // -1: memory alone
  int fileError_;   // why there is no file
  SystemCalls calls_;
  // The bases of the extents, each extentBytes of address space: fixed in size at open, an entry
  // written once before any range in its extent is handed out, so read without the lock.
  std::unique_ptr<char*[]> extents_;
  int64_t extentCount_ = 0;
  int64_t mappingShare_;  // the most mappings the store makes: a quarter of the kernel's limit

  mutable std::mutex mutex_;
  std::condition_variable roomChanged_;  // progress: a range sealed, moved, failed to move or released
  uint64_t progress_ = 0;
  std::condition_variable moverWake_;
  std::thread mover_;
  bool stopping_ = false;
  bool moverBroken_ = false;  // the thread could not be started
  std::map<int64_t, std::unique_ptr<Slot>> slots_;  // by offset
  mutable std::atomic<uint64_t> clock_{0};  // use stamps, advanced by every seal and read
  // The sealed ranges by the stamp of their last use as last seen here: a range read since is
  // put in order anew when pick() meets it.
  std::set<std::pair<uint64_t, Slot*>> byUse_;
  std::pair<uint64_t, Slot*> lookFrom_{0, nullptr};  // where pick() goes on looking
  bool movedThisLook_ = false;                       // since pick() last began at the start
  int64_t placeAt_ = 0;  // where the next range goes when it fits: after the last one made
  FreeRanges free_;
  FileRuns fileRuns_;
  Spans leftovers_;  // file space that could not be punched out
  Spans stranded_;   // released address space still mapping the file (punched out), see giveBack
  std::vector<std::pair<int64_t, int64_t>> released_;  // ranges on the disk released, until given back
  int64_t inUse_ = 0;
  int64_t bytesIn_[4] = {};  // by State, also of ranges released while being moved
  int64_t waiting_ = 0;      // bytes of new ranges waiting for room
  int64_t refusedAt_ = -1;   // steady clock ms of the last refused write or look that found nothing
                             // that may move; -1 when none since
  int refusalError_ = 0;
  int64_t capacity_ = std::numeric_limits<int64_t>::max();
  std::optional<int64_t> budget_;  // set by setBudget
};

} // namespace quar
