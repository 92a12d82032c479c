// BlockStore::Core: the block store's address space, its file and the thread that moves ranges
// between them (BlockStore.h says what they do). Every member but the constants, the extents'
// bases, the use clock, the counts of callers at the lock and the refusal published for them is
// guarded by the store's lock; the Slot of a range is read lock-free where its fields say so.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/Mutex.h"
#include "core/BlockStore.h"
#include "core/platform/Spans.h"
#include "core/platform/StoreMappings.h"

namespace quar {

namespace store {

inline int64_t steadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

} // namespace store

// A range is written by its one writer, then sealed (it may move), moving (its bytes being
// written to the file) and on the disk once the file's copy is mapped in place of its memory.
enum class RangeState { writing, sealed, moving, onDisk };

struct BlockStore::Slot {
  Slot(int64_t offset, int64_t bytes) : offset(offset), bytes(bytes) {}

  const int64_t offset;
  const int64_t bytes;
  std::atomic<RangeState> state{RangeState::writing};  // set under the store's lock, read anywhere
  std::atomic<uint64_t> lastUse{0};                    // the use clock's stamp at its seal or last read
  std::atomic<int64_t> heldUntil{0};                   // steady clock ms until which it stays in memory
  bool released = false;                               // released while moving; under the store's lock
  uint64_t ordered = 0;                                // its stamp in the use order; under the store's lock
};

class BlockStore::Core {
public:
  Core(std::string folder, int fd, int fileError, SystemCalls calls);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Whether memory can be mapped: 0, or the errno that refused it.
  int open() QUAR_EXCLUDES(mutex_);
  // The slot of a new range of `bytes` rounded up to whole pages; null when no address space is
  // left.
  Slot* allocate(int64_t bytes, bool refusable) QUAR_EXCLUDES(mutex_);
  char* address(int64_t offset) const;
  // allocate() under the lock: null with `refusal` set to the errno to refuse with (or
  // addressSpaceFull), or null with it 0 where no address space is left.
  Slot* allocateLocked(int64_t bytes, bool refusable, int& refusal) QUAR_EXCLUDES(mutex_);
  // The refusal of a range that the address-space limit leaves no room for.
  static constexpr int addressSpaceFull = -1;
  void seal(Slot& slot) QUAR_EXCLUDES(mutex_);
  void release(Slot& slot) QUAR_EXCLUDES(mutex_);
  uint64_t nextUse() const noexcept { return clock_.fetch_add(1, std::memory_order_relaxed) + 1; }

  const std::string& folder() const { return folder_; }
  bool hasFile() const { return fd_ >= 0; }
  int64_t bytesInUse() const QUAR_EXCLUDES(mutex_);
  int64_t bytesInMemory() const QUAR_EXCLUDES(mutex_);
  int64_t bytesHeld() const QUAR_EXCLUDES(mutex_);
  int64_t budgetBytes() const QUAR_EXCLUDES(mutex_);
  int64_t mappings() const QUAR_EXCLUDES(mutex_);
  int64_t mappingShare() const QUAR_EXCLUDES(mutex_);
  int64_t kernelMappings() const QUAR_EXCLUDES(mutex_);

  void setCapacity(int64_t bytes) QUAR_EXCLUDES(mutex_);
  void setBudget(std::optional<int64_t> bytes) QUAR_EXCLUDES(mutex_);
  void setMappingShare(int64_t mappings) QUAR_EXCLUDES(mutex_);
  void settle() QUAR_EXCLUDES(mutex_);
  bool moveAllToDisk() QUAR_EXCLUDES(mutex_);

private:
  // The store's lock as a caller (any thread but the background one) takes it: counted while it
  // waits, so that the background thread, which lets the lock go and takes it again between the
  // pieces of its work, lets every caller waiting then have it first. A caller's condition waits
  // take it again the same way.
  class QUAR_SCOPED_CAPABILITY CallerLock {
  public:
    explicit CallerLock(const Core& core) QUAR_ACQUIRE(core.mutex_) : core_(core) { core_.lockAsCaller(); }
    ~CallerLock() QUAR_RELEASE() { core_.unlock(); }
    CallerLock(const CallerLock&) = delete;
    CallerLock& operator=(const CallerLock&) = delete;

