#include "core/BlockStore.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/MemoryLimit.h"
#include "base/Precondition.h"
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

struct BlockStore::Slot {
  Slot(int64_t offset, int64_t bytes) : offset(offset), bytes(bytes) {}

  const int64_t offset;
  const int64_t bytes;
  std::atomic<State> state{State::writing};  // set under the store's lock (setState)
  bool released = false;                      // released while moving; under the store's lock
  std::atomic<uint64_t> lastUse{0};           // the clock's stamp at its seal or last read
  std::atomic<int64_t> heldUntil{0};          // steady clock ms until which it stays in memory
  uint64_t ordered = 0;                       // its stamp in the use order; under the store's lock
};

namespace {

// Address space is reserved in steps of this many bytes, up to maxExtents of them (4 TiB); a
// range never spans two. A range's offset in the file is its offset in the store's address space.
constexpr int64_t extentBytes = int64_t{1} << 30;
constexpr int64_t maxExtents = 4096;
// What a hold keeps a range in memory for.
constexpr int64_t holdMilliseconds = 1000;
// pick() looks at this many ranges at most per call, so that the lock is held briefly.
constexpr int pickLooks = 256;
// How far past half its share of mappings a range looks for a run of the file to join.
constexpr int neighbourLooks = 256;
// The mappings kept spare below the share, for what moves while the lock is not held.
constexpr int64_t spareMappings = 16;
// The background thread moves at most this much between looks at the budget.
constexpr int64_t batchBytes = int64_t{32} << 20;
// After the disk refused a write, it is asked again once it was given space back, or after this.
constexpr int64_t refusalMilliseconds = 5000;
// How long a new range waits for ranges being written when nothing else can make room.
constexpr std::chrono::milliseconds writerPatience{100};

int64_t roundUp(int64_t value, int64_t unit) { return (value + unit - 1) / unit * unit; }

int64_t pageBytes() {
  static const int64_t bytes = ::sysconf(_SC_PAGESIZE);
  return bytes;
}

int64_t milliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Maps anonymous memory at `address` (anywhere when null), backed only once written, in pages of
// 4 KiB: after a pause, eight decoding threads fill fresh huge pages at half the speed (the
// kernel zeroes and compacts for each), and moving or releasing a block would split them again.
// MAP_FAILED on failure.
void* mapAnonymous(void* address, int64_t bytes) {
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | (address ? MAP_FIXED : 0);
  void* mapped = ::mmap(address, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE, flags, -1, 0);
  if (mapped != MAP_FAILED) ::madvise(mapped, static_cast<size_t>(bytes), MADV_NOHUGEPAGE);
  return mapped;
}

// An unnamed file for reading and writing in `folder`: O_TMPFILE where the file system has it,
// else a new file unlinked at once. -1 with errno set on failure.
int openUnnamedFile(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string path = folder + "/blocks-XXXXXX";
  fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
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

// Whether the file system of `fd` maps files into memory (some FUSE and network ones do not).
bool mapsFiles(int fd) {
  void* probe = ::mmap(nullptr, static_cast<size_t>(pageBytes()), PROT_READ, MAP_SHARED, fd, 0);
  if (probe == MAP_FAILED) return false;
  ::munmap(probe, static_cast<size_t>(pageBytes()));
  return true;
}

std::mutex& currentMutex() {
  static std::mutex mutex;
  return mutex;
}

struct Current {
  bool opened = false;
  std::shared_ptr<BlockStore> store;
};

Current& currentStore() {
  static Current current;
  return current;
}

} // namespace

void BlockStore::FreeRanges::insert(int64_t offset, int64_t bytes) {
  // Join the free neighbours inside the same extent.
  auto next = byOffset_.lower_bound(offset);
  if (next != byOffset_.end() && next->first == offset + bytes && (offset + bytes) % extentBytes != 0) {
    bytes += next->second;
    erase(next);
  }
  if (auto it = byOffset_.lower_bound(offset); it != byOffset_.begin()) {
    auto previous = std::prev(it);
    if (previous->first + previous->second == offset && offset % extentBytes != 0) {
      offset = previous->first;
      bytes += previous->second;
      erase(previous);
    }
  }
  byOffset_.emplace(offset, bytes);
  bySize_.emplace(bytes, offset);
}

void BlockStore::FreeRanges::erase(std::map<int64_t, int64_t>::iterator it) {
  bySize_.erase({it->second, it->first});
  byOffset_.erase(it);
}

std::optional<int64_t> BlockStore::FreeRanges::take(int64_t bytes, int64_t preferred) {
  if (const auto after = byOffset_.find(preferred); after != byOffset_.end() && after->second >= bytes)
    return takeFrom(after, bytes);
  const auto fit = bySize_.lower_bound({bytes, 0});
  if (fit == bySize_.end()) return std::nullopt;
  return takeFrom(byOffset_.find(fit->second), bytes);
}

int64_t BlockStore::FreeRanges::takeFrom(std::map<int64_t, int64_t>::iterator it, int64_t bytes) {
  const auto [offset, length] = *it;
  erase(it);
  if (length > bytes) insert(offset + bytes, length - bytes);
  return offset;
}

void BlockStore::Spans::add(int64_t offset, int64_t bytes) {
  remove(offset, bytes);
  total_ += bytes;
  // Join the neighbours inside the same extent.
  if (offset % extentBytes != 0) {
    if (auto it = byOffset_.lower_bound(offset); it != byOffset_.begin()) {
      const auto previous = std::prev(it);
      if (previous->first + previous->second == offset) {
        offset = previous->first;
        bytes += previous->second;
        byOffset_.erase(previous);
      }
    }
  }
  if ((offset + bytes) % extentBytes != 0) {
    if (const auto next = byOffset_.find(offset + bytes); next != byOffset_.end()) {
      bytes += next->second;
      byOffset_.erase(next);
    }
  }
  byOffset_.emplace(offset, bytes);
}

void BlockStore::Spans::remove(int64_t offset, int64_t bytes) {
  const int64_t end = offset + bytes;
  auto it = byOffset_.lower_bound(offset);
  if (it != byOffset_.begin() && std::prev(it)->first + std::prev(it)->second > offset) --it;
  while (it != byOffset_.end() && it->first < end) {
    const auto [start, length] = *it;
    it = byOffset_.erase(it);
    total_ -= length;
    if (start < offset) {
      byOffset_.emplace(start, offset - start);
      total_ += offset - start;
    }
    if (start + length > end) {
      byOffset_.emplace(end, start + length - end);
      total_ += start + length - end;
    }
  }
}

std::optional<std::pair<int64_t, int64_t>> BlockStore::Spans::at(int64_t offset) const {
  auto it = byOffset_.upper_bound(offset);
  if (it == byOffset_.begin()) return std::nullopt;
  --it;
  if (offset >= it->first + it->second) return std::nullopt;
  return *it;
}

std::vector<std::pair<int64_t, int64_t>> BlockStore::Spans::all() const {
  return {byOffset_.begin(), byOffset_.end()};
}

// A run starting or ending at an edge of an extent leaves no mapping of memory on that side: an
// edge counts neither way.
int BlockStore::FileRuns::costToMapFile(int64_t offset, int64_t bytes) const {
  const auto side = [&](int64_t edge, int64_t neighbour) {
    if (edge % extentBytes == 0) return 0;
    return runs_.at(neighbour) ? -1 : 1;  // joins a run, or splits the memory around it
  };
  return side(offset, offset - 1) + side(offset + bytes, offset + bytes);
}

int BlockStore::FileRuns::costToMapMemory(int64_t offset, int64_t bytes) const {
  const auto run = runs_.at(offset);
  if (!run) return 0;
  const auto [start, length] = *run;
  const int64_t end = offset + bytes;
  const auto side = [&](bool runGoesOn, int64_t edge) {
    if (runGoesOn) return 1;  // the run is split
    return edge % extentBytes == 0 ? 0 : -1;  // the memory joins the memory beside it
  };
  return side(start < offset, offset) + side(end < start + length, end);
}

void BlockStore::FileRuns::mapFile(int64_t offset, int64_t bytes) {
  mappings_ += costToMapFile(offset, bytes);
  runs_.add(offset, bytes);
}

void BlockStore::FileRuns::mapMemory(int64_t offset, int64_t bytes) {
  mappings_ += costToMapMemory(offset, bytes);
  runs_.remove(offset, bytes);
}

std::string BlockStore::defaultFolder() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/') return std::string(cache) + "/Quarnel";
  const char* home = std::getenv("HOME");
  return std::string(home && home[0] ? home : "/") + "/.cache/Quarnel";
}

