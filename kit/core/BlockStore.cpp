/*
 * Makes and keeps the process-wide block store and forwards range operations to `Core`. `open`
 * prepares the folder and an unnamed file that must be mappable. A failure at any of those steps
 * is only recorded, and the store opens without a file, keeping samples in memory. Only a refusal
 * from `Core::open` yields null. `current` opens the default store once under a mutex and reports
 * which fallback applies; `replaceCurrent` swaps in another store. Each `Range` carries a slot
 * pointer, and operations on a range without one do nothing.
 */
#include "core/BlockStore.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/Mutex.h"
#include "base/Precondition.h"
#include "core/platform/BlockStoreCore.h"

namespace quar {

namespace {

// What a hold keeps a range in memory for.
constexpr int64_t holdMilliseconds = 1000;

// An unnamed file for reading and writing in `folder`: O_TMPFILE where the file system has it,
// else a new file unlinked at once. -1 with errno set on failure.
int openUnnamedFile(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Falls back only for the errors that mean the flag is unsupported; any other failure is
  // returned as it is.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string path = folder + "/blocks-XXXXXX";
  fd = ::mkostemp(path.data(), O_CLOEXEC);
  // Unlinked at once so the file has no name; the open descriptor keeps it alive.
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
}

// Whether the file system of `fd` maps files into memory (some FUSE and network ones do not).
bool mapsFiles(int fd) {
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // Maps one shared page read-only purely to test the file system, then unmaps it.
  void* probe = ::mmap(nullptr, page, PROT_READ, MAP_SHARED, fd, 0);
  if (probe == MAP_FAILED) return false;
  ::munmap(probe, page);
  return true;
}

struct Current {
  Mutex mutex;
  // Kept apart from `store` so that a failed open, leaving `store` null, is not retried on every
  // call.
  bool opened QUAR_GUARDED_BY(mutex) = false;
  std::shared_ptr<BlockStore> store QUAR_GUARDED_BY(mutex);
};

Current& currentStore() {
  static Current current;
  return current;
}

} // namespace

std::string BlockStore::defaultFolder() {
  // The cache variable is used only when it holds an absolute path.
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/') return std::string(cache) + "/Quarnel";
  const char* home = std::getenv("HOME");
  // Falls back to the root folder when `HOME` is unset or empty.
  return std::string(home && home[0] ? home : "/") + "/.cache/Quarnel";
}

std::shared_ptr<BlockStore> BlockStore::open(const std::string& folder, std::string* why, SystemCalls calls) {
  std::string reason;
  int fd = -1;
  int fileError = 0;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    // The error code goes to `Core` along with a descriptor of -1, which means the store works
    // without a file.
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
  auto core = std::make_unique<Core>(folder, fd, fileError, std::move(calls));
  if (const int refusal = core->open(); refusal != 0) {
    if (why) *why = std::string("cannot map memory: ") + std::strerror(refusal);
    return nullptr;
  }
  // `why` is set even on success; it stays empty when the file is usable.
  if (why) *why = reason;
  return std::shared_ptr<BlockStore>(new BlockStore(std::move(core)));
}

std::shared_ptr<BlockStore> BlockStore::current() {
  Current& current = currentStore();
  MutexLock lock(current.mutex);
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
  Current& current = currentStore();
  MutexLock lock(current.mutex);
  current.opened = true;
  current.store = std::move(store);
}

BlockStore::BlockStore(std::unique_ptr<Core> core) : core_(std::move(core)) {}

BlockStore::~BlockStore() = default;

BlockStore::Range BlockStore::allocate(int64_t bytes, bool refusable) {
  // Rejects zero bytes and anything above one extent stride.
  QUAR_PRECONDITION(bytes > 0 && bytes <= store::extentStride, "Block store ranges hold 1 byte to 1 GiB");
  Slot* slot = core_->allocate(bytes, refusable);
  // No slot gives an empty `Range`; this is the result whenever `Core::allocate` returns null, and
  // whether that happens can depend on `refusable`.
  if (!slot) return {};
  return {reinterpret_cast<float*>(core_->address(slot->offset)), slot->bytes, slot};
}

void BlockStore::seal(const Range& range) {
  if (range.slot_) core_->seal(*range.slot_);
}

void BlockStore::release(const Range& range) noexcept {
  if (range.slot_) core_->release(*range.slot_);
}

void BlockStore::noteUse(const Range& range) const noexcept {
  // Relaxed ordering: the stamp only orders uses and publishes no other data.
  if (range.slot_) range.slot_->lastUse.store(core_->nextUse(), std::memory_order_relaxed);
}

void BlockStore::hold(const Range& range) noexcept {
  // A hold lasts until one second after now on the steady clock.
  if (range.slot_) range.slot_->heldUntil.store(store::steadyMilliseconds() + holdMilliseconds, std::memory_order_relaxed);
}

bool BlockStore::isOnDisk(const Range& range) noexcept {
  // A range without a slot is never reported as on disk.
  return range.slot_ && range.slot_->state.load(std::memory_order_relaxed) == RangeState::onDisk;
}

const std::string& BlockStore::folder() const { return core_->folder(); }
bool BlockStore::hasFile() const { return core_->hasFile(); }
int64_t BlockStore::bytesInUse() const { return core_->bytesInUse(); }
int64_t BlockStore::bytesInMemory() const { return core_->bytesInMemory(); }
int64_t BlockStore::bytesHeld() const { return core_->bytesHeld(); }
int64_t BlockStore::budgetBytes() const { return core_->budgetBytes(); }
int64_t BlockStore::mappings() const { return core_->mappings(); }
int64_t BlockStore::mappingShare() const { return core_->mappingShare(); }
int64_t BlockStore::kernelMappingsForTesting() const { return core_->kernelMappings(); }
void BlockStore::setCapacityForTesting(int64_t bytes) { core_->setCapacity(bytes); }
void BlockStore::setBudgetForTesting(std::optional<int64_t> bytes) { core_->setBudget(bytes); }
void BlockStore::setMappingShareForTesting(int64_t mappings) { core_->setMappingShare(mappings); }
void BlockStore::settleForTesting() { core_->settle(); }
bool BlockStore::moveAllToDiskForTesting() { return core_->moveAllToDisk(); }

} // namespace quar