  private:
    const Core& core_;
  };
  struct CallerRelock {
    const Core& core;
    void lock() QUAR_ACQUIRE(core.mutex_) { core.lockAsCaller(); }
    void unlock() QUAR_RELEASE(core.mutex_) { core.mutex_.unlock(); }
  };
  void lockAsCaller() const QUAR_ACQUIRE(mutex_);
  // Publishes, for refusalWithoutLock(), whether a refusable range is refused now and past what
  // size; at every unlock() and wait, so that a refusal at the share or where the disk refuses
  // never waits for the lock. The budget is as last looked at under the lock: the background
  // thread looks again at least once a second.
  void publishRefusal() const noexcept QUAR_REQUIRES(mutex_);
  // The errno to refuse a refusable range of `bytes` with, as last published; 0: ask under the lock.
  int refusalWithoutLock(int64_t bytes) const;
  // Lets the lock go, then tells those waiting for progress of what was made under it.
  void unlock() const QUAR_RELEASE(mutex_);
  // Takes the lock again after letting it go for work done without it: on the background thread
  // once the callers waiting for it when it asks have had it, on any other as a caller.
  void lockAgain() QUAR_ACQUIRE(mutex_);

  using SlotMap = std::map<int64_t, std::unique_ptr<Slot>, std::less<int64_t>,
                           store::NodeAllocator<std::pair<const int64_t, std::unique_ptr<Slot>>>>;

  // Address space mapped in one call; its offsets start at a multiple of store::extentStride.
  struct Extent {
    int64_t bytes = 0;  // 0: none at this index
    int64_t users = 0;  // ranges in it, released ones until given back, and work on it unlocked
  };

  // What pick() found: ranges marked as moving, in the order to move them.
  struct Pick {
    std::vector<Slot*> batch;
    bool more = false;   // it stopped looking before the end: ask again
    bool stuck = false;  // a whole look through the sealed ranges found none that may move
  };

  // Maps an extent that holds `bytes`: of the largest size the kernel grants, from 1 GiB (or the
  // largest step down from it within `most`) down to `bytes`; the errno of the last refusal when
  // none.
  int addExtent(int64_t bytes, int64_t most) QUAR_REQUIRES(mutex_);
  // Counts a range in the extent that holds `offset` (or work on it while the lock is not held),
  // and its end: the extent is given back once nothing is left in it.
  void useExtent(int64_t offset) QUAR_REQUIRES(mutex_);
  void leaveExtent(int64_t offset) QUAR_REQUIRES(mutex_);
  // Whether `edge` is an end of the extent that holds the byte at `inside`.
  bool atExtentEdge(int64_t edge, int64_t inside) const QUAR_REQUIRES(mutex_);

  int64_t bytesIn(RangeState state) const QUAR_REQUIRES(mutex_) { return bytesIn_[static_cast<size_t>(state)]; }
  // The bytes of the ranges in memory: being written, sealed or being moved.
  int64_t inMemory() const QUAR_REQUIRES(mutex_);
  // Puts `slot` in `state`, counting its bytes there and keeping the sealed ones in use order.
  void setState(Slot& slot, RangeState state) QUAR_REQUIRES(mutex_);
  void order(Slot& slot) QUAR_REQUIRES(mutex_);
  // The budget set, else MemoryBudget's with the room as last read: allocate(), seal() and the
  // background thread read it again (MemoryBudget::refreshLimits()) before they take the lock.
  int64_t budget() const QUAR_REQUIRES(mutex_);
  // Whether the disk refused a write, or nothing could move, and the disk has not given space
  // back since, nor for a while.
  bool refused() const QUAR_REQUIRES(mutex_);
  // Whether the mappings are at the share: no new run of the file may start.
  bool atShare() const QUAR_REQUIRES(mutex_);
  // The mappings counted, with those that work done while the lock is not held may add.
  int64_t mappingCount() const QUAR_REQUIRES(mutex_) { return mappings_.count() + unmappedYet_; }
  // Waits while a new range of `bytes` would take memory an eighth past the budget and the disk
  // takes ranges; where it does not (it refused, nothing may move, the mappings are at the share,
  // the thread could not start or there is no file), lets memory hold up to twice the budget and
  // past that returns at once the errno to refuse the range with; else 0.
  int waitForRoom(int64_t bytes) QUAR_REQUIRES(mutex_);
  // Notes progress for the threads that wait for it (waitForProgress): told once the lock is let
  // go (unlock()), or before its holder waits.
  void madeProgress() QUAR_REQUIRES(mutex_);
  void tellProgress() const QUAR_REQUIRES(mutex_);
  // Waits as a caller for progress, at most `patience` when given (the progress this thread made
  // told first).
  void waitForProgress(std::optional<std::chrono::milliseconds> patience) QUAR_REQUIRES(mutex_);
  // Makes the nodes in stock what the releases of `ranges` ranges and a step of the background
  // thread may take; throws std::bad_alloc when the heap has no more.
  void reserveNodes(size_t ranges) QUAR_REQUIRES(mutex_);
  // Starts the background thread unless it runs (tried again at each call after a failure,
  // whose errno moverError_ keeps); whether it runs. False for a store of memory alone.
  bool startMover() QUAR_REQUIRES(mutex_);
  // Wakes the background thread when it runs; never starts it (a release may call it).
  void wakeMover() QUAR_REQUIRES(mutex_);
  // The background thread: its steps until the store ends, a step that finds no memory tried
  // again later.
  void runMover() QUAR_EXCLUDES(mutex_);
  // Gives space back, punches out leftovers or moves a batch; false when there was nothing to do.
  bool moverStep() QUAR_REQUIRES(mutex_);

