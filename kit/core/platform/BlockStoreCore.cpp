#include "core/platform/BlockStoreCore.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>

#include "base/MemoryLimit.h"
#include "base/QuarError.h"

#if defined(__SANITIZE_THREAD__)
// The store's mappings change where bytes live, never the bytes: ThreadSanitizer would take each
// for a write racing with every reader.
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
#define QUAR_MAPPING_BEGIN() AnnotateIgnoreWritesBegin(__FILE__, __LINE__)
#define QUAR_MAPPING_END() AnnotateIgnoreWritesEnd(__FILE__, __LINE__)
#else
#define QUAR_MAPPING_BEGIN()
#define QUAR_MAPPING_END()
#endif

namespace quar {

using store::extentStride;

namespace {

// Address space is mapped in extents of up to extentStride bytes (1 GiB), at most this many at
// once (4 TiB). Where the system grants no extent that large, each try asks for a quarter as much,
// down to what the range needs.
constexpr int64_t maxExtents = 4096;
constexpr int64_t extentFallback = 4;
// pick() looks at this many ranges at most per call, neighbours included, and giveBack() takes
// at most this many released ranges and stretches of released space, so that the lock is held
// briefly.
constexpr int pickLooks = 256;
// How many neighbours, on both sides together, a range looks along past half its share of
// mappings for a run of the file to join.
constexpr int neighbourReach = 128;
// The mappings kept spare below the share, for what moves while the lock is not held and for new
// extents.
constexpr int64_t spareMappings = 16;
// The background thread moves at most this much between looks at the budget.
constexpr int64_t batchBytes = int64_t{32} << 20;
// The nodes of the store's maps and sets kept in stock: for each range, those its release takes
// (its free space and mappings, once a few more than it gives back), and for a step of the
// background thread (a batch of pickLooks ranges moved or given back, each a few nodes).
constexpr size_t nodesPerRange = 3;
constexpr size_t nodesForRelease = 16;
constexpr size_t nodesForMover = 16 * pickLooks;
// After the disk refused a write, it is asked again once it was given space back, or after this.
constexpr int64_t refusalMilliseconds = 5000;
// How long the background thread waits after a step found no memory before it tries again.
constexpr std::chrono::milliseconds moverPatience{100};
// How long a new range waits for ranges being written when nothing else can make room.
constexpr std::chrono::milliseconds writerPatience{100};

// Whether this thread is a store's background thread (which takes no other store's lock).
thread_local bool onStoreThread = false;

int64_t roundUp(int64_t value, int64_t unit) { return (value + unit - 1) / unit * unit; }

int64_t pageBytes() {
  static const int64_t bytes = ::sysconf(_SC_PAGESIZE);
  return bytes;
}

// Maps anonymous memory at `address` (anywhere when null), backed only once written, in pages of
// 4 KiB: after a pause, eight decoding threads fill fresh huge pages at half the speed (the
// kernel zeroes and compacts for each), and moving or releasing a block would split them again.
// MAP_FAILED on failure.
void* mapAnonymous(void* address, int64_t bytes) {
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | (address ? MAP_FIXED : 0);
  QUAR_MAPPING_BEGIN();
  void* mapped = ::mmap(address, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE, flags, -1, 0);
  if (mapped != MAP_FAILED) ::madvise(mapped, static_cast<size_t>(bytes), MADV_NOHUGEPAGE);
  QUAR_MAPPING_END();
  return mapped;
}

// Under an address-space limit (RLIMIT_AS), the most a new extent may take: half of what is left
// once room is kept for the rest of the program (threads and their stacks, the libraries' heaps
// and pools), a quarter of the limit and at least 256 MiB. None where there is no limit.
std::optional<int64_t> extentRoom() {
  const std::optional<int64_t> limit = addressSpaceLimitBytes();
  if (!limit) return std::nullopt;
  const int64_t used = addressSpaceInUseBytes();
  if (used < 0) return std::nullopt;
  const int64_t kept = std::max(*limit / 4, int64_t{256} << 20);
  return std::max<int64_t>(*limit - used - kept, 0) / 2;
}

// The store's share of the kernel's limit of mappings per process: a quarter, the rest left to
// the program and its libraries.
int64_t mappingShareOfLimit() {
  int64_t limit = 65530;  // the kernel's default
  if (std::FILE* file = std::fopen("/proc/sys/vm/max_map_count", "re")) {
    long long value = 0;
    if (std::fscanf(file, "%lld", &value) == 1 && value > 0) limit = value;
    std::fclose(file);
  }
  return std::max<int64_t>(limit / 4, 4 * spareMappings);
}

} // namespace

BlockStore::Core::Core(std::string folder, int fd, int fileError, SystemCalls calls)
    : folder_(std::move(folder)), fd_(fd), fileError_(fileError), calls_(std::move(calls)),
      bases_(new char*[maxExtents]()), extents_(maxExtents), mappingShare_(mappingShareOfLimit()),
      slots_(store::NodeAllocator<std::pair<const int64_t, std::unique_ptr<Slot>>>(nodes_)),
      byUse_(store::NodeAllocator<std::pair<uint64_t, Slot*>>(nodes_)), free_(nodes_), mappings_(nodes_),
      leftovers_(nodes_), stranded_(nodes_) {
  MutexLock lock(mutex_);
  reserveNodes(0);
}

BlockStore::Core::~Core() {
  {
    CallerLock lock(*this);
    stopping_ = true;
  }
  moverWake_.notify_all();
  if (mover_.joinable()) mover_.join();
  for (int64_t i = 0; i < maxExtents; ++i)
    if (bases_[i]) ::munmap(bases_[i], static_cast<size_t>(extents_[static_cast<size_t>(i)].bytes));
  if (fd_ >= 0) ::close(fd_);
}

int BlockStore::Core::open() {
  // A page, to see that memory can be mapped: the first range maps the first extent, of the size
  // the address space then left allows.
  void* probe = mapAnonymous(nullptr, pageBytes());
  if (probe == MAP_FAILED) return errno;
  ::munmap(probe, static_cast<size_t>(pageBytes()));
  return 0;
}

// ---- The lock ----

void BlockStore::Core::lockAsCaller() const {
  callersWaiting_.fetch_add(1);
  mutex_.lock();
  // In this order: a caller counted as waiting has its turn counted only after it was seen so.
  callersWaiting_.fetch_sub(1);
  callerTurns_.fetch_add(1);
}

void BlockStore::Core::lockAgain() {
  if (!onStoreThread) {
    lockAsCaller();
    return;
  }
  // The background thread would take the lock again at once, before the callers it kept waiting
  // wake: they have it first, one turn each (those who come meanwhile may take theirs too).
  const uint64_t turns = callerTurns_.load();
  const uint64_t due = turns + callersWaiting_.load();
  while (callerTurns_.load() < due) std::this_thread::yield();
  mutex_.lock();
}

void BlockStore::Core::unlock() const {
  publishRefusal();
  // Those waiting for progress are told once the lock is let go: a notification waits for the
  // threads it wakes from an earlier one to run, and would hold the lock meanwhile.
  const bool tell = std::exchange(roomNews_, false) && roomWaiters_ > 0;
  mutex_.unlock();
  if (tell) roomChanged_.notify_all();
}

void BlockStore::Core::publishRefusal() const noexcept {
  // As waitForRoom() decides: past twice the budget, where the thread runs but nothing more will
  // move, a refusable range is refused. Where the thread does not run, the lock is taken to start
  // it; where the test hook of capacity is set, to ask it.
  int64_t room = -1;
  int error = 0;
  int64_t until = std::numeric_limits<int64_t>::max();
  const bool isRefused = refused();
  if (fd_ >= 0 && mover_.joinable() && capacity_ == std::numeric_limits<int64_t>::max() && (isRefused || atShare())) {
    try {
      room = std::max<int64_t>(2 * budget() - inMemory(), 0);
    } catch (const std::exception&) {
      // The room of the system not read yet, and no memory to read it: asked under the lock.
    }
    error = isRefused ? refusalError_ : ENOMEM;
    if (!atShare()) until = refusedAt_ + refusalMilliseconds;
  }
  publishedVersion_.fetch_add(1);  // odd: being written
  publishedRoom_.store(room);
  publishedError_.store(error);
  publishedUntil_.store(until);
  publishedVersion_.fetch_add(1);
}

int BlockStore::Core::refusalWithoutLock(int64_t bytes) const {
  const uint64_t version = publishedVersion_.load();
  const int64_t room = publishedRoom_.load();
  const int error = publishedError_.load();
  const int64_t until = publishedUntil_.load();
  if (version % 2 != 0 || publishedVersion_.load() != version) return 0;  // being written: asked under the lock
  return room >= 0 && bytes > room && store::steadyMilliseconds() < until ? error : 0;
}

// ---- Address space ----

int BlockStore::Core::addExtent(int64_t bytes, int64_t most) {
  const auto index = std::find_if(extents_.begin(), extents_.end(), [](const Extent& extent) { return extent.bytes == 0; });
  if (index == extents_.end()) return ENOMEM;
  const int64_t i = index - extents_.begin();
  int refusal = ENOMEM;
  int64_t first = extentStride;
  while (first > most && first > bytes) first = std::max(first / extentFallback, bytes);
  for (int64_t size = first;; size = std::max(size / extentFallback, bytes)) {
    void* address = mapAnonymous(nullptr, size);
    if (address != MAP_FAILED) {
      bases_[i] = static_cast<char*>(address);
      index->bytes = size;
      free_.insert(i * extentStride, size);
      mappings_.addExtent(i * extentStride, size);
      return 0;
    }
    refusal = errno;
    if (size == bytes) return refusal;
  }
}

void BlockStore::Core::useExtent(int64_t offset) { ++extents_[static_cast<size_t>(offset / extentStride)].users; }

void BlockStore::Core::leaveExtent(int64_t offset) {
  const int64_t i = offset / extentStride;
  Extent& extent = extents_[static_cast<size_t>(i)];
  if (--extent.users > 0) return;
  // Nothing is left in it: its address space is free, or released and still mapping the file.
  const int64_t start = i * extentStride;
  free_.eraseWithin(start, extent.bytes);
  stranded_.remove(start, extent.bytes);
  mappings_.removeExtent(start, extent.bytes);
  QUAR_MAPPING_BEGIN();
  ::munmap(bases_[i], static_cast<size_t>(extent.bytes));
  QUAR_MAPPING_END();
  bases_[i] = nullptr;
  extent.bytes = 0;
}

bool BlockStore::Core::atExtentEdge(int64_t edge, int64_t inside) const {
  const int64_t start = inside / extentStride * extentStride;
  return edge == start || edge == start + extents_[static_cast<size_t>(inside / extentStride)].bytes;
}

char* BlockStore::Core::address(int64_t offset) const { return bases_[offset / extentStride] + offset % extentStride; }

// ---- State and budget ----

int64_t BlockStore::Core::inMemory() const {
  return bytesIn(RangeState::writing) + bytesIn(RangeState::sealed) + bytesIn(RangeState::moving);
}

void BlockStore::Core::order(Slot& slot) {
  slot.ordered = slot.lastUse.load(std::memory_order_relaxed);
  byUse_.emplace(slot.ordered, &slot);
}

void BlockStore::Core::setState(Slot& slot, RangeState state) {
  const RangeState was = slot.state.load(std::memory_order_relaxed);
  const std::pair<uint64_t, Slot*> ordered{slot.ordered, &slot};
  if (state == RangeState::sealed) order(slot);  // first: nothing changes when it throws
  if (was == RangeState::sealed) byUse_.erase(ordered);
  bytesIn_[static_cast<size_t>(was)] -= slot.bytes;
  bytesIn_[static_cast<size_t>(state)] += slot.bytes;
  slot.state.store(state, std::memory_order_relaxed);
}

int64_t BlockStore::Core::budget() const {
  if (budget_) return *budget_;
  return MemoryBudget::configured().now(inMemory());
}

bool BlockStore::Core::refused() const { return refusedAt_ >= 0 && store::steadyMilliseconds() - refusedAt_ < refusalMilliseconds; }

bool BlockStore::Core::atShare() const { return mappingCount() + 2 > mappingShare_ - spareMappings; }

// ---- Making, sealing and releasing ranges ----

BlockStore::Slot* BlockStore::Core::allocate(int64_t bytes, bool refusable) {
  bytes = roundUp(bytes, pageBytes());
  if (refusable) MemoryBudget::refreshLimits();  // before the lock: waitForRoom() asks for the budget
  int refusal = refusable ? refusalWithoutLock(bytes) : 0;
  Slot* made = refusal == 0 ? allocateLocked(bytes, refusable, refusal) : nullptr;
  // The refusal is made once the lock is let go: its words may read the system's limits.
  if (refusal == addressSpaceFull) throw QuarError::outOfAddressSpace(folder_);
  if (refusal != 0) throw QuarError::outOfSpace(folder_, refusal);
  return made;
}

BlockStore::Slot* BlockStore::Core::allocateLocked(int64_t bytes, bool refusable, int& refusal) {
  CallerLock lock(*this);
  if (bytes > capacity_ - inUse_) {
    refusal = ENOSPC;
    return nullptr;
  }
  // What its release will need, made now: a release neither allocates nor fails.
  reserveNodes(slots_.size() + 1);
  if (const size_t most = slots_.size() + released_.size() + 1; released_.capacity() < most)
    released_.reserve(std::max(most, 2 * released_.capacity()));
  if (refusable && (refusal = waitForRoom(bytes)) != 0) return nullptr;
  std::optional<int64_t> offset = free_.take(bytes, placeAt_);
  if (!offset) {
    // Under an address-space limit a refusable range leaves the rest of the program its room:
    // refused rather than taken from the heap.
    const std::optional<int64_t> room = extentRoom();
    if (refusable && room && *room < bytes) {
      refusal = addressSpaceFull;
      return nullptr;
    }
    if (addExtent(bytes, room.value_or(extentStride)) != 0) return nullptr;
    offset = free_.take(bytes, placeAt_);
  }
  placeAt_ = *offset + bytes;
  auto slot = std::make_unique<Slot>(*offset, bytes);
  Slot* made = slot.get();
  slots_.emplace(*offset, std::move(slot));
  useExtent(*offset);
  inUse_ += bytes;
  bytesIn_[static_cast<size_t>(RangeState::writing)] += bytes;
  return made;
}

int BlockStore::Core::waitForRoom(int64_t bytes) {
  bool writersStalled = false;
  for (;;) {
    const int64_t limit = budget();
    const int64_t held = inMemory();
    if (held + bytes <= limit + limit / 8) return 0;
    // Where the disk cannot take ranges, memory holds them up to twice the budget.
    const bool isRefused = refused();
    const bool full = isRefused || atShare();
    const bool mover = startMover();
    // Past twice the budget, where nothing more will move once the ranges moving now are on the
    // disk, a refusable range is refused at once rather than after them.
    if (!mover || full) {
      if (held + bytes <= 2 * limit) return 0;
      return fd_ < 0 ? fileError_ : !mover ? moverError_ : isRefused ? refusalError_ : ENOMEM;
    }
    // Nothing can move yet: what is in memory is still being written. Its writers finish it,
    // unless they wait here too (a writer may hold one range while it asks for the next).
    const bool onlyWriters = bytesIn(RangeState::sealed) == 0 && bytesIn(RangeState::moving) == 0;
    if (onlyWriters && (bytesIn(RangeState::writing) == 0 || writersStalled)) return 0;
    waiting_ += bytes;
    wakeMover();
    const uint64_t progress = progress_;
    waitForProgress(onlyWriters ? writerPatience : std::chrono::milliseconds(1000));
    waiting_ -= bytes;
    writersStalled = onlyWriters && progress_ == progress;
  }
}

void BlockStore::Core::madeProgress() {
  ++progress_;
  roomNews_ = true;
}

void BlockStore::Core::tellProgress() const {
  publishRefusal();
  if (std::exchange(roomNews_, false) && roomWaiters_ > 0) roomChanged_.notify_all();
}

void BlockStore::Core::waitForProgress(std::optional<std::chrono::milliseconds> patience) {
  tellProgress();
  ++roomWaiters_;
  CallerRelock relock{*this};
  if (patience) roomChanged_.wait_for(relock, *patience);
  else roomChanged_.wait(relock);
  --roomWaiters_;
}

void BlockStore::Core::seal(Slot& slot) {
  MemoryBudget::refreshLimits();
  CallerLock lock(*this);
  slot.lastUse.store(nextUse(), std::memory_order_relaxed);
  setState(slot, RangeState::sealed);
  // The thread starts with the first sealed range (or again, where it could not start before): it
  // also watches for the system running short.
  if (startMover() && inMemory() > budget()) wakeMover();
  madeProgress();
}

void BlockStore::Core::release(Slot& slot) {
  CallerLock lock(*this);
  const store::NodePool::Spending reserved(nodes_);
  inUse_ -= slot.bytes;
  // The mover gives it back once done with it.
  if (slot.state.load(std::memory_order_relaxed) == RangeState::moving) {
    slot.released = true;
    return;
  }
  releaseSlot(slot);
}

void BlockStore::Core::releaseSlot(Slot& slot) {
  const int64_t offset = slot.offset;
  const int64_t bytes = slot.bytes;
  const RangeState state = slot.state.load(std::memory_order_relaxed);
  bytesIn_[static_cast<size_t>(state)] -= bytes;
  if (state == RangeState::sealed) byUse_.erase({slot.ordered, &slot});
  slots_.erase(offset);
  if (state == RangeState::onDisk) {
    // Its memory went when it moved; its disk space goes back on the background thread, which
    // punches out neighbours together (on a busy disk a punch waits for the writes it drops).
    released_.emplace_back(offset, bytes);
    releasedBytes_ += bytes;
    wakeMover();
    return;
  }
  // No one else sees the range until it is free again. Its memory goes back: with fresh memory
  // mapped over the free space it joins where that leaves fewer mappings (the memory of several
  // calls becomes one), else by dropping its pages.
  const auto [start, length] = withFreeAround(offset, bytes);
  const bool remap = mappings_.costToMapMemory(start, length) < 0;
  if (remap) free_.eraseWithin(start, length);
  unlock();
  const bool remapped = remap && mapMemory(start, length);
  if (!remapped) ::madvise(address(offset), static_cast<size_t>(bytes), MADV_DONTNEED);
  lockAgain();
  if (remapped) {
    mappings_.mapMemory(start, length);
    free_.insert(start, length);
  } else {
    // The free space beside it, taken out for nothing, goes back with it.
    if (remap) free_.insert(start, length);
    else free_.insert(offset, bytes);
  }
  leaveExtent(offset);
  askToPunchLeftovers();
  madeProgress();
}

std::pair<int64_t, int64_t> BlockStore::Core::withFreeAround(int64_t offset, int64_t bytes) const {
  int64_t start = offset;
  int64_t end = offset + bytes;
  if (const auto before = free_.endingAt(offset)) start = before->first;
  if (const auto after = free_.startingAt(end)) end += after->second;
  return {start, end - start};
}

// ---- The background thread ----

void BlockStore::Core::reserveNodes(size_t ranges) {
  nodes_.reserve(nodesForRelease + nodesForMover + nodesPerRange * ranges);
}

bool BlockStore::Core::startMover() {
  if (fd_ < 0) return false;
  if (mover_.joinable()) return true;
  int error = 0;
  try {
    mover_ = std::thread(&Core::runMover, this);
  } catch (const std::system_error& failure) {
    error = failure.code().value();
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  }
  moverError_ = error;
  return error == 0;
}

void BlockStore::Core::wakeMover() {
  if (mover_.joinable()) moverWake_.notify_one();
}

void BlockStore::Core::runMover() {
  onStoreThread = true;
  MutexLock lock(mutex_);
  while (!stopping_) {
    bool worked = false;
    bool failed = false;
    try {
      worked = moverStep();
    } catch (const std::exception&) {
      failed = true;
    }
    if (failed) {
      // No memory for the step: everything is as it was before it, and memory holds new ranges
      // up to twice the budget until the thread has tried again.
      refusedAt_ = store::steadyMilliseconds();
      refusalError_ = ENOMEM;
      madeProgress();
    }
    if (worked) continue;
    // Once a second at least, the budget is looked at again, the room read again first: the
    // system may run short meanwhile.
    tellProgress();
    moverWake_.wait_for(mutex_, std::chrono::seconds(1));
    unlock();
    try {
      MemoryBudget::refreshLimits();
    } catch (const std::exception&) {
      // Read again next time.
    }
    lockAgain();
  }
}

bool BlockStore::Core::moverStep() {
  // The nodes a step may take, made first: a failure leaves everything as it was.
  reserveNodes(slots_.size());
  const store::NodePool::Spending reserved(nodes_);
  if (!released_.empty() || strandedMayGo()) {
    giveBack();
    return true;
  }
  if (leftoversAsked_) {
    punchLeftovers();
    madeProgress();
    return true;
  }
  // Down to an eighth under the budget, so that it does not start again at the next block, with
  // room for the ranges that wait.
  const int64_t limit = budget();
  const int64_t wanted = inMemory() + waiting_;
  if (wanted <= limit || refused()) return false;
  const Pick picked = pick(std::min(batchBytes, wanted - (limit - limit / 8)));
  if (!picked.batch.empty()) {
    moveBatch(picked.batch);
    return true;
  }
  if (picked.more) {
    // It looks on, letting others in between.
    unlock();
    lockAgain();
    return true;
  }
  if (picked.stuck) {
    // Nothing may move: as where the disk refuses, memory holds new ranges up to twice the budget.
    refusedAt_ = store::steadyMilliseconds();
    refusalError_ = ENOMEM;
    madeProgress();
  }
  return false;
}

BlockStore::Core::Pick BlockStore::Core::pick(int64_t bytes) {
  Pick picked;
  std::exception_ptr failure;
  try {
    pickInto(picked, bytes);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // No memory to look on: the ranges marked go back to the order, from the nodes in stock.
    for (Slot* slot : picked.batch) setState(*slot, RangeState::sealed);
    std::rethrow_exception(failure);
  }
  return picked;
}

void BlockStore::Core::pickInto(Pick& picked, int64_t bytes) {
  // The looks go on through the use order from where the last call stopped; ranges passed over
  // (held, or not to be moved now) are looked at again once the look reaches the end.
  const int64_t now = store::steadyMilliseconds();
  int64_t mappings = mappingCount();  // as they will be once the ranges picked moved
  int64_t total = 0;
  int looks = 0;
  auto it = byUse_.lower_bound(lookFrom_);
  while (bytes < 0 || total < bytes) {
    if (it == byUse_.end()) {
      const bool again = movedThisLook_ && !byUse_.empty();
      picked.stuck = !movedThisLook_ && !byUse_.empty();
      lookFrom_ = {0, nullptr};
      movedThisLook_ = false;
      if (!again) return;
      it = byUse_.begin();
    }
    if (looks >= pickLooks) {
      picked.more = true;
      break;
    }
    ++looks;
    const std::pair<uint64_t, Slot*> at = *it;
    Slot& slot = *at.second;
    if (const uint64_t use = slot.lastUse.load(std::memory_order_relaxed); use != at.first) {
      // Read since it was put in order: in order anew, among the newest.
      auto node = byUse_.extract(it);
      node.value().first = slot.ordered = use;
      byUse_.insert(std::move(node));
      it = byUse_.lower_bound(at);
      continue;
    }
    const std::optional<std::vector<Slot*>> group = movableWith(slot, now, mappings, looks);
    if (!group) {
      // Out of looks: this range first in the next call.
      picked.more = true;
      break;
    }
    if (group->empty()) {
      ++it;
      continue;
    }
    picked.batch.reserve(picked.batch.size() + group->size());  // nothing throws once ranges are marked
    for (Slot* member : *group) {
      setState(*member, RangeState::moving);
      total += member->bytes;
      picked.batch.push_back(member);
    }
    movedThisLook_ = true;
    it = byUse_.lower_bound(at);
  }
  // Stamps are unique: the next call goes on at the range it stopped at.
  lookFrom_ = it != byUse_.end() ? *it : std::pair<uint64_t, Slot*>{byUse_.empty() ? 0 : byUse_.rbegin()->first + 1, nullptr};
}

std::optional<std::vector<BlockStore::Slot*>> BlockStore::Core::movableWith(Slot& slot, int64_t now, int64_t& mappings,
                                                                           int& looks) {
  const auto movable = [&](const Slot& candidate) {
    return candidate.state.load(std::memory_order_relaxed) == RangeState::sealed &&
           candidate.heldUntil.load(std::memory_order_relaxed) <= now;
  };
  if (!movable(slot)) return std::vector<Slot*>{};
  const auto edge = [](SlotPosition at, bool before) { return before ? at->first : at->first + at->second->bytes; };
  const auto moving = [](const std::optional<SlotPosition>& range) {
    return range && (*range)->second->state.load(std::memory_order_relaxed) == RangeState::moving;
  };
  const SlotPosition here = slots_.find(slot.offset);
  const int cost = mappings_.costToMapFileBeside(slot.offset, slot.bytes, moving(rangeBeside(here, true)),
                                                 moving(rangeBeside(here, false)));
  if (cost <= 0 || mappings + cost <= mappingShare_ / 2) {
    mappings += cost;
    return std::vector<Slot*>{&slot};
  }
  // Past half the share, it joins the nearest run of the file within reach, with the neighbours
  // between, the one beside the run first (both sides are looked along in step); it starts a
  // new run only where none is within reach, and not past the share.
  SlotPosition at[2] = {here, here};  // the last range taken on each side: before, after
  bool open[2] = {true, true};
  std::vector<Slot*> taken[2];
  for (int step = 0; (open[0] || open[1]); ++step) {
    for (int side = 0; side < 2; ++side) {
      const bool before = side == 0;
      if (!open[side] || atExtentEdge(edge(at[side], before), slot.offset)) {
        open[side] = false;
        continue;
      }
      if (fileBeside(at[side], before)) {
        std::vector<Slot*> group(taken[side].rbegin(), taken[side].rend());
        group.push_back(&slot);
        return group;
      }
      const auto next = rangeBeside(at[side], before);
      if (!next || 2 * step >= neighbourReach || !movable(*(*next)->second)) {
        open[side] = false;
        continue;
      }
      if (looks >= pickLooks) return std::nullopt;
      ++looks;
      taken[side].push_back((*next)->second.get());
      at[side] = *next;
    }
  }
  if (mappings + cost > mappingShare_ - spareMappings) return std::vector<Slot*>{};
  mappings += cost;
  return std::vector<Slot*>{&slot};
}

std::optional<BlockStore::Core::SlotPosition> BlockStore::Core::rangeBeside(SlotPosition at, bool before) {
  if (before ? at == slots_.begin() : std::next(at) == slots_.end()) return std::nullopt;
  const SlotPosition next = before ? std::prev(at) : std::next(at);
  const bool touches = before ? next->first + next->second->bytes == at->first
                              : next->first == at->first + at->second->bytes;
  if (!touches) return std::nullopt;
  return next;
}

bool BlockStore::Core::fileBeside(SlotPosition at, bool before) {
  if (const auto next = rangeBeside(at, before)) {
    const RangeState state = (*next)->second->state.load(std::memory_order_relaxed);
    return state == RangeState::onDisk || state == RangeState::moving;
  }
  return mappings_.mapsFile(before ? at->first - 1 : at->first + at->second->bytes);
}

bool BlockStore::Core::moveBatch(const std::vector<Slot*>& batch) {
  // Once the disk refused one, the rest stay in memory without asking it again.
  bool moved = true;
  for (Slot* slot : batch) moved = moveRange(*slot, moved) && moved;
  return moved;
}

bool BlockStore::Core::moveRange(Slot& slot, bool write) {
  int error = 0;
  bool moved = false;
  int64_t leftOnDisk = 0;  // bytes a refused write left in the file
  // A range the ranges before it in the batch failed to join up with may cost more mappings
  // than picked for: past the share it stays.
  const int cost = mappings_.costToMapFile(slot.offset, slot.bytes);
  const bool fits = cost <= 0 || mappingCount() + cost <= mappingShare_;
  if (write && !slot.released && fits) {
    // Counted before the file is mapped, while the lock is not held.
    const int64_t pending = std::max(cost, 0);
    unmappedYet_ += pending;
    unlock();
    error = writeOut(slot, leftOnDisk);
    if (error == 0) {
      // Every reader keeps its pointer: the file's copy replaces the memory in one call.
      QUAR_MAPPING_BEGIN();
      moved = ::mmap(address(slot.offset), static_cast<size_t>(slot.bytes), PROT_READ, MAP_SHARED | MAP_FIXED, fd_,
                     slot.offset) != MAP_FAILED;
      QUAR_MAPPING_END();
      if (!moved) {
        error = errno;
        if (punch(slot.offset, slot.bytes) != 0) leftOnDisk = slot.bytes;
      }
    }
    lockAgain();
    unmappedYet_ -= pending;
  } else if (write && !fits) {
    error = ENOMEM;
  }
  if (leftOnDisk > 0) leftovers_.add(slot.offset, leftOnDisk);
  if (moved) {
    leftovers_.remove(slot.offset, slot.bytes);
    mappings_.mapFile(slot.offset, slot.bytes);
    setState(slot, RangeState::onDisk);
    refusedAt_ = -1;
  } else {
    setState(slot, RangeState::sealed);
    if (error != 0) {
      refusedAt_ = store::steadyMilliseconds();
      refusalError_ = error;
    }
  }
  if (slot.released) releaseSlot(slot);
  madeProgress();
  return error == 0;
}

int BlockStore::Core::writeOut(const Slot& slot, int64_t& leftOnDisk) {
  const char* data = address(slot.offset);
  int64_t written = 0;
  while (written < slot.bytes) {
    const auto bytes = static_cast<size_t>(slot.bytes - written);
    const int64_t offset = slot.offset + written;
    const ssize_t result = calls_.pwrite ? calls_.pwrite(fd_, data + written, bytes, offset)
                                         : ::pwrite(fd_, data + written, bytes, offset);
    if (result > 0) {
      written += result;
      continue;
    }
    if (result < 0 && errno == EINTR) continue;
    const int error = result < 0 ? errno : ENOSPC;  // a write of nothing: no room
    // What a refused write kept goes back, so that the disk's free space is as it was.
    if (written > 0 && punch(slot.offset, slot.bytes) != 0) leftOnDisk = roundUp(written, pageBytes());
    return error;
  }
  return 0;
}

// ---- Giving released space back ----

void BlockStore::Core::giveBack() {
  struct Remap {
    std::pair<int64_t, int64_t> stranded, mapped;
  };
  // Its lists, made before anything changes (each holds pickLooks at most).
  std::vector<std::pair<int64_t, int64_t>> given, spans, candidates;
  std::vector<Remap> remaps;
  given.reserve(pickLooks);
  spans.reserve(pickLooks);
  candidates.reserve(pickLooks);
  remaps.reserve(pickLooks);
  std::vector<char> reusable(pickLooks), punched(pickLooks);
  // A batch of the ranges released last, in file order, neighbours inside an extent joined. Their
  // bytes count as held, and their extents in use, until given back.
  for (int64_t taken = 0; !released_.empty() && given.size() < size_t{pickLooks} && taken < batchBytes * 2; released_.pop_back()) {
    given.push_back(released_.back());
    taken += given.back().second;
  }
  std::sort(given.begin(), given.end());
  for (const auto& [offset, bytes] : given) {
    if (!spans.empty() && spans.back().first + spans.back().second == offset && offset % extentStride != 0)
      spans.back().second += bytes;
    else
      spans.emplace_back(offset, bytes);
  }
  // Memory goes over the address space of the batch, joined with released space beside it that
  // still maps the file, and over all such space when there is room for it, unless that would
  // take the mappings past the share. Free memory beside it is mapped anew with it where that
  // leaves fewer mappings.
  for (const auto& [offset, bytes] : spans) stranded_.add(offset, bytes);
  if (strandedMayGo()) {
    stranded_.first(pickLooks, candidates);
  } else {
    for (const auto& [offset, bytes] : spans)
      if (const auto joined = stranded_.at(offset); candidates.empty() || candidates.back() != *joined)
        candidates.push_back(*joined);
  }
  int64_t mappings = mappingCount();
  int64_t pending = 0;  // what the remaps add, counted before they are made
  for (const auto& [offset, bytes] : candidates) {
    std::pair<int64_t, int64_t> widened = withFreeAround(offset, bytes);
    int cost = mappings_.costToMapMemory(widened.first, widened.second);
    if (const int alone = mappings_.costToMapMemory(offset, bytes); alone <= cost) {
      widened = {offset, bytes};
      cost = alone;
    }
    if (cost > 0 && mappings + cost > mappingShare_ - spareMappings) continue;
    mappings += cost;
    pending += std::max(cost, 0);
    free_.eraseWithin(widened.first, widened.second);
    useExtent(offset);
    remaps.push_back({{offset, bytes}, widened});
  }
  unmappedYet_ += pending;
  unlock();
  for (size_t i = 0; i < remaps.size(); ++i) reusable[i] = mapMemory(remaps[i].mapped.first, remaps[i].mapped.second);
  for (size_t i = 0; i < spans.size(); ++i) punched[i] = punch(spans[i].first, spans[i].second) == 0;
  lockAgain();
  unmappedYet_ -= pending;
  for (const auto& [offset, bytes] : given) releasedBytes_ -= bytes;
  for (size_t i = 0; i < spans.size(); ++i) {
    const auto [offset, bytes] = spans[i];
    if (punched[i]) {
      refusedAt_ = -1;  // the disk has room again
      leftovers_.remove(offset, bytes);
    } else {
      leftovers_.add(offset, bytes);
    }
  }
  for (size_t i = 0; i < remaps.size(); ++i) {
    const auto [stranded, mapped] = remaps[i];
    stranded_.remove(stranded.first, stranded.second);
    if (reusable[i]) {
      mappings_.mapMemory(mapped.first, mapped.second);
      free_.insert(mapped.first, mapped.second);
    } else {
      // A span the kernel would not map memory over again stays the file's, unused until its
      // extent is given back; the free memory beside it stays free.
      if (mapped.first < stranded.first) free_.insert(mapped.first, stranded.first - mapped.first);
      const int64_t end = stranded.first + stranded.second;
      if (mapped.first + mapped.second > end) free_.insert(end, mapped.first + mapped.second - end);
    }
  }
  for (const Remap& remap : remaps) leaveExtent(remap.stranded.first);
  for (const auto& [offset, bytes] : given) leaveExtent(offset);
  askToPunchLeftovers();
  madeProgress();
}

bool BlockStore::Core::strandedMayGo() const {
  return !stranded_.empty() && mappingCount() + 2 <= mappingShare_ - spareMappings;
}

void BlockStore::Core::askToPunchLeftovers() {
  if (inUse_ > 0 || releasedBytes_ > 0 || leftovers_.total() == 0) return;
  leftoversAsked_ = true;
  wakeMover();
}

void BlockStore::Core::punchLeftovers() {
  if (inUse_ == 0 && releasedBytes_ == 0) {
    const std::vector<std::pair<int64_t, int64_t>> spans = leftovers_.all();
    std::vector<char> punched(spans.size());
    unlock();
    for (size_t i = 0; i < spans.size(); ++i) punched[i] = punch(spans[i].first, spans[i].second) == 0;
    lockAgain();
    for (size_t i = 0; i < spans.size(); ++i)
      if (punched[i]) leftovers_.remove(spans[i].first, spans[i].second);
  }
  // Only now: settle() waits for it.
  leftoversAsked_ = false;
}

bool BlockStore::Core::mapMemory(int64_t offset, int64_t bytes) const {
  return mapAnonymous(address(offset), bytes) != MAP_FAILED;
}

int BlockStore::Core::punch(int64_t offset, int64_t bytes) const {
  for (;;) {
    const int result = calls_.punch
                           ? calls_.punch(fd_, offset, bytes)
                           : ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, bytes);
    if (result == 0 || errno != EINTR) return result;
  }
}

