/*
 * Replaces every global operator new and delete with versions that count on the calling thread and
 * can fail or pause an allocation. Each allocation passes through allocate, which first releases
 * an armed AllocationGate's hold, then counts, then compares the size with the process-wide
 * failing threshold. Deletes pass through release. Under AddressSanitizer or ThreadSanitizer,
 * malloc and free hooks feed a second pair of per-thread counters that countsOnThisThread adds in.
 */
#include "support/AllocationCounting.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <thread>
#include <utility>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtimes call these hooks on every malloc and free.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                                         void (*onFree)(const volatile void*));
// Marks that the sanitizer hooks exist, so the malloc counting below is compiled in.
#define QUAR_COUNT_MALLOC 1
#endif

namespace {

// Thread-local, so a test thread's counts are not disturbed by allocations on other threads.
thread_local int64_t allocations = 0;
thread_local int64_t frees = 0;
// Fed only by the sanitizer hooks; zero otherwise.
thread_local int64_t heapAllocations = 0;
thread_local int64_t heapFrees = 0;
// The size from which operator new fails (FailingAllocations).
std::atomic<std::size_t> failingFrom = std::numeric_limits<std::size_t>::max();
// The gate the next operator new on this thread waits at (AllocationGate).
thread_local quar::testing::AllocationGate* armedGate = nullptr;

void holdIfArmed() {
  // The gate is cleared before hold runs, so only the next allocation is held and later ones go
  // straight through.
  if (armedGate) std::exchange(armedGate, nullptr)->hold();
}

void* allocate(std::size_t size) {
  holdIfArmed();
  // Counted before the size check, so an allocation refused by FailingAllocations still counts.
  ++allocations;
  if (size >= failingFrom.load(std::memory_order_relaxed)) return nullptr;
  // A zero-byte request asks for one byte, because a null from malloc(0) would be taken as failure
  // and throw bad_alloc.
  return std::malloc(size == 0 ? 1 : size);
}

void* allocate(std::size_t size, std::align_val_t alignment) {
  holdIfArmed();
  ++allocations;
  if (size >= failingFrom.load(std::memory_order_relaxed)) return nullptr;
  void* memory = nullptr;
  // posix_memalign needs an alignment that is a multiple of sizeof(void*), so a request for 4-byte
  // alignment is raised to 8 where pointers are 8 bytes.
  const std::size_t align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
  return ::posix_memalign(&memory, align, size == 0 ? 1 : size) == 0 ? memory : nullptr;
}

// An empty pack calls the plain allocate and a one-element pack the aligned one, so a single
// template serves both throwing forms.
template <typename... Alignment>
void* allocateOrThrow(std::size_t size, Alignment... alignment) {
  if (void* memory = allocate(size, alignment...)) return memory;
  throw std::bad_alloc();
}

void release(void* memory) {
  // Null deletes are not counted, and free(nullptr) does nothing.
  if (memory) ++frees;
  std::free(memory);
}

#ifdef QUAR_COUNT_MALLOC
void countMalloc(const volatile void*, std::size_t) { ++heapAllocations; }
void countFree(const volatile void* memory) {
  if (memory) ++heapFrees;
}
// Runs during static initialization, so malloc counting starts before any test does.
[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(countMalloc, countFree);
#endif

} // namespace

namespace quar::testing {

// Only operator new counts, without the sanitizer's malloc count.
int64_t allocationsOnThisThread() { return allocations; }

AllocationCounts countsOnThisThread() { return {allocations + heapAllocations, frees + heapFrees}; }

FailingAllocations::FailingAllocations(std::size_t bytes) { failingFrom.store(bytes); }

// Restores the maximum, so ordinary sizes no longer reach the threshold.
FailingAllocations::~FailingAllocations() { failingFrom.store(std::numeric_limits<std::size_t>::max()); }

// The gate must outlive this thread's next allocation, which calls hold on it.
void AllocationGate::armThisThread() { armedGate = this; }

// Spins with yields until open or the fail-safe deadline, setting holding_ for the whole wait so
// another thread can see the allocation is parked.
void AllocationGate::hold() {
  holding_.store(true);
  const auto until = std::chrono::steady_clock::now() + failSafe_;
  while (!open_.load()) {
    if (std::chrono::steady_clock::now() >= until) {
      openedByItself_.store(true);
      break;
    }
    std::this_thread::yield();
  }
  holding_.store(false);
}

} // namespace quar::testing

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
// The nothrow forms return allocate's null directly instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocateOrThrow(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocateOrThrow(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate(size, alignment);
}

// Memory from malloc and posix_memalign is released with free alike, so every delete form shares
// release.
void operator delete(void* memory) noexcept { release(memory); }
void operator delete[](void* memory) noexcept { release(memory); }
void operator delete(void* memory, std::size_t) noexcept { release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { release(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { release(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { release(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { release(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { release(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { release(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { release(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept { release(memory); }
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept { release(memory); }