  // The sealed ranges in memory, least recently used first, up to `bytes` of them (all for a
  // negative count), marked as moving: none that is held, and past half the share of mappings
  // with their neighbours (movableWith). Looks at pickLooks ranges at most per call, neighbours
  // included, resuming where it stopped.
  Pick pick(int64_t bytes) QUAR_REQUIRES(mutex_);
  void pickInto(Pick& picked, int64_t bytes) QUAR_REQUIRES(mutex_);
  // `slot` alone, or past half the share of mappings, where it would start a new run of the file,
  // with the sealed neighbours between it and the nearest run within reach, in the order that
  // joins them to the run; empty when it may not move now (held, or past the share); none when
  // the looks ran out first. `mappings`: what they will be once the ranges picked so far moved,
  // counting these in; `looks`: the ranges looked at in this call, counting these in.
  std::optional<std::vector<Slot*>> movableWith(Slot& slot, int64_t now, int64_t& mappings, int& looks)
      QUAR_REQUIRES(mutex_);
  using SlotPosition = SlotMap::iterator;
  // The range beside the one at `at` on one side, when one touches it.
  std::optional<SlotPosition> rangeBeside(SlotPosition at, bool before) QUAR_REQUIRES(mutex_);
  // Whether the file is mapped beside the range at `at`, or soon will be: ranges picked before
  // move first. What is beside it is a range, free space or released space still mapping the file.
  bool fileBeside(SlotPosition at, bool before) QUAR_REQUIRES(mutex_);
  // Moves a range that pick() returned to the disk (unless `write` is false: then it stays in
  // memory); false when the disk or the kernel refused it (unlocks meanwhile).
  bool moveRange(Slot& slot, bool write) QUAR_REQUIRES(mutex_);
  // Moves the ranges of pick() in turn until one is refused; whether none was.
  bool moveBatch(const std::vector<Slot*>& batch) QUAR_REQUIRES(mutex_);
  // Writes the range's bytes to the file at its offset; 0, or the errno that refused them.
  int writeOut(const Slot& slot, int64_t& leftOnDisk);

  // Gives back a released range that no one moves: its memory at once, its disk space through
  // giveBack() (unlocks meanwhile; destroys `slot`).
  void releaseSlot(Slot& slot) QUAR_REQUIRES(mutex_);
  // Gives back the disk space of a batch of released ranges that were on the disk (pickLooks at
  // most), and maps memory over them again for reuse where that keeps the mappings within the
  // share: other such space waits until there is room, or its extent is given back (unlocks
  // meanwhile).
  void giveBack() QUAR_REQUIRES(mutex_);
  // Whether address space waiting for memory to be mapped over it again may have it now.
  bool strandedMayGo() const QUAR_REQUIRES(mutex_);
  // The span [offset, offset + bytes) with the free space on both sides of it: fresh memory
  // mapped over all of it makes the memory of earlier calls there one mapping.
  std::pair<int64_t, int64_t> withFreeAround(int64_t offset, int64_t bytes) const QUAR_REQUIRES(mutex_);
  // Maps fresh anonymous memory over the range at `offset`; false when the kernel cannot.
  bool mapMemory(int64_t offset, int64_t bytes) const;
  // Gives back the disk space of `bytes` at `offset`; fallocate's result.
  int punch(int64_t offset, int64_t bytes) const;
  // Once nothing is in use nor waits to be given back, asks the background thread to punch out
  // the spans the file system refused before.
  void askToPunchLeftovers() QUAR_REQUIRES(mutex_);
  // On the background thread, which moves the ranges to the file: punches out those spans
  // while nothing is in use nor waits to be given back (unlocks meanwhile: a range made there
  // meanwhile moves only after).
  void punchLeftovers() QUAR_REQUIRES(mutex_);

  const std::string folder_;
  const int fd_;         // -1: memory alone
  const int fileError_;  // why there is no file
  const SystemCalls calls_;
  // The bases of the extents by index: an entry is written under the lock while no range lives in
  // its extent, and read without it by those who hold a range there.
  const std::unique_ptr<char*[]> bases_;
  mutable std::atomic<uint64_t> clock_{0};  // use stamps, advanced by every seal and read