std::shared_ptr<BlockStore> BlockStore::open(const std::string& folder, std::string* why, SystemCalls calls) {
  std::string reason;
  int fd = -1;
  int fileError = 0;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    fileError = error.value();
    reason = "cannot make the folder " + folder + ": " + error.message();
  } else if (fd = openUnnamedFile(folder); fd < 0) {
    fileError = errno;
    reason = "cannot make a file in " + folder + ": " + std::strerror(errno);
  } else if (!mapsFiles(fd)) {
    fileError = errno;
    reason = "the file system of " + folder + " cannot map files: " + std::strerror(errno);
    ::close(fd);
    fd = -1;
  }
  auto store = std::shared_ptr<BlockStore>(new BlockStore(folder, fd, fileError, std::move(calls)));
  try {
    std::lock_guard lock(store->mutex_);
    store->addExtent();
  } catch (const std::system_error& failure) {
    if (why) *why = "cannot map memory: " + failure.code().message();
    return nullptr;
  }
  if (why) *why = reason;
  return store;
}

std::shared_ptr<BlockStore> BlockStore::current() {
  std::lock_guard lock(currentMutex());
  Current& current = currentStore();
  if (!current.opened) {
    current.opened = true;
    const std::string folder = defaultFolder();
    std::string why;
    current.store = open(folder, &why);
    if (!current.store)
      std::fprintf(stderr, "Quarnel: audio is kept on the heap, the block store cannot be made (%s)\n", why.c_str());
    else if (!current.store->hasFile())
      std::fprintf(stderr, "Quarnel: audio is kept in memory only, the cache folder is unusable (%s)\n", why.c_str());
  }
  return current.store;
}

