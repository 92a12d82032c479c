// Readers on other threads and the block store's background thread together; run under
// ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/falloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <random>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/MemoryLimit.h"
#include "base/QuarError.h"
#include "core/AudioBlock.h"
#include "core/BlockStore.h"
#include "support/AllocationCounting.h"

using namespace quar;

namespace {

constexpr int64_t frames = AudioBlock::preferredFrameCount;

// Sample `frame` of channel `channel` of block `block`: exact in float, different in every block.
float expectedSample(int block, int channel, int64_t frame) {
  return static_cast<float>((block * 131071 + channel * 65537 + frame) % 1000003);
}

BlockRef makeBlock(int block) {
  BlockSamples samples(2, frames);
  for (int c = 0; c < 2; ++c)
    for (int64_t f = 0; f < frames; ++f) samples.channel(c)[f] = expectedSample(block, c, f);
  return AudioBlock::make(std::move(samples));
}

// Reads every sample of the blocks at odd indices (or all) until `stop`, then once more;
// the samples that differ from what was written.
int64_t readUntil(const std::vector<BlockRef>& blocks, bool oddOnly, const std::atomic<bool>& stop) {
  int64_t wrong = 0;
  for (bool last = false; !last;) {
    last = stop.load();
    for (size_t b = oddOnly ? 1 : 0; b < blocks.size(); b += oddOnly ? 2 : 1)
      for (int c = 0; c < 2; ++c) {
        const float* samples = blocks[b]->channel(c);
        for (int64_t f = 0; f < frames; ++f) wrong += samples[f] != expectedSample(static_cast<int>(b), c, f);
      }
  }
  return wrong;
}

// A private folder for a store, removed with what it holds.
class StoreFolder {
public:
  explicit StoreFolder(const std::string& name)
      : path_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {}
  ~StoreFolder() { std::filesystem::remove_all(path_); }
  std::string string() const { return path_.string(); }

private:
  std::filesystem::path path_;
};

} // namespace

// Blocks move to the disk under readers on three threads, then half of them are released and
// their addresses used again while the readers read the other half: every sample reads as
// written throughout.
TEST(BlockStoreThreads, ReadersSeeTheSamplesWhileBlocksMove) {
  const StoreFolder folder("quar-store-threads");
  const std::shared_ptr<BlockStore> store = BlockStore::open(folder.string());
  ASSERT_TRUE(store && store->hasFile());
  BlockStore::replaceCurrent(store);
  std::vector<BlockRef> blocks;
  for (int b = 0; b < 24; ++b) blocks.push_back(makeBlock(b));

  for (const bool oddOnly : {false, true}) {
    SCOPED_TRACE(oddOnly ? "releasing the even blocks" : "moving every block");
    std::atomic<bool> stop = false;
    std::vector<int64_t> wrong(3);
    std::vector<std::thread> readers;
    for (size_t r = 0; r < wrong.size(); ++r)
      readers.emplace_back([&, r] { wrong[r] = readUntil(blocks, oddOnly, stop); });
    bool allMoved = true;
    if (!oddOnly) {
      // The background thread moves all but about two blocks.
      store->setBudgetForTesting(2 * store->bytesInUse() / static_cast<int64_t>(blocks.size()));
      store->settleForTesting();
    } else {
      for (size_t b = 0; b < blocks.size(); b += 2) blocks[b] = makeBlock(static_cast<int>(b));
      store->settleForTesting();
      allMoved = store->moveAllToDiskForTesting();
    }
    stop = true;
    for (std::thread& reader : readers) reader.join();
    ASSERT_TRUE(allMoved);
    for (const int64_t count : wrong) EXPECT_EQ(count, 0);
    int64_t moved = 0;
    for (const BlockRef& block : blocks) moved += block->isOnDisk();
    EXPECT_GE(moved, static_cast<int64_t>(blocks.size()) - 2);
  }
  BlockStore::replaceCurrent(nullptr);
}