  mutable Mutex mutex_;
  // Callers waiting for the lock, and the turns callers have had: lockAgain() on the background
  // thread waits for those waiting to have theirs.
  mutable std::atomic<uint64_t> callersWaiting_{0};
  mutable std::atomic<uint64_t> callerTurns_{0};
  // What publishRefusal() found, written under the lock (the version odd while it is written) and
  // read without it: the largest range not refused (-1: every range is asked under the lock), the
  // errno and until when (steady clock ms) that holds.
  mutable std::atomic<uint64_t> publishedVersion_{0};
  mutable std::atomic<int64_t> publishedRoom_{-1};
  mutable std::atomic<int> publishedError_{0};
  mutable std::atomic<int64_t> publishedUntil_{0};
  // The nodes of the maps and sets below; declared first, so that it goes last.
  store::NodePool nodes_ QUAR_GUARDED_BY(mutex_);
  mutable std::condition_variable_any roomChanged_;  // progress: a range sealed, moved, failed to move or released
  std::condition_variable_any moverWake_;
  std::thread mover_;  // started under the lock, joined by the destructor
  std::vector<Extent> extents_ QUAR_GUARDED_BY(mutex_);
  int64_t mappingShare_ QUAR_GUARDED_BY(mutex_);  // the most mappings the store makes
  uint64_t progress_ QUAR_GUARDED_BY(mutex_) = 0;
  mutable bool roomNews_ QUAR_GUARDED_BY(mutex_) = false;  // progress made since the waiters were last told
  int roomWaiters_ QUAR_GUARDED_BY(mutex_) = 0;            // threads in waitForProgress()
  bool stopping_ QUAR_GUARDED_BY(mutex_) = false;
  int moverError_ QUAR_GUARDED_BY(mutex_) = 0;  // why the thread could not be started the last time it was tried
  SlotMap slots_ QUAR_GUARDED_BY(mutex_);  // by offset
  // The sealed ranges by the stamp of their last use as last seen here: a range read since is
  // put in order anew when pick() meets it.
  std::set<std::pair<uint64_t, Slot*>, std::less<std::pair<uint64_t, Slot*>>, store::NodeAllocator<std::pair<uint64_t, Slot*>>> byUse_
      QUAR_GUARDED_BY(mutex_);
  std::pair<uint64_t, Slot*> lookFrom_ QUAR_GUARDED_BY(mutex_){0, nullptr};  // where pick() goes on looking
  bool movedThisLook_ QUAR_GUARDED_BY(mutex_) = false;  // since pick() last began at the start
  int64_t placeAt_ QUAR_GUARDED_BY(mutex_) = 0;  // where the next range goes when it fits: after the last one made
  store::FreeRanges free_ QUAR_GUARDED_BY(mutex_);
  store::StoreMappings mappings_ QUAR_GUARDED_BY(mutex_);
  int64_t unmappedYet_ QUAR_GUARDED_BY(mutex_) = 0;  // mappings being made while the lock is not held
  store::Spans leftovers_ QUAR_GUARDED_BY(mutex_);  // file space that could not be punched out
  bool leftoversAsked_ QUAR_GUARDED_BY(mutex_) = false;  // by askToPunchLeftovers()
  store::Spans stranded_ QUAR_GUARDED_BY(mutex_);   // released address space still mapping the file (punched out)
  std::vector<std::pair<int64_t, int64_t>> released_ QUAR_GUARDED_BY(mutex_);  // on the disk, to be given back
  int64_t releasedBytes_ QUAR_GUARDED_BY(mutex_) = 0;  // theirs and those being given back
  int64_t inUse_ QUAR_GUARDED_BY(mutex_) = 0;
  int64_t bytesIn_[4] QUAR_GUARDED_BY(mutex_) = {};  // by RangeState, also of ranges released while being moved
  int64_t waiting_ QUAR_GUARDED_BY(mutex_) = 0;      // bytes of new ranges waiting for room
  // Steady clock ms of the last refused write or look that found nothing that may move; -1: none since.
  int64_t refusedAt_ QUAR_GUARDED_BY(mutex_) = -1;
  int refusalError_ QUAR_GUARDED_BY(mutex_) = 0;
  int64_t capacity_ QUAR_GUARDED_BY(mutex_) = std::numeric_limits<int64_t>::max();
  std::optional<int64_t> budget_ QUAR_GUARDED_BY(mutex_);  // set by setBudget
};

} // namespace quar