// ---- Figures and test hooks ----

bool BlockStore::Core::moveAllToDisk() {
  CallerLock lock(*this);
  if (fd_ < 0) return false;
  for (;;) {
    const Pick picked = pick(-1);
    if (!picked.batch.empty()) {
      if (!moveBatch(picked.batch)) return false;
    } else if (picked.stuck) {
      return false;
    } else if (!picked.more) {
      if (bytesIn(RangeState::moving) == 0) return true;
      waitForProgress(std::nullopt);
    }
  }
}

void BlockStore::Core::setCapacity(int64_t bytes) {
  CallerLock lock(*this);
  capacity_ = bytes;
}

void BlockStore::Core::setBudget(std::optional<int64_t> bytes) {
  CallerLock lock(*this);
  budget_ = bytes;
  if (startMover()) wakeMover();
}

void BlockStore::Core::setMappingShare(int64_t mappings) {
  CallerLock lock(*this);
  mappingShare_ = mappings;
}

void BlockStore::Core::settle() {
  CallerLock lock(*this);
  const bool mover = startMover();
  wakeMover();
  for (;;) {
    const bool canMove = mover && bytesIn(RangeState::sealed) > 0 && !refused();
    const bool givingBack = (releasedBytes_ > 0 || leftoversAsked_) && mover;
    if (bytesIn(RangeState::moving) == 0 && !givingBack && (!canMove || inMemory() <= budget())) return;
    waitForProgress(std::nullopt);
  }
}

