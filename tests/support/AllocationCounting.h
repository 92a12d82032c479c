// Counting heap allocations and frees per thread, for the tests of code that must allocate and
// free nothing (processors, content reads, plug-in rendering, the playback render thread), and
// failing large allocations, for the tests of what code does when memory runs out, and holding
// one, for the tests of what other threads do meanwhile. The test programs that link
// AllocationCounting.cpp replace the global operator new and delete with ones that count on the
// calling thread; under AddressSanitizer or ThreadSanitizer every malloc and free is counted as
// well (those of C libraries included). Other threads' are not.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>

namespace quar::testing {

// Allocations through operator new (any form) on this thread since it started.
int64_t allocationsOnThisThread();

// How many allocations `body` makes on this thread.
template <typename Body>
int64_t allocationsDuring(Body&& body) {
  const int64_t before = allocationsOnThisThread();
  body();
  return allocationsOnThisThread() - before;
}

// Everything counted on this thread: operator new and delete (null excluded) and, under a
// sanitizer, malloc and free too, so that an allocation through new may count twice.
struct AllocationCounts {
  int64_t allocations = 0;
  int64_t frees = 0;

  AllocationCounts operator-(const AllocationCounts& earlier) const {
    return {allocations - earlier.allocations, frees - earlier.frees};
  }
  bool operator==(const AllocationCounts&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const AllocationCounts& counts) {
    return out << counts.allocations << " allocations, " << counts.frees << " frees";
  }
};

// This thread's counts since it started.
AllocationCounts countsOnThisThread();

// While it lives, every operator new of `bytes` or more, on any thread, fails as it does when
// memory or address space runs out: std::bad_alloc, or null from the nothrow forms. Smaller
// allocations and malloc itself still succeed. One at a time.
class FailingAllocations {
public:
  explicit FailingAllocations(std::size_t bytes);
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
};

// Holds the next operator new on a thread until opened: a test's way to keep that thread inside
// code that allocates (under a lock, say) while it looks at what other threads do meanwhile.
// Armed on the thread itself. Past `failSafe` the allocation goes on by itself, so that a test
// whose other thread waits for the held one fails rather than hangs.
class AllocationGate {
public:
  explicit AllocationGate(std::chrono::milliseconds failSafe) : failSafe_(failSafe) {}
  AllocationGate(const AllocationGate&) = delete;
  AllocationGate& operator=(const AllocationGate&) = delete;

  void armThisThread();
  // Whether an allocation is held now.
  bool holding() const { return holding_.load(); }
  void open() { open_.store(true); }
  // Whether the fail-safe let the allocation go on.
  bool openedByItself() const { return openedByItself_.load(); }

  // Called by operator new on an armed thread.
  void hold();

private:
  const std::chrono::milliseconds failSafe_;
  std::atomic<bool> holding_{false};
  std::atomic<bool> open_{false};
  std::atomic<bool> openedByItself_{false};
};

} // namespace quar::testing