void BlockStore::replaceCurrent(std::shared_ptr<BlockStore> store) {
  std::lock_guard lock(currentMutex());
  currentStore() = {true, std::move(store)};
}

BlockStore::BlockStore(std::string folder, int fd, int fileError, SystemCalls calls)
    : folder_(std::move(folder)), fd_(fd), fileError_(fileError), calls_(std::move(calls)),
      extents_(new char*[maxExtents]()), mappingShare_(mappingShareOfLimit()) {}

BlockStore::~BlockStore() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  moverWake_.notify_all();
  if (mover_.joinable()) mover_.join();
  for (int64_t i = 0; i < extentCount_; ++i) ::munmap(extents_[i], static_cast<size_t>(extentBytes));
  if (fd_ >= 0) ::close(fd_);
}

void BlockStore::addExtent() {
  if (extentCount_ == maxExtents) throw std::system_error(ENOMEM, std::generic_category());
  QUAR_MAPPING_BEGIN();
  void* address = mapAnonymous(nullptr, extentBytes);
  QUAR_MAPPING_END();
  if (address == MAP_FAILED) throw std::system_error(errno, std::generic_category());
  extents_[extentCount_] = static_cast<char*>(address);
  free_.insert(extentCount_ * extentBytes, extentBytes);
  ++extentCount_;
  fileRuns_.addExtent();
}