int64_t BlockStore::Core::bytesInUse() const {
  CallerLock lock(*this);
  return inUse_;
}

int64_t BlockStore::Core::bytesInMemory() const {
  CallerLock lock(*this);
  return inMemory();
}

int64_t BlockStore::Core::bytesHeld() const {
  CallerLock lock(*this);
  return bytesIn(RangeState::onDisk) + leftovers_.total() + releasedBytes_;
}

int64_t BlockStore::Core::budgetBytes() const {
  CallerLock lock(*this);
  return budget();
}

int64_t BlockStore::Core::mappings() const {
  CallerLock lock(*this);
  return mappingCount();
}

int64_t BlockStore::Core::mappingShare() const {
  CallerLock lock(*this);
  return mappingShare_;
}

int64_t BlockStore::Core::kernelMappings() const {
  std::vector<std::pair<uintptr_t, uintptr_t>> spans;
  {
    CallerLock lock(*this);
    for (int64_t i = 0; i < maxExtents; ++i) {
      if (!bases_[i]) continue;
      const auto base = reinterpret_cast<uintptr_t>(bases_[i]);
      spans.emplace_back(base, base + static_cast<uintptr_t>(extents_[static_cast<size_t>(i)].bytes));
    }
  }
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) return -1;
  int64_t count = 0;
  for (unsigned long start = 0, end = 0; std::fscanf(maps, "%lx-%lx%*[^\n]", &start, &end) == 2;)
    for (const auto& [base, limit] : spans) count += start < limit && end > base;
  std::fclose(maps);
  return count;
}

} // namespace quar