// Address space is added while the background thread moves ranges and ranges are released: one
// thread makes, checks and releases 256 KiB ranges against a 1 MiB budget, so that the background
// thread moves all the time, while another takes forty ranges of 1 GiB, each in address space of
// its own, every one while the background thread writes a range out. That thread waits in its
// write for it by relaxed atomics, which order nothing for ThreadSanitizer.
TEST(BlockStoreThreads, AddressSpaceGrowsWhileRangesMoveAndAreReleased) {
  enum Stage { idle, askedToWait, waitingInWrite, addressAdded };
  std::atomic<int> stage = idle;
  BlockStore::SystemCalls calls;
  calls.pwrite = [&](int fd, const void* data, size_t bytes, int64_t offset) {
    int asked = askedToWait;
    if (stage.compare_exchange_strong(asked, waitingInWrite, std::memory_order_relaxed)) {
      while (stage.load(std::memory_order_relaxed) != addressAdded) std::this_thread::yield();
      stage.store(idle, std::memory_order_relaxed);
    }
    return ::pwrite(fd, data, bytes, offset);
  };
  const StoreFolder folder("quar-store-extents");
  const std::shared_ptr<BlockStore> store = BlockStore::open(folder.string(), nullptr, calls);
  ASSERT_TRUE(store && store->hasFile());
  store->setBudgetForTesting(int64_t{1} << 20);
  constexpr int64_t rangeBytes = 256 << 10;
  std::atomic<bool> stop = false;
  int64_t wrong = 0;
  std::thread maker([&] {
    const auto fill = [](const BlockStore::Range& range, int n) {
      std::fill_n(range.data, range.bytes / int64_t{sizeof(float)}, static_cast<float>(n));
    };
    const auto check = [&](const BlockStore::Range& range, int n) {
      const int64_t count = range.bytes / int64_t{sizeof(float)};
      wrong += count - std::count(range.data, range.data + count, static_cast<float>(n));
    };
    std::deque<std::pair<BlockStore::Range, int>> live;
    for (int n = 0; !stop; ++n) {
      const BlockStore::Range range = store->allocate(rangeBytes, false);
      fill(range, n);
      store->seal(range);
      live.emplace_back(range, n);
      if (live.size() > 12) {
        check(live.front().first, live.front().second);
        store->release(live.front().first);
        live.pop_front();
      }
    }
    for (const auto& [range, n] : live) {
      check(range, n);
      store->release(range);
    }
  });
  std::vector<BlockStore::Range> large;
  for (int i = 0; i < 40; ++i) {
    while (stage.load(std::memory_order_relaxed) != idle) std::this_thread::yield();
    stage.store(askedToWait, std::memory_order_relaxed);
    while (stage.load(std::memory_order_relaxed) != waitingInWrite) std::this_thread::yield();
    large.push_back(store->allocate(int64_t{1} << 30, false));
    stage.store(addressAdded, std::memory_order_relaxed);
  }
  stop = true;
  maker.join();
  EXPECT_EQ(wrong, 0);
  for (const BlockStore::Range& range : large) {
    EXPECT_NE(range.data, nullptr);
    store->release(range);
  }
  store->settleForTesting();
  EXPECT_EQ(store->bytesInUse(), 0);
  EXPECT_EQ(store->bytesHeld(), 0);
}

// Extents are given back and mapped anew while the background thread moves ranges and gives
// released ones back: two threads each take most of an extent with a range never written nor
// sealed, make eight written ranges beside it that move to the disk (the budget is small), check
// and release them in a shuffled order, then release the large one, fifty times over. Every
// range reads as written, and with nothing left the store keeps no mapping.
TEST(BlockStoreThreads, ExtentsAreGivenBackWhileRangesMoveAndAreReleased) {
  const StoreFolder folder("quar-store-extent-churn");
  const std::shared_ptr<BlockStore> store = BlockStore::open(folder.string());
  ASSERT_TRUE(store && store->hasFile());
  store->setBudgetForTesting(int64_t{1} << 20);
  constexpr int64_t smallBytes = 256 << 10;
  const auto churn = [&](unsigned seed) {
    std::mt19937 random(seed);
    int64_t wrong = 0;
    for (int round = 0; round < 50; ++round) {
      const BlockStore::Range large = store->allocate((int64_t{1} << 30) - 8 * smallBytes, false);
      std::vector<std::pair<BlockStore::Range, float>> small;
      for (int i = 0; i < 8; ++i) {
        const BlockStore::Range range = store->allocate(smallBytes, false);
        const auto mark = static_cast<float>(round * 8 + i);
        std::fill_n(range.data, smallBytes / int64_t{sizeof(float)}, mark);
        store->seal(range);
        small.emplace_back(range, mark);
      }
      std::shuffle(small.begin(), small.end(), random);
      for (const auto& [range, mark] : small) {
        wrong += smallBytes / int64_t{sizeof(float)} - std::count(range.data, range.data + smallBytes / int64_t{sizeof(float)}, mark);
        store->release(range);
      }
      store->release(large);
    }
    return wrong;
  };
  int64_t wrong[2] = {};
  std::thread other([&] { wrong[1] = churn(2); });
  wrong[0] = churn(1);
  other.join();
  EXPECT_EQ(wrong[0], 0);
  EXPECT_EQ(wrong[1], 0);
  store->settleForTesting();
  EXPECT_EQ(store->bytesInUse(), 0);
  EXPECT_EQ(store->bytesHeld(), 0);
  EXPECT_EQ(store->mappings(), 0);
  EXPECT_EQ(store->kernelMappingsForTesting(), 0);
}