char* BlockStore::address(int64_t offset) const { return extents_[offset / extentBytes] + offset % extentBytes; }

int64_t BlockStore::inMemory() const {
  return bytesIn(State::writing) + bytesIn(State::sealed) + bytesIn(State::moving);
}

void BlockStore::order(Slot& slot) {
  slot.ordered = slot.lastUse.load(std::memory_order_relaxed);
  byUse_.emplace(slot.ordered, &slot);
}

void BlockStore::setState(Slot& slot, State state) {
  const State was = slot.state.load(std::memory_order_relaxed);
  const std::pair<uint64_t, Slot*> ordered{slot.ordered, &slot};
  if (state == State::sealed) order(slot);  // first: nothing changes when it throws
  if (was == State::sealed) byUse_.erase(ordered);
  bytesIn_[static_cast<size_t>(was)] -= slot.bytes;
  bytesIn_[static_cast<size_t>(state)] += slot.bytes;
  slot.state.store(state, std::memory_order_relaxed);
}

int64_t BlockStore::budget() const {
  if (budget_) return *budget_;
  return MemoryBudget::configured().now(inMemory());
}

bool BlockStore::refused() const {
  return refusedAt_ >= 0 && milliseconds() - refusedAt_ < refusalMilliseconds;
}

BlockStore::Range BlockStore::allocate(int64_t bytes, bool refusable) {
  QUAR_PRECONDITION(bytes > 0 && bytes <= extentBytes, "Block store ranges hold 1 byte to 1 GiB");
  bytes = roundUp(bytes, pageBytes());
  std::unique_lock lock(mutex_);
  if (bytes > capacity_ - inUse_) throw QuarError::outOfSpace(folder_, ENOSPC);
  if (refusable) waitForRoom(bytes, lock);
  std::optional<int64_t> offset = free_.take(bytes, placeAt_);
  if (!offset) {
    try {
      addExtent();
    } catch (const std::system_error&) {
      return {};
    }
    offset = free_.take(bytes, placeAt_);
  }
  placeAt_ = *offset + bytes;
  auto slot = std::make_unique<Slot>(*offset, bytes);
  const Range range{reinterpret_cast<float*>(address(*offset)), bytes, slot.get()};
  slots_.emplace(*offset, std::move(slot));
  inUse_ += bytes;
  bytesIn_[static_cast<size_t>(State::writing)] += bytes;
  return range;
}

void BlockStore::waitForRoom(int64_t bytes, std::unique_lock<std::mutex>& lock) {
  bool writersStalled = false;
  for (;;) {
    const int64_t limit = budget();
    const int64_t held = inMemory();
    if (held + bytes <= limit + limit / 8) return;
    // Where the disk cannot take ranges, memory holds them up to twice the budget.
    const bool isRefused = refused();
    const bool moving = bytesIn(State::moving) > 0;
    if (fd_ < 0 || moverBroken_ || (isRefused && !moving)) {
      if (held + bytes <= 2 * limit) return;
      throw QuarError::outOfSpace(folder_, fd_ < 0 ? fileError_ : moverBroken_ ? ENOMEM : refusalError_);
    }
    // Nothing can move yet: what is in memory is still being written. Its writers finish it,
    // unless they wait here too (a writer may hold one range while it asks for the next).
    const bool onlyWriters = !isRefused && bytesIn(State::sealed) == 0 && !moving;
    if (onlyWriters && (bytesIn(State::writing) == 0 || writersStalled)) return;
    waiting_ += bytes;
    wakeMover();
    const uint64_t progress = progress_;
    roomChanged_.wait_for(lock, onlyWriters ? writerPatience : std::chrono::milliseconds(1000));
    waiting_ -= bytes;
    writersStalled = onlyWriters && progress_ == progress;
  }
}

void BlockStore::madeProgress() {
  ++progress_;
  roomChanged_.notify_all();
}