// A range released while the background thread writes it to the file is given back once the
// write ends, whether the disk took it or refused it part way; the range beside it keeps its
// samples. The write waits, by relaxed atomics, until the range was released on this thread.
TEST(BlockStoreThreads, ARangeReleasedWhileItMovesIsGivenBackOnceTheWriteEnds) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "the disk refuses the write part way" : "the disk takes the write");
    enum Stage { idle, inWrite, released };
    std::atomic<int> stage = idle;
    std::atomic<int> writes = 0;
    BlockStore::SystemCalls calls;
    calls.pwrite = [&](int fd, const void* data, size_t bytes, int64_t offset) -> ssize_t {
      int expected = idle;
      if (stage.compare_exchange_strong(expected, inWrite, std::memory_order_relaxed))
        while (stage.load(std::memory_order_relaxed) != released) std::this_thread::yield();
      if (!refused) return ::pwrite(fd, data, bytes, offset);
      if (writes.fetch_add(1, std::memory_order_relaxed) == 0) return ::pwrite(fd, data, bytes / 2, offset);
      errno = ENOSPC;
      return -1;
    };
    const StoreFolder folder("quar-store-release-moving");
    const std::shared_ptr<BlockStore> store = BlockStore::open(folder.string(), nullptr, calls);
    ASSERT_TRUE(store && store->hasFile());
    constexpr int64_t bytes = 256 << 10;
    constexpr int64_t floats = bytes / int64_t{sizeof(float)};
    const BlockStore::Range moving = store->allocate(bytes), beside = store->allocate(bytes);
    std::fill_n(moving.data, floats, 1.0f);
    std::fill_n(beside.data, floats, 2.0f);
    store->seal(moving);
    store->seal(beside);
    store->setBudgetForTesting(bytes / 2);  // both move, the older first
    while (stage.load(std::memory_order_relaxed) != inWrite) std::this_thread::yield();
    store->release(moving);
    stage.store(released, std::memory_order_relaxed);
    store->settleForTesting();
    EXPECT_EQ(BlockStore::isOnDisk(beside), !refused);
    EXPECT_EQ(std::count(beside.data, beside.data + floats, 2.0f), floats);
    EXPECT_EQ(store->bytesInUse(), bytes);
    store->release(beside);
    store->settleForTesting();
    EXPECT_EQ(store->bytesInUse(), 0);
    EXPECT_EQ(store->bytesHeld(), 0);
    EXPECT_EQ(store->mappings(), 0);
    EXPECT_EQ(store->kernelMappingsForTesting(), 0);
  }
}

// Space the file system would not punch out before is punched out once nothing is in use, and
// never while a range made there meanwhile is written to the file: R moves to the file and is
// released, its punch refused, while K, being written, keeps the store in use; then K is
// released on a thread of its own, and a range S made in the space R had moves to the file. A
// punch on that thread waits, by relaxed atomics, until S has moved. S keeps its samples.
TEST(BlockStoreThreads, SpaceLeftOnTheDiskIsPunchedOutWithoutLosingARangeMadeThere) {
  enum Stage { idle, inPunch, moved };
  std::atomic<int> stage = idle;
  std::atomic<int> punches = 0;
  std::atomic<std::thread::id> releaser;
  BlockStore::SystemCalls calls;
  calls.punch = [&](int fd, int64_t offset, int64_t bytes) {
    if (punches.fetch_add(1, std::memory_order_relaxed) == 0) return errno = EOPNOTSUPP, -1;
    if (std::this_thread::get_id() == releaser.load(std::memory_order_relaxed)) {
      stage.store(inPunch, std::memory_order_relaxed);
      while (stage.load(std::memory_order_relaxed) != moved) std::this_thread::yield();
    }
    return ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, bytes);
  };
  const StoreFolder folder("quar-store-leftovers");
  const std::shared_ptr<BlockStore> store = BlockStore::open(folder.string(), nullptr, calls);
  ASSERT_TRUE(store && store->hasFile());
  constexpr int64_t bytes = 64 << 10;
  constexpr int64_t floats = bytes / int64_t{sizeof(float)};
  const BlockStore::Range r = store->allocate(bytes), k = store->allocate(bytes);
  std::fill_n(r.data, floats, 1.0f);
  store->seal(r);
  ASSERT_TRUE(store->moveAllToDiskForTesting());
  store->release(r);
  store->settleForTesting();
  ASSERT_EQ(store->bytesHeld(), bytes);  // R's space, not punched out

  std::atomic<bool> returned = false;
  std::thread other([&] {
    releaser.store(std::this_thread::get_id(), std::memory_order_relaxed);
    store->release(k);
    returned.store(true, std::memory_order_relaxed);
  });
  while (stage.load(std::memory_order_relaxed) != inPunch && !returned.load(std::memory_order_relaxed))
    std::this_thread::yield();
  const BlockStore::Range s = store->allocate(bytes);
  std::fill_n(s.data, floats, 3.0f);
  store->seal(s);
  store->setBudgetForTesting(bytes / 2);
  store->settleForTesting();
  EXPECT_TRUE(BlockStore::isOnDisk(s));
  stage.store(moved, std::memory_order_relaxed);
  other.join();
  store->settleForTesting();
  EXPECT_EQ(std::count(s.data, s.data + floats, 3.0f), floats);
  store->release(s);
  store->settleForTesting();
  EXPECT_EQ(store->bytesInUse(), 0);
  EXPECT_EQ(store->bytesHeld(), 0);
}

// An extent whose last range in use is released while the background thread gives released
// space back in it stays mapped until that ends, then goes back: A moves to the file and is
// released, and the thread's punch of its space waits, by relaxed atomics, until B, being
// written beside it, was released on this thread. Nothing is left mapped, and a range made
// afterwards reads as written.
TEST(BlockStoreThreads, AnExtentEmptiedWhileSpaceInItIsGivenBackGoesBackAfter) {
  enum Stage { idle, inPunch, released };
  std::atomic<int> stage = idle;
  BlockStore::SystemCalls calls;
  calls.punch = [&](int fd, int64_t offset, int64_t bytes) {
    int expected = idle;
    if (stage.compare_exchange_strong(expected, inPunch, std::memory_order_relaxed))
      while (stage.load(std::memory_order_relaxed) != released) std::this_thread::yield();
    return ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, bytes);
  };
  const StoreFolder folder("quar-store-extent-emptied");
  const std::shared_ptr<BlockStore> store = BlockStore::open(folder.string(), nullptr, calls);
  ASSERT_TRUE(store && store->hasFile());
  constexpr int64_t bytes = 64 << 10;
  constexpr int64_t floats = bytes / int64_t{sizeof(float)};
  const BlockStore::Range a = store->allocate(bytes), b = store->allocate(bytes);
  std::fill_n(a.data, floats, 1.0f);
  std::fill_n(b.data, floats, 2.0f);
  store->seal(a);
  ASSERT_TRUE(store->moveAllToDiskForTesting());
  store->release(a);
  while (stage.load(std::memory_order_relaxed) != inPunch) std::this_thread::yield();
  EXPECT_EQ(std::count(b.data, b.data + floats, 2.0f), floats);
  store->release(b);
  stage.store(released, std::memory_order_relaxed);
  store->settleForTesting();
  EXPECT_EQ(store->bytesInUse(), 0);
  EXPECT_EQ(store->bytesHeld(), 0);
  EXPECT_EQ(store->mappings(), 0);
  EXPECT_EQ(store->kernelMappingsForTesting(), 0);

  const BlockStore::Range c = store->allocate(bytes);
  std::fill_n(c.data, floats, 3.0f);
  store->seal(c);
  ASSERT_TRUE(store->moveAllToDiskForTesting());
  EXPECT_EQ(std::count(c.data, c.data + floats, 3.0f), floats);
  store->release(c);
  store->settleForTesting();
  EXPECT_EQ(store->mappings(), 0);
  EXPECT_EQ(store->kernelMappingsForTesting(), 0);
}