void BlockStore::seal(const Range& range) {
  if (!range.slot) return;
  std::lock_guard lock(mutex_);
  Slot& slot = *range.slot;
  slot.lastUse.store(clock_.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  setState(slot, State::sealed);
  // The thread starts with the first sealed range: it also watches for the system running short.
  if (inMemory() > budget() || !mover_.joinable()) wakeMover();
  madeProgress();
}

void BlockStore::noteUse(const Range& range) const noexcept {
  if (!range.slot) return;
  range.slot->lastUse.store(clock_.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void BlockStore::hold(const Range& range) noexcept {
  if (range.slot) range.slot->heldUntil.store(milliseconds() + holdMilliseconds, std::memory_order_relaxed);
}

bool BlockStore::isOnDisk(const Range& range) noexcept {
  return range.slot && range.slot->state.load(std::memory_order_relaxed) == State::onDisk;
}

void BlockStore::wakeMover() {
  if (fd_ < 0 || moverBroken_) return;
  if (!mover_.joinable()) {
    try {
      mover_ = std::thread(&BlockStore::runMover, this);
    } catch (const std::system_error&) {
      moverBroken_ = true;
      return;
    }
  }
  moverWake_.notify_one();
}

void BlockStore::runMover() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!released_.empty() || strandedMayGo()) {
      giveBack(lock);
      continue;
    }
    // Down to an eighth under the budget, so that it does not start again at the next block, with
    // room for the ranges that wait.
    const int64_t limit = budget();
    const int64_t wanted = inMemory() + waiting_;
    if (wanted > limit && !refused()) {
      const Pick picked = pick(std::min(batchBytes, wanted - (limit - limit / 8)));
      if (!picked.batch.empty()) {
        moveBatch(picked.batch, lock);
        continue;
      }
      if (picked.more) {
        // It looks on, letting others in between.
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
        continue;
      }
      if (picked.stuck) {
        // Nothing may move: as where the disk refuses, memory holds new ranges up to twice the budget.
        refusedAt_ = milliseconds();
        refusalError_ = ENOMEM;
        madeProgress();
      }
    }
    // Once a second at most, the budget is read again: the system may run short meanwhile.
    moverWake_.wait_for(lock, std::chrono::seconds(1));
  }
}

bool BlockStore::moveBatch(const std::vector<Slot*>& batch, std::unique_lock<std::mutex>& lock) {
  // Once the disk refused one, the rest stay in memory without asking it again.
  bool moved = true;
  for (Slot* slot : batch) moved = move(*slot, moved, lock) && moved;
  return moved;
}

BlockStore::Pick BlockStore::pick(int64_t bytes) {
  // The looks go on through the use order from where the last call stopped; ranges passed over
  // (held, or not to be moved now) are looked at again once the look reaches the end.
  Pick picked;
  const int64_t now = milliseconds();
  int64_t mappings = fileRuns_.mappings();  // as they will be once the ranges picked moved
  int64_t total = 0;
  int looks = 0;
  auto it = byUse_.lower_bound(lookFrom_);
  while (bytes < 0 || total < bytes) {
    if (it == byUse_.end()) {
      const bool again = movedThisLook_ && !byUse_.empty();
      picked.stuck = !movedThisLook_ && !byUse_.empty();
      lookFrom_ = {0, nullptr};
      movedThisLook_ = false;
      if (!again) return picked;
      it = byUse_.begin();
    }
    if (++looks > pickLooks) {
      picked.more = true;
      break;
    }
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
    const std::vector<Slot*> group = movableWith(slot, now, mappings, looks);
    if (group.empty()) {
      ++it;
      continue;
    }
    picked.batch.reserve(picked.batch.size() + group.size());  // nothing throws once ranges are marked
    for (Slot* member : group) {
      setState(*member, State::moving);
      total += member->bytes;
      picked.batch.push_back(member);
    }
    movedThisLook_ = true;
    it = byUse_.lower_bound(at);
  }
  // Stamps are unique: the next call goes on after the last range looked at.
  lookFrom_ = it != byUse_.end() ? *it : std::pair<uint64_t, Slot*>{byUse_.empty() ? 0 : byUse_.rbegin()->first + 1, nullptr};
  return picked;
}

std::vector<BlockStore::Slot*> BlockStore::movableWith(Slot& slot, int64_t now, int64_t& mappings, int& looks) {
  const auto movable = [&](const Slot& candidate) {
    return candidate.state.load(std::memory_order_relaxed) == State::sealed &&
           candidate.heldUntil.load(std::memory_order_relaxed) <= now;
  };
  if (!movable(slot)) return {};
  using Position = std::map<int64_t, std::unique_ptr<Slot>>::iterator;
  // The range beside the one at `at` on one side, when one touches it.
  const auto beside = [&](Position at, bool before) -> std::optional<Position> {
    if (before ? at == slots_.begin() : std::next(at) == slots_.end()) return std::nullopt;
    const Position next = before ? std::prev(at) : std::next(at);
    const bool touches = before ? next->first + next->second->bytes == at->first
                                : next->first == at->first + at->second->bytes;
    if (!touches) return std::nullopt;
    return next;
  };
  // Whether the file is mapped beside the range at `at`, or soon will be: ranges picked before
  // move first. What is beside it is a range, free space or released space still mapping the file.
  const auto fileBeside = [&](Position at, bool before) {
    if (const auto next = beside(at, before)) {
      const State state = (*next)->second->state.load(std::memory_order_relaxed);
      return state == State::onDisk || state == State::moving;
    }
    return fileRuns_.mapsFile(before ? at->first - 1 : at->first + at->second->bytes);
  };
  const auto atEdge = [&](Position at, bool before) {
    return (before ? at->first : at->first + at->second->bytes) % extentBytes == 0;
  };
  const Position here = slots_.find(slot.offset);
  int cost = 0;  // joins a run, or splits the memory around it
  for (const bool before : {true, false})
    if (!atEdge(here, before)) cost += fileBeside(here, before) ? -1 : 1;
  if (cost <= 0 || mappings + cost <= mappingShare_ / 2) {
    mappings += cost;
    return {&slot};
  }
  // Past half the share, it joins the nearest run of the file within reach, with the neighbours
  // between, the one beside the run first (both sides are looked along in step); it starts a
  // new run only where none is within reach, and not past the share.
  Position at[2] = {here, here};  // the last range taken on each side: before, after
  bool open[2] = {true, true};
  std::vector<Slot*> taken[2];
  for (int step = 0; step <= neighbourLooks && (open[0] || open[1]); ++step) {
    for (int side = 0; side < 2; ++side) {
      const bool before = side == 0;
      if (!open[side] || atEdge(at[side], before)) {
        open[side] = false;
        continue;
      }
      if (fileBeside(at[side], before)) {
        std::vector<Slot*> group(taken[side].rbegin(), taken[side].rend());
        group.push_back(&slot);
        return group;
      }
      const auto next = beside(at[side], before);
      if (!next || !movable(*(*next)->second) || step == neighbourLooks) {
        open[side] = false;
        continue;
      }
      ++looks;
      taken[side].push_back((*next)->second.get());
      at[side] = *next;
    }
  }
  if (mappings + cost > mappingShare_ - spareMappings) return {};
  mappings += cost;
  return {&slot};
}

bool BlockStore::move(Slot& slot, bool write, std::unique_lock<std::mutex>& lock) {
  int error = 0;
  bool moved = false;
  int64_t leftOnDisk = 0;  // bytes a refused write left in the file
  if (write && !slot.released) {
    lock.unlock();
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
    lock.lock();
  }
  if (leftOnDisk > 0) leftovers_.add(slot.offset, leftOnDisk);
  if (moved) {
    leftovers_.remove(slot.offset, slot.bytes);
    fileRuns_.mapFile(slot.offset, slot.bytes);
    setState(slot, State::onDisk);
    refusedAt_ = -1;
  } else {
    setState(slot, State::sealed);
    if (error != 0) {
      refusedAt_ = milliseconds();
      refusalError_ = error;
    }
  }
  if (slot.released) free(slot, lock);
  madeProgress();
  return error == 0;
}