// While the background thread gives space back, memory is mapped over released ranges before
// the store's lock is taken again: the store counts those mappings before they are made. A range
// in the middle of a run of the file is released; its punch waits, by relaxed atomics, until the
// counts were compared on this thread, after the memory was mapped over it.
TEST(BlockStoreThreads, TheCountIsNeverBelowTheKernelsWhileSpaceIsGivenBack) {
  enum Stage { idle, punching, compared };
  std::atomic<int> stage = idle;
  BlockStore::SystemCalls calls;
  calls.punch = [&](int fd, int64_t offset, int64_t bytes) {
    int expected = idle;
    if (stage.compare_exchange_strong(expected, punching, std::memory_order_relaxed))
      while (stage.load(std::memory_order_relaxed) != compared) std::this_thread::yield();
    return ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, bytes);
  };
  const StoreFolder folder("quar-store-count");
  const std::shared_ptr<BlockStore> store = BlockStore::open(folder.string(), nullptr, calls);
  ASSERT_TRUE(store && store->hasFile());
  constexpr int64_t bytes = 256 << 10;
  std::vector<BlockStore::Range> ranges;
  for (int i = 0; i < 5; ++i) {
    ranges.push_back(store->allocate(bytes));
    ranges.back().data[0] = static_cast<float>(i);
    store->seal(ranges.back());
  }
  ASSERT_TRUE(store->moveAllToDiskForTesting());
  store->settleForTesting();
  store->release(ranges[2]);
  while (stage.load(std::memory_order_relaxed) != punching) std::this_thread::yield();
  const int64_t counted = store->mappings();
  const int64_t listed = store->kernelMappingsForTesting();
  stage.store(compared, std::memory_order_relaxed);
  EXPECT_GE(counted, listed);
  EXPECT_GT(listed, 1);  // the memory mapped over the released range splits the file's run
  store->settleForTesting();
  EXPECT_GE(store->mappings(), store->kernelMappingsForTesting());
  for (int i : {0, 1, 3, 4}) {
    EXPECT_EQ(ranges[static_cast<size_t>(i)].data[0], static_cast<float>(i));
    store->release(ranges[static_cast<size_t>(i)]);
  }
  store->settleForTesting();
  EXPECT_EQ(store->mappings(), 0);
}

// At the share with memory past twice the budget, a refusable range is refused without the
// store's lock: asked while another thread holds the lock (kept inside the bookkeeping of a range
// it makes), it is answered before that thread goes on.
TEST(BlockStoreThreads, ARefusalAtTheShareDoesNotWaitForTheLock) {
  const StoreFolder folder("quar-store-refusal");
  const std::shared_ptr<BlockStore> store = BlockStore::open(folder.string());
  ASSERT_TRUE(store && store->hasFile());
  constexpr int64_t bytes = 64 << 10;
  store->setBudgetForTesting(int64_t{1} << 40);
  std::vector<BlockStore::Range> ranges;
  for (int i = 0; i < 16; ++i) {
    ranges.push_back(store->allocate(bytes));
    store->seal(ranges.back());
  }
  store->setMappingShareForTesting(store->mappings());
  store->setBudgetForTesting(bytes);
  quar::testing::AllocationGate gate(std::chrono::seconds(10));
  std::thread holder([&] {
    gate.armThisThread();
    store->release(store->allocate(bytes, false));  // taken regardless; its first allocation is under the lock
  });
  while (!gate.holding()) std::this_thread::yield();
  try {
    store->allocate(bytes);
    ADD_FAILURE() << "a range past twice the budget was taken at the share";
  } catch (const QuarError& error) {
    EXPECT_EQ(error.kind(), QuarError::Kind::outOfSpace);
  }
  EXPECT_TRUE(gate.holding());
  gate.open();
  holder.join();
  EXPECT_FALSE(gate.openedByItself());
  // A release at the share, where every unlock publishes the refusal, allocates nothing either:
  // with the budget set, and with the one the editor runs with (read once it is first asked for).
  const size_t half = ranges.size() / 2;
  EXPECT_EQ(quar::testing::allocationsDuring([&] {
              for (size_t i = 0; i < half; ++i) store->release(ranges[i]);
            }),
            0);
  MemoryBudget::configured();
  store->setBudgetForTesting(std::nullopt);
  EXPECT_EQ(quar::testing::allocationsDuring([&] {
              for (size_t i = half; i < ranges.size(); ++i) store->release(ranges[i]);
            }),
            0);
}