int BlockStore::writeOut(const Slot& slot, int64_t& leftOnDisk) {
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

void BlockStore::release(const Range& range) {
  if (!range.slot) return;
  std::unique_lock lock(mutex_);
  Slot& slot = *range.slot;
  inUse_ -= slot.bytes;
  // The mover gives it back once done with it.
  if (slot.state.load(std::memory_order_relaxed) == State::moving) {
    slot.released = true;
    return;
  }
  free(slot, lock);
}

void BlockStore::free(Slot& slot, std::unique_lock<std::mutex>& lock) {
  const int64_t offset = slot.offset;
  const int64_t bytes = slot.bytes;
  const State state = slot.state.load(std::memory_order_relaxed);
  bytesIn_[static_cast<size_t>(state)] -= bytes;
  if (state == State::sealed) byUse_.erase({slot.ordered, &slot});
  slots_.erase(offset);
  if (state == State::onDisk) {
    // Its memory went when it moved; its disk space goes back on the background thread, which
    // punches out neighbours together (on a busy disk a punch waits for the writes it drops).
    released_.emplace_back(offset, bytes);
    wakeMover();
    return;
  }
  // No one else sees the range until it is free again.
  lock.unlock();
  ::madvise(address(offset), static_cast<size_t>(bytes), MADV_DONTNEED);
  lock.lock();
  free_.insert(offset, bytes);
  punchLeftovers(lock);
  madeProgress();
}

void BlockStore::giveBack(std::unique_lock<std::mutex>& lock) {
  // A batch of the released ranges, in file order, neighbours inside an extent joined. They stay
  // listed until given back; ranges released meanwhile are listed after them.
  std::sort(released_.begin(), released_.end());
  std::vector<std::pair<int64_t, int64_t>> spans;
  int64_t taken = 0;
  size_t count = 0;
  for (; count < released_.size() && taken < batchBytes * 2; ++count) {
    const auto [offset, bytes] = released_[count];
    taken += bytes;
    if (!spans.empty() && spans.back().first + spans.back().second == offset && offset % extentBytes != 0)
      spans.back().second += bytes;
    else
      spans.emplace_back(offset, bytes);
  }
  // Memory goes over the address space of the batch, joined with released space beside it that
  // still maps the file, and over all such space when there is room for it, unless that would
  // take the mappings past the share.
  std::vector<std::pair<int64_t, int64_t>> candidates;
  for (const auto& [offset, bytes] : spans) stranded_.add(offset, bytes);
  if (strandedMayGo()) {
    candidates = stranded_.all();
  } else {
    for (const auto& [offset, bytes] : spans)
      if (const auto joined = stranded_.at(offset); candidates.empty() || candidates.back() != *joined)
        candidates.push_back(*joined);
  }
  std::vector<std::pair<int64_t, int64_t>> remaps;
  int64_t mappings = fileRuns_.mappings();
  for (const auto& [offset, bytes] : candidates) {
    const int cost = fileRuns_.costToMapMemory(offset, bytes);
    if (cost > 0 && mappings + cost > mappingShare_ - spareMappings) continue;
    mappings += cost;
    remaps.emplace_back(offset, bytes);
  }
  std::vector<char> reusable(remaps.size()), punched(spans.size());
  lock.unlock();
  for (size_t i = 0; i < remaps.size(); ++i) reusable[i] = mapMemory(remaps[i].first, remaps[i].second);
  for (size_t i = 0; i < spans.size(); ++i) punched[i] = punch(spans[i].first, spans[i].second) == 0;
  lock.lock();
  released_.erase(released_.begin(), released_.begin() + static_cast<ptrdiff_t>(count));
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
    const auto [offset, bytes] = remaps[i];
    stranded_.remove(offset, bytes);
    // A range the kernel would not map memory over again stays the file's, unused.
    if (!reusable[i]) continue;
    fileRuns_.mapMemory(offset, bytes);
    free_.insert(offset, bytes);
  }
  punchLeftovers(lock);
  madeProgress();
}

bool BlockStore::strandedMayGo() const {
  return !stranded_.empty() && fileRuns_.mappings() + 2 <= mappingShare_ - spareMappings;
}

void BlockStore::punchLeftovers(std::unique_lock<std::mutex>& lock) {
  if (inUse_ > 0 || !released_.empty() || leftovers_.total() == 0) return;
  const std::vector<std::pair<int64_t, int64_t>> spans = leftovers_.all();
  std::vector<char> punched(spans.size());
  lock.unlock();
  for (size_t i = 0; i < spans.size(); ++i) punched[i] = punch(spans[i].first, spans[i].second) == 0;
  lock.lock();
  for (size_t i = 0; i < spans.size(); ++i)
    if (punched[i]) leftovers_.remove(spans[i].first, spans[i].second);
}

bool BlockStore::mapMemory(int64_t offset, int64_t bytes) const {
  QUAR_MAPPING_BEGIN();
  const bool mapped = mapAnonymous(address(offset), bytes) != MAP_FAILED;
  QUAR_MAPPING_END();
  return mapped;
}

int BlockStore::punch(int64_t offset, int64_t bytes) const {
  for (;;) {
    const int result = calls_.punch
                           ? calls_.punch(fd_, offset, bytes)
                           : ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, bytes);
    if (result == 0 || errno != EINTR) return result;
  }
}

bool BlockStore::moveAllToDisk() {
  std::unique_lock lock(mutex_);
  if (fd_ < 0) return false;
  for (;;) {
    const Pick picked = pick(-1);
    if (!picked.batch.empty()) {
      if (!moveBatch(picked.batch, lock)) return false;
    } else if (picked.stuck) {
      return false;
    } else if (!picked.more) {
      if (bytesIn(State::moving) == 0) return true;
      roomChanged_.wait(lock);
    }
  }
}

void BlockStore::setCapacity(int64_t bytes) {
  std::lock_guard lock(mutex_);
  capacity_ = bytes;
}

void BlockStore::setBudget(std::optional<int64_t> bytes) {
  std::lock_guard lock(mutex_);
  budget_ = bytes;
  wakeMover();
}

void BlockStore::settle() {
  std::unique_lock lock(mutex_);
  wakeMover();
  roomChanged_.wait(lock, [&] {
    const bool canMove = fd_ >= 0 && !moverBroken_ && bytesIn(State::sealed) > 0 && !refused();
    const bool givingBack = !released_.empty() && !moverBroken_;
    return bytesIn(State::moving) == 0 && !givingBack && (!canMove || inMemory() <= budget());
  });
}

int64_t BlockStore::bytesInUse() const {
  std::lock_guard lock(mutex_);
  return inUse_;
}

int64_t BlockStore::bytesInMemory() const {
  std::lock_guard lock(mutex_);
  return inMemory();
}

int64_t BlockStore::bytesHeld() const {
  std::lock_guard lock(mutex_);
  int64_t held = bytesIn(State::onDisk) + leftovers_.total();
  for (const auto& [offset, bytes] : released_) held += bytes;
  return held;
}

int64_t BlockStore::budgetBytes() const {
  std::lock_guard lock(mutex_);
  return budget();
}

int64_t BlockStore::mappings() const {
  std::lock_guard lock(mutex_);
  return fileRuns_.mappings();
}

int64_t BlockStore::mappingShare() const {
  std::lock_guard lock(mutex_);
  return mappingShare_;
}

void BlockStore::setMappingShare(int64_t mappings) {
  std::lock_guard lock(mutex_);
  mappingShare_ = mappings;
}

} // namespace quar
