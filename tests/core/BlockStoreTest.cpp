#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <sstream>
#include <thread>
#include <utility>

#include "ContentTestSupport.h"
#include "base/MemoryLimit.h"
#include "base/QuarError.h"
#include "core/AudioContentAssembler.h"
#include "core/AudioContentBuilder.h"
#include "core/BlockStore.h"
#include "core/Processing.h"
#include "support/AddressSpaceLimit.h"
#include "support/AllocationCounting.h"
#include "support/MountedDisk.h"

using namespace quar;
using namespace quar::testing;

namespace {

namespace fs = std::filesystem;

constexpr int64_t blockFrames = AudioBlock::preferredFrameCount;

// The bytes a stereo block of 65536 frames takes in the store: samples and summary, whole pages.
int64_t blockBytes() {
  const int64_t page = ::sysconf(_SC_PAGESIZE);
  const int64_t bytes = (2 * blockFrames + QuarSummary::arrayFloats(2, blockFrames)) * int64_t{sizeof(float)};
  return (bytes + page - 1) / page * page;
}

// A private folder and a store in it, made the process-wide store for the test.
class BlockStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("quar-store-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override {
    BlockStore::replaceCurrent(nullptr);
    disk_.unmount();
    fs::remove_all(folder_);
  }
  std::shared_ptr<BlockStore> useStore(const fs::path& folder) {
    auto store = BlockStore::open(folder.string());
    BlockStore::replaceCurrent(store);
    return store;
  }
  // The free bytes of the folder's disk, once it has written what it holds.
  int64_t freeBytes() const {
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
    ::syncfs(fd);
    ::close(fd);
    struct statvfs info {};
    ::statvfs(folder_.c_str(), &info);
    return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
  }
  // Fills the folder's disk from outside, leaving about `leave` bytes free (0: until it refuses).
  void fillDisk(const std::string& name, int64_t leave) {
    const int fd = ::open((folder_ / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::vector<char> chunk(1 << 20, 'x');
    for (int64_t left = leave > 0 ? freeBytes() - leave : std::numeric_limits<int64_t>::max(); left > 0;) {
      const ssize_t written = ::write(fd, chunk.data(), static_cast<size_t>(std::min<int64_t>(left, 1 << 20)));
      if (written <= 0) break;
      left -= written;
    }
    ::fsync(fd);
    ::close(fd);
  }
  // The disk space the store's unnamed file in the folder takes (through this process's open files).
  int64_t fileBytes() const {
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const std::string target = fs::read_symlink(entry.path(), error).string();
      if (error || !target.starts_with(folder_.string() + "/") || target.find("(deleted)") == std::string::npos)
        continue;
      struct stat info {};
      if (::stat(entry.path().c_str(), &info) == 0) return static_cast<int64_t>(info.st_blocks) * 512;
    }
    return 0;
  }

  fs::path folder_;
  MountedDisk disk_;  // on the folder, for the tests of a disk of its own
};

AudioContent noiseContent(int64_t frames, unsigned seed = 7) {
  AudioContentBuilder builder(2, 48000);
  builder.append(noiseChannels(2, static_cast<size_t>(frames), seed));
  return builder.build();
}

// The planar samples as content, block after block on this thread, so that the store is asked
// in frame order.
AudioContent blockByBlock(const std::vector<std::vector<float>>& source) {
  AudioContentBuilder builder(static_cast<int>(source.size()), 48000);
  constexpr auto block = static_cast<size_t>(blockFrames);
  for (size_t start = 0; start < source.front().size(); start += block) {
    std::vector<std::span<const float>> views;
    for (const auto& channel : source)
      views.emplace_back(channel.data() + start, std::min(block, channel.size() - start));
    builder.append(ChannelViews(views));
  }
  return builder.build();
}

bool allOnDisk(const AudioContent& content, bool onDisk = true) {
  return std::all_of(content.segments().begin(), content.segments().end(), [&](const Segment& segment) {
    return segment.block->inStore() && segment.block->isOnDisk() == onDisk;
  });
}

void expectOutOfSpace(const std::function<void()>& make, int error = ENOSPC) {
  try {
    make();
    ADD_FAILURE() << "audio beyond the room of the disk and memory was made";
  } catch (const QuarError& failure) {
    EXPECT_EQ(failure.kind(), QuarError::Kind::outOfSpace);
    EXPECT_EQ(failure.systemError(), error);
  }
}

// Whether any page of the bytes at `data` is in memory.
bool anyResident(const void* data, int64_t bytes) {
  const int64_t page = ::sysconf(_SC_PAGESIZE);
  std::vector<unsigned char> pages(static_cast<size_t>((bytes + page - 1) / page));
  // Address space given back (ENOMEM: not mapped) holds no memory either.
  if (::mincore(const_cast<void*>(data), static_cast<size_t>(bytes), pages.data()) != 0) return errno != ENOMEM;
  return std::any_of(pages.begin(), pages.end(), [](unsigned char page) { return (page & 1) != 0; });
}

// Writes and hole punching as a disk that refuses them does: `write` answers in place of
// pwrite(2) (by default the kernel's), `punch` in place of punching (by default the kernel's);
// each counts its calls.
struct Disk {
  std::function<ssize_t(int fd, const void* data, size_t bytes, int64_t offset, int call)> write =
      [](int fd, const void* data, size_t bytes, int64_t offset, int) { return ::pwrite(fd, data, bytes, offset); };
  std::function<int(int fd, int64_t offset, int64_t bytes, int call)> punch = [](int fd, int64_t offset, int64_t bytes, int) {
    return ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, bytes);
  };
  std::atomic<int> writes = 0;
  std::atomic<int> punches = 0;

  BlockStore::SystemCalls calls() {
    return {[this](int fd, const void* data, size_t bytes, int64_t offset) { return write(fd, data, bytes, offset, writes++); },
            [this](int fd, int64_t offset, int64_t bytes) { return punch(fd, offset, bytes, punches++); }};
  }
};

// A store writing through `disk` that is the process-wide store while it lives; it ends with it,
// before the disk.
class StoreOnDisk {
public:
  StoreOnDisk(const fs::path& folder, Disk& disk) : store_(BlockStore::open(folder.string(), nullptr, disk.calls())) {
    BlockStore::replaceCurrent(store_);
  }
  ~StoreOnDisk() { BlockStore::replaceCurrent(nullptr); }
  StoreOnDisk(const StoreOnDisk&) = delete;
  StoreOnDisk& operator=(const StoreOnDisk&) = delete;

  BlockStore* operator->() const { return store_.get(); }
  explicit operator bool() const { return store_ != nullptr; }

private:
  std::shared_ptr<BlockStore> store_;
};

} // namespace

// Moved to the file, every block keeps its address and reads the same samples; a range that is
// still being written stays in memory, writable.
TEST_F(BlockStoreTest, BlocksMoveToTheFileAndReadBackUnchanged) {
  auto store = useStore(folder_);
  ASSERT_TRUE(store && store->hasFile());
  const auto source = noiseChannels(2, 300000, 7);
  const AudioContent content(source, 48000);
  EXPECT_TRUE(allOnDisk(content, false));
  EXPECT_EQ(store->bytesInMemory(), store->bytesInUse());
  EXPECT_EQ(store->bytesHeld(), 0);
  const BlockStore::Range writing = store->allocate(blockBytes());
  const float* first = content.segments().front().block->channel(0);

  ASSERT_TRUE(store->moveAllToDiskForTesting());
  EXPECT_TRUE(allOnDisk(content));
  EXPECT_FALSE(BlockStore::isOnDisk(writing));
  EXPECT_EQ(content.segments().front().block->channel(0), first);
  EXPECT_EQ(store->bytesInMemory(), writing.bytes);
  EXPECT_EQ(store->bytesHeld(), store->bytesInUse() - writing.bytes);
  EXPECT_EQ(allFrames(content), source);
  std::fill_n(writing.data, writing.bytes / int64_t{sizeof(float)}, 0.5f);
  store->release(writing);

  const AudioContent faded = applyingGain(content, -6);
  EXPECT_TRUE(allOnDisk(faded, false));
  content.pageIn(content.fullRange());
  EXPECT_EQ(allFrames(content), source);
}

// A block's bin and group summaries share its range, after the samples, and move with them.
TEST_F(BlockStoreTest, SummariesLiveWithTheSamplesAndMoveWithThem) {
  auto store = useStore(folder_);
  ASSERT_TRUE(store);
  const AudioContent content = noiseContent(300000);
  const int64_t page = ::sysconf(_SC_PAGESIZE);
  int64_t inUse = 0;
  std::vector<QuarSummary> expected;
  std::vector<std::vector<PeakSummary>> peaks(2);
  const FrameRange ranges[] = {content.fullRange(), {100, 299900}, {4096, 4096 * 40}, {65536, 65536 * 2}, {300, 9000}};
  for (const auto& segment : content.segments()) {
    const AudioBlock& block = *segment.block;
    const int64_t floats = 2 * block.frameCount() + QuarSummary::arrayFloats(2, block.frameCount());
    inUse += (floats * 4 + page - 1) / page * page;
    const float* end = block.channel(0) + floats;
    for (const auto* arrays : {&block.summary().mins, &block.summary().groupSumSquares}) {
      EXPECT_GE((*arrays)[0].data(), block.channel(1) + block.frameCount());
      EXPECT_LE((*arrays)[1].data() + (*arrays)[1].size(), end);
    }
    expected.emplace_back(blockChannels(block));
  }
  EXPECT_EQ(store->bytesInUse(), inUse);
  for (int c = 0; c < 2; ++c)
    for (const FrameRange& range : ranges) peaks[static_cast<size_t>(c)].push_back(content.peaks(c, range));

  ASSERT_TRUE(store->moveAllToDiskForTesting());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    expectSameSummary(content.segments()[i].block->summary(), expected[i]);
  }
  for (int c = 0; c < 2; ++c)
    for (size_t r = 0; r < std::size(ranges); ++r)
      EXPECT_EQ(content.peaks(c, ranges[r]), peaks[static_cast<size_t>(c)][r]) << c << " " << r;
}

// A released range's memory goes back at once, and a moved one's part of the file is punched
// out: with nothing in use, the store holds no memory and the file no disk space.
TEST_F(BlockStoreTest, ReleasedRangesGiveTheirMemoryAndDiskSpaceBack) {
  if (!disk_.mountTmpfs(folder_, "64m")) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  auto store = useStore(folder_);
  ASSERT_TRUE(store);
  std::vector<std::pair<const float*, int64_t>> ranges;  // of the blocks kept in memory
  {
    const AudioContent moved = noiseContent(400000, 1);
    ASSERT_TRUE(store->moveAllToDiskForTesting());
    const AudioContent kept = noiseContent(400000, 2);
    EXPECT_EQ(store->bytesHeld() + store->bytesInMemory(), store->bytesInUse());
    EXPECT_GT(store->bytesHeld(), 0);
    EXPECT_EQ(fileBytes(), store->bytesHeld());
    for (const Segment& segment : kept.segments()) {
      if (!segment.block->inStore()) continue;  // the short last block
      const int64_t floats = 2 * segment.block->frameCount() + QuarSummary::arrayFloats(2, segment.block->frameCount());
      ranges.emplace_back(segment.block->channel(0), floats * int64_t{sizeof(float)});
      EXPECT_TRUE(anyResident(ranges.back().first, ranges.back().second));
    }
  }
  EXPECT_EQ(store->bytesInUse(), 0);
  EXPECT_EQ(store->bytesInMemory(), 0);
  for (const auto& [data, bytes] : ranges) EXPECT_FALSE(anyResident(data, bytes));
  store->settleForTesting();  // the disk space goes back on the store's thread
  EXPECT_EQ(store->bytesHeld(), 0);
  EXPECT_EQ(fileBytes(), 0);
  // Small blocks stay on the heap.
  const BlockRef small = AudioBlock::make(noiseChannels(1, 100, 1));
  EXPECT_FALSE(small->inStore());
  EXPECT_EQ(store->bytesInUse(), 0);
}

// Past the budget, the background thread moves blocks to the disk, the least recently made or
// read first, until the memory is within the budget.
TEST_F(BlockStoreTest, PastTheBudgetTheLeastRecentlyUsedBlocksMove) {
  auto store = useStore(folder_);
  ASSERT_TRUE(store);
  store->setBudgetForTesting(17 * blockBytes() / 2);
  const AudioContent first = blockByBlock(noiseChannels(2, 4 * blockFrames, 1));
  const AudioContent second = blockByBlock(noiseChannels(2, 4 * blockFrames, 2));
  store->settleForTesting();
  EXPECT_TRUE(allOnDisk(first, false));
  EXPECT_TRUE(allOnDisk(second, false));
  static_cast<void>(first.readChannels(first.fullRange()));
  const AudioContent third = blockByBlock(noiseChannels(2, 2 * blockFrames, 3));
  store->settleForTesting();
  EXPECT_LE(store->bytesInMemory(), store->budgetBytes());
  EXPECT_EQ(store->bytesInMemory() + store->bytesHeld(), store->bytesInUse());
  // Moved: a first part of the blocks in the order second, first, third.
  std::vector<bool> moved;
  for (const AudioContent* content : {&second, &first, &third})
    for (const Segment& segment : content->segments()) moved.push_back(segment.block->isOnDisk());
  EXPECT_TRUE(moved.front());
  EXPECT_TRUE(std::is_sorted(moved.begin(), moved.end(), std::greater<>())) << ::testing::PrintToString(moved);
  EXPECT_EQ(allFrames(second), noiseChannels(2, 4 * blockFrames, 2));
}

// The least recently made or read range moves first: a read is newer than every range made and
// read before it, and a held range stays in memory. Three ranges are made in turn, then read and
// held as each case says; with room for two, one moves.
TEST_F(BlockStoreTest, TheLeastRecentlyMadeOrReadRangeMovesFirst) {
  const struct {
    const char* name;
    const char* steps;  // "m": make the next range; "r2": read range 2; "h2": hold range 2
    int moved;
  } cases[] = {
      {"read from the newest to the oldest", "m m m r2 r1 r0", 2},
      {"a range made after a read", "m m r0 m", 1},
      {"read again", "m m m r0 r1 r2 r0", 1},
      {"the oldest held", "m m m h0", 1},
      {"the least recently read held", "m m m r2 r1 r0 h2", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = useStore(folder_);
    ASSERT_TRUE(store);
    std::vector<BlockStore::Range> ranges;
    std::istringstream steps(c.steps);
    for (std::string step; steps >> step;) {
      if (step == "m") {
        ranges.push_back(store->allocate(blockBytes()));
        store->seal(ranges.back());
        continue;
      }
      const BlockStore::Range& range = ranges.at(static_cast<size_t>(step[1] - '0'));
      if (step[0] == 'r')
        store->noteUse(range);
      else
        BlockStore::hold(range);
    }
    store->setBudgetForTesting(5 * blockBytes() / 2);
    store->settleForTesting();
    for (size_t i = 0; i < ranges.size(); ++i) EXPECT_EQ(BlockStore::isOnDisk(ranges[i]), static_cast<int>(i) == c.moved) << i;
    for (const BlockStore::Range& range : ranges) store->release(range);
  }
}

// Every run of ranges on the disk between ranges in memory splits the store's address space into
// more mappings, of which the kernel allows a process a limited number: 100,000 ranges of 64 KiB,
// every other one read, then the budget halved. The store keeps to its share of the limit, which
// leaves memory to be mapped elsewhere, and every range reads as written.
TEST_F(BlockStoreTest, RangesMovedBetweenRangesInMemoryKeepTheMappingsWithinTheStoresShare) {
  const auto processMappings = [] {
    std::ifstream maps("/proc/self/maps");
    return std::count(std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>(), '\n');
  };
  constexpr int64_t elsewhere = 128;  // what the test itself and the sanitizers may map meanwhile
  const auto before = processMappings();
  auto store = useStore(folder_);
  ASSERT_TRUE(store && store->hasFile());
  constexpr int count = 100000;
  constexpr int64_t bytes = 64 << 10;
  constexpr int64_t floats = bytes / int64_t{sizeof(float)};
  store->setBudgetForTesting(count * bytes);
  std::vector<BlockStore::Range> ranges;
  for (int i = 0; i < count; ++i) {
    ranges.push_back(store->allocate(bytes));
    ranges.back().data[0] = ranges.back().data[floats - 1] = static_cast<float>(i);
    store->seal(ranges.back());
  }
  for (int i = 1; i < count; i += 2) store->noteUse(ranges[static_cast<size_t>(i)]);
  store->setBudgetForTesting(count * bytes / 2);
  store->settleForTesting();

  const int64_t share = store->mappingShare();
  EXPECT_LE(store->mappings(), share);
  EXPECT_LE(processMappings() - before, store->mappings() + elsewhere);  // the store's count is the kernel's
  EXPECT_LE(store->bytesInMemory(), store->budgetBytes());
  // Memory outside the store, from the heap's own mapping, and a file read through a stream.
  const std::vector<char> heap(size_t{256} << 20, 1);
  std::ifstream status("/proc/self/status");
  EXPECT_TRUE(status.good());
  int64_t wrong = 0;
  for (int i = 0; i < count; ++i) {
    const float* data = ranges[static_cast<size_t>(i)].data;
    wrong += data[0] != static_cast<float>(i) || data[floats - 1] != static_cast<float>(i);
  }
  EXPECT_EQ(wrong, 0);
  for (const BlockStore::Range& range : ranges) store->release(range);
  store->settleForTesting();
  EXPECT_EQ(store->bytesHeld(), 0);
  EXPECT_LE(processMappings() - before, store->mappings() + elsewhere);
}

// The kernel joins anonymous memory only where it shares one record of its pages: memory mapped
// into the hole a released range leaves between ranges on the disk, once written, stays a mapping
// of its own. Ranges P A B C Q side by side at the end of the address space, A B C moved to the
// disk, B released and a new range D made in its place and written, then A and C released, then
// the rest: after each step the store counts at least the mappings the kernel lists in its
// address space, and once nothing is left in use it gives the address space back.
TEST_F(BlockStoreTest, TheStoreNeverCountsFewerMappingsThanTheKernelLists) {
  auto store = useStore(folder_);
  ASSERT_TRUE(store && store->hasFile());
  store->setBudgetForTesting(int64_t{1} << 40);
  constexpr int64_t bytes = 64 << 10;
  constexpr int64_t extent = int64_t{1} << 30;
  const auto expectCounted = [&](const char* step) {
    store->settleForTesting();
    const int64_t kernel = store->kernelMappingsForTesting();
    EXPECT_GE(store->mappings(), kernel) << step;
    EXPECT_LE(store->mappings(), store->mappingShare()) << step;
    return kernel;
  };
  const auto write = [](const BlockStore::Range& range, float value) {
    std::fill_n(range.data, range.bytes / int64_t{sizeof(float)}, value);
  };
  // What goes before them, never written, keeps their extent in use to the last step.
  const BlockStore::Range before = store->allocate(extent - 5 * bytes);
  const BlockStore::Range p = store->allocate(bytes), a = store->allocate(bytes), b = store->allocate(bytes),
                    c = store->allocate(bytes), q = store->allocate(bytes);
  ASSERT_EQ(q.data + bytes / int64_t{sizeof(float)}, before.data + extent / int64_t{sizeof(float)});
  for (const BlockStore::Range* range : {&p, &a, &b, &c, &q}) write(*range, 1);
  for (const BlockStore::Range* range : {&a, &b, &c}) store->seal(*range);  // P and Q stay in memory
  expectCounted("made");
  store->moveAllToDiskForTesting();
  for (const BlockStore::Range* range : {&a, &b, &c}) EXPECT_TRUE(BlockStore::isOnDisk(*range));
  expectCounted("A B C moved");
  store->release(b);
  expectCounted("B released");
  const BlockStore::Range d = store->allocate(bytes);
  EXPECT_EQ(d.data, b.data);
  write(d, 2);
  expectCounted("D made in B's place");
  store->release(a);
  expectCounted("A released");
  store->release(c);
  expectCounted("C released");
  EXPECT_EQ(std::count(d.data, d.data + bytes / int64_t{sizeof(float)}, 2.0f), bytes / int64_t{sizeof(float)});
  for (const BlockStore::Range range : {d, p, q}) store->release(range);
  expectCounted("all but the first released");
  store->release(before);
  EXPECT_EQ(expectCounted("all released"), 0);
  EXPECT_EQ(store->mappings(), 0);
}

// Ranges of 16 to 64 pages made, read and released at random under a budget of a few of them,
// so that ranges move to the disk and memory goes over released space all the time: the store
// counts at least the mappings the kernel lists whenever it rests, and none once all is released.
TEST_F(BlockStoreTest, TheCountHoldsThroughRandomMakingReadingAndReleasing) {
  const int64_t page = ::sysconf(_SC_PAGESIZE);
  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    auto store = useStore(folder_);
    ASSERT_TRUE(store && store->hasFile());
    store->setBudgetForTesting(64 * 16 * page);
    std::mt19937 random(seed);
    std::vector<std::pair<BlockStore::Range, float>> live;
    int64_t wrong = 0;
    for (int step = 1; step <= 600; ++step) {
      const unsigned choice = random() % 10;
      if (live.empty() || choice < 4) {
        const BlockStore::Range range = store->allocate(static_cast<int64_t>(16 + random() % 49) * page);
        std::fill_n(range.data, range.bytes / int64_t{sizeof(float)}, static_cast<float>(step));
        store->seal(range);
        live.emplace_back(range, static_cast<float>(step));
      } else {
        const size_t at = random() % live.size();
        const auto [range, mark] = live[at];
        wrong += std::count_if(range.data, range.data + range.bytes / int64_t{sizeof(float)}, [&](float sample) { return sample != mark; });
        if (choice < 7) {
          store->noteUse(range);
        } else {
          store->release(range);
          live[at] = live.back();
          live.pop_back();
        }
      }
      if (step % 20 == 0) {
        store->settleForTesting();
        ASSERT_GE(store->mappings(), store->kernelMappingsForTesting()) << step;
      }
    }
    EXPECT_EQ(wrong, 0);
    for (const auto& [range, mark] : live) store->release(range);
    store->settleForTesting();
    EXPECT_EQ(store->mappings(), 0);
    EXPECT_EQ(store->kernelMappingsForTesting(), 0);
  }
}

// At its share of mappings the store starts no more runs on the disk: as where the disk refuses,
// memory holds new ranges up to twice the budget, and a new range past that fails saying why.
// Memory goes over a released range in the midst of a run again only once that keeps within the
// share: here once its neighbours are released too, and the whole run is memory again.
TEST_F(BlockStoreTest, AtItsShareOfMappingsTheStoreSplitsNoMore) {
  auto store = useStore(folder_);
  ASSERT_TRUE(store && store->hasFile());
  store->setMappingShareForTesting(48);
  constexpr int64_t bytes = 64 << 10;
  // Three ranges side by side, then ranges that move alone, each between ranges being written.
  std::vector<BlockStore::Range> side, alone, writing;
  writing.push_back(store->allocate(bytes));
  for (int i = 0; i < 3; ++i) side.push_back(store->allocate(bytes));
  for (int i = 0; i < 40; ++i) {
    writing.push_back(store->allocate(bytes));
    alone.push_back(store->allocate(bytes));
  }
  for (const auto* ranges : {&side, &alone})
    for (const BlockStore::Range& range : *ranges) {
      std::fill_n(range.data, bytes / int64_t{sizeof(float)}, 0.25f);
      store->seal(range);
    }
  const int64_t budget = 40 * bytes;
  store->setBudgetForTesting(budget);
  store->settleForTesting();
  EXPECT_LE(store->mappings(), store->mappingShare());
  EXPECT_TRUE(std::all_of(side.begin(), side.end(), [](const auto& range) { return BlockStore::isOnDisk(range); }));
  const auto moved = std::count_if(alone.begin(), alone.end(), [](const auto& range) { return BlockStore::isOnDisk(range); });
  EXPECT_GT(moved, 0);
  EXPECT_LT(moved, 40);
  EXPECT_FALSE(store->moveAllToDiskForTesting());
  try {
    for (int i = 0; i < 80; ++i) writing.push_back(store->allocate(bytes));
    ADD_FAILURE() << "memory past twice the budget was handed out";
  } catch (const QuarError& error) {
    EXPECT_EQ(error.kind(), QuarError::Kind::outOfSpace);
    EXPECT_EQ(error.errorDescription(), "There isn\u2019t enough memory for the audio. The system lets no more of it be kept "
                                        "in the folder \u201C" + folder_.string() + "\u201D.");
  }
  EXPECT_GT(store->bytesInMemory(), 2 * budget - bytes);
  EXPECT_LE(store->bytesInMemory(), 2 * budget);
  for (const auto* ranges : {&side, &alone})
    for (const BlockStore::Range& range : *ranges)
      EXPECT_EQ(std::count(range.data, range.data + bytes / int64_t{sizeof(float)}, 0.25f), bytes / int64_t{sizeof(float)});

  // The middle one of the three side by side waits, punched out, until the others are released
  // (with room in memory, so that nothing else moves meanwhile).
  store->setBudgetForTesting(100 * budget);
  const int64_t mappings = store->mappings();
  const int64_t held = store->bytesHeld();
  store->release(side[1]);
  store->settleForTesting();
  EXPECT_EQ(store->mappings(), mappings);
  EXPECT_EQ(store->bytesHeld(), held - bytes);
  store->release(side[0]);
  store->release(side[2]);
  store->settleForTesting();
  EXPECT_LE(store->mappings(), mappings);
  EXPECT_GE(store->mappings(), store->kernelMappingsForTesting());
  EXPECT_EQ(store->bytesHeld(), held - 3 * bytes);
  for (const auto* ranges : {&alone, &writing})
    for (const BlockStore::Range& range : *ranges) store->release(range);
  store->settleForTesting();
  EXPECT_EQ(store->bytesHeld(), 0);
  EXPECT_EQ(store->bytesInUse(), 0);
}

// Past the budget (and an eighth), a new block waits while the disk takes older ones; once the
// disk refuses them, memory holds blocks up to twice the budget, and a new block past that fails.
TEST_F(BlockStoreTest, PastTheBudgetANewBlockWaitsForTheDiskOrFailsPastTwiceIt) {
  for (const int refusal : {0, ENOSPC}) {
    SCOPED_TRACE(refusal);
    std::promise<void> opened;
    std::shared_future<void> gate = opened.get_future().share();
    std::atomic<int> written = 0;
    Disk disk;
    disk.write = [&](int fd, const void* data, size_t bytes, int64_t offset, int) -> ssize_t {
      gate.wait();
      if (refusal != 0) return errno = refusal, -1;
      const ssize_t result = ::pwrite(fd, data, bytes, offset);
      ++written;
      return result;
    };
    const StoreOnDisk store(folder_, disk);
    ASSERT_TRUE(store);
    store->setBudgetForTesting(2 * blockBytes());
    std::vector<BlockStore::Range> ranges;
    for (int i = 0; i < 2; ++i) {
      ranges.push_back(store->allocate(blockBytes()));
      store->seal(ranges.back());
    }
    // Three more, on another thread: the disk is held back until they started.
    std::future<std::vector<int>> more = std::async(std::launch::async, [&] {
      std::vector<int> outcomes;  // the writes done when each came, or minus the error it met
      std::vector<BlockStore::Range> made;
      for (int i = 0; i < 3; ++i) {
        try {
          made.push_back(store->allocate(blockBytes()));
          store->seal(made.back());
          outcomes.push_back(written);
        } catch (const QuarError& error) {
          outcomes.push_back(-error.systemError());
        }
      }
      for (const BlockStore::Range& range : made) store->release(range);
      return outcomes;
    });
    opened.set_value();
    const std::vector<int> outcomes = more.get();
    if (refusal == 0) {
      ASSERT_EQ(outcomes.size(), 3u);
      for (int i = 0; i < 3; ++i) EXPECT_GE(outcomes[static_cast<size_t>(i)], i + 1);  // each after a block moved
    } else {
      EXPECT_EQ(outcomes, (std::vector<int>{0, 0, -refusal}));
    }
    for (const BlockStore::Range& range : ranges) store->release(range);
    store->settleForTesting();
    EXPECT_EQ(store->bytesInUse(), 0);
    EXPECT_EQ(store->bytesInMemory(), 0);
    EXPECT_EQ(store->bytesHeld(), 0);
  }
}

// A long content made on many threads with a budget of a few blocks: the disk takes what memory
// may not hold, and every sample reads back.
TEST_F(BlockStoreTest, AContentManyTimesTheBudgetLivesOnTheDisk) {
  auto store = useStore(folder_);
  ASSERT_TRUE(store);
  store->setBudgetForTesting(2 * blockBytes());
  const auto source = noiseChannels(2, 40 * blockFrames, 5);
  AudioContentBuilder builder(2, 48000);
  builder.append(source);
  const AudioContent content = builder.build();
  store->settleForTesting();
  EXPECT_LE(store->bytesInMemory(), store->budgetBytes());
  EXPECT_GE(store->bytesHeld(), store->bytesInUse() - 2 * blockBytes());
  EXPECT_EQ(allFrames(content), source);
  const AudioContent quieter = applyingGain(content, -1);
  store->settleForTesting();
  EXPECT_LE(store->bytesInMemory(), store->budgetBytes());
  EXPECT_EQ(allFrames(content), source);
}

// A write the disk refuses, whole or in part, leaves the range in memory and the counters and
// the file as they were; past twice the budget a new block then fails, saying why. Short and
// interrupted writes are carried on to the end.
TEST_F(BlockStoreTest, RefusedWritesLeaveEverythingAsItWas) {
  if (!disk_.mountTmpfs(folder_, "32m")) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  using Write = std::function<ssize_t(int fd, const void* data, size_t bytes, int64_t offset, int call)>;
  const auto refuse = [](int error) -> Write {
    return [error](int, const void*, size_t, int64_t, int) -> ssize_t { return errno = error, -1; };
  };
  const struct {
    const char* name;
    Write write;
    int error;  // 0: the writes go through
  } cases[] = {
      {"full", refuse(ENOSPC), ENOSPC},
      {"over quota", refuse(EDQUOT), EDQUOT},
      {"failing disk", refuse(EIO), EIO},
      {"full part way",
       [](int fd, const void* data, size_t bytes, int64_t offset, int call) -> ssize_t {
         if (call % 2 == 1) return errno = ENOSPC, -1;
         return ::pwrite(fd, data, bytes / 2, offset);
       },
       ENOSPC},
      {"nothing written", [](int, const void*, size_t, int64_t, int) -> ssize_t { return 0; }, ENOSPC},
      {"short and interrupted",
       [](int fd, const void* data, size_t bytes, int64_t offset, int call) -> ssize_t {
         if (call % 3 == 0) return errno = EINTR, -1;
         return ::pwrite(fd, data, std::min<size_t>(bytes, 12345), offset);
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Disk disk;
    disk.write = c.write;
    const StoreOnDisk store(folder_, disk);
    ASSERT_TRUE(store);
    store->setBudgetForTesting(3 * blockBytes());
    const auto source = noiseChannels(2, 5 * blockFrames, 3);
    const AudioContent content = blockByBlock(source);
    const int64_t inUse = store->bytesInUse();
    EXPECT_EQ(store->moveAllToDiskForTesting(), c.error == 0);
    EXPECT_EQ(allFrames(content), source);
    if (c.error == 0) {
      EXPECT_TRUE(allOnDisk(content));
      EXPECT_EQ(store->bytesHeld(), inUse);
      EXPECT_EQ(fileBytes(), inUse);
      continue;
    }
    EXPECT_TRUE(allOnDisk(content, false));
    EXPECT_EQ(store->bytesInUse(), inUse);
    EXPECT_EQ(store->bytesInMemory(), inUse);
    EXPECT_EQ(store->bytesHeld(), 0);
    EXPECT_EQ(fileBytes(), 0);
    // Five blocks are in memory; two more would pass twice the budget.
    expectOutOfSpace([&] { static_cast<void>(blockByBlock(noiseChannels(2, 2 * blockFrames, 4))); }, c.error);
    EXPECT_EQ(store->bytesInUse(), inUse);
    // A take being recorded is never refused.
    AudioContentBuilder take(2, 48000, BlockSamples::Placement::storeOrHeap);
    take.append(noiseChannels(2, 2 * blockFrames, 4));
    EXPECT_TRUE(allOnDisk(take.build(), false));
  }
}

// Space the file system would not punch out is counted as held and used again; a refusal stops
// no later punching, and what was refused is asked again once nothing is in use.
TEST_F(BlockStoreTest, SpaceThatCannotBePunchedOutIsCountedAndReused) {
  const struct {
    const char* name;
    int refusals;  // the first punches refused
  } cases[] = {{"never punched", 1 << 30}, {"first punch refused", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Disk disk;
    disk.punch = [&](int fd, int64_t offset, int64_t bytes, int call) {
      if (call < c.refusals) return errno = EOPNOTSUPP, -1;
      return ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, bytes);
    };
    const StoreOnDisk store(folder_, disk);
    ASSERT_TRUE(store);
    int64_t held = 0;
    {
      const AudioContent first = noiseContent(20 * blockFrames, 1);
      {
        const AudioContent second = noiseContent(20 * blockFrames, 2);
        ASSERT_TRUE(store->moveAllToDiskForTesting());
        held = store->bytesHeld();
        EXPECT_EQ(held, store->bytesInUse());
      }
      store->settleForTesting();
      // The second content's space was refused: all of it, or its first batch.
      EXPECT_GT(store->bytesHeld(), store->bytesInUse());
      if (c.refusals > 1) {
        EXPECT_EQ(store->bytesHeld(), held);
      }
    }
    store->settleForTesting();
    EXPECT_EQ(store->bytesInUse(), 0);
    if (c.refusals == 1) {
      EXPECT_EQ(store->bytesHeld(), 0);  // the refused space too, asked again
      EXPECT_GE(disk.punches, 3);
      continue;
    }
    EXPECT_EQ(store->bytesHeld(), held);
    const AudioContent again = noiseContent(40 * blockFrames, 3);
    ASSERT_TRUE(store->moveAllToDiskForTesting());
    EXPECT_EQ(store->bytesHeld(), held);
  }
}

// A folder that cannot hold the file makes a store of memory alone: audio lives there up to
// twice the budget, and past it an edit fails, saying why the folder could not help.
TEST_F(BlockStoreTest, AFolderThatCannotHoldTheFileKeepsTheAudioInMemory) {
  { std::FILE* f = std::fopen((folder_ / "file").c_str(), "w"); std::fclose(f); }
  const fs::path readOnly = folder_ / "read-only";
  fs::create_directories(readOnly);
  MountedDisk readOnlyDisk;
  const bool mountedReadOnly = readOnlyDisk.mountTmpfs(readOnly, "1m", true);
  const struct {
    const char* name;
    fs::path folder;
    int error;
  } cases[] = {{"part of the path is a file", folder_ / "file" / "Quarnel", ENOTDIR},
               {"a disk that can only be read", readOnly / "Quarnel", EROFS}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error == EROFS && !mountedReadOnly) continue;
    std::string why;
    auto store = BlockStore::open(c.folder.string(), &why);
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->hasFile());
    EXPECT_NE(why.find(c.folder.string()), std::string::npos) << why;
    BlockStore::replaceCurrent(store);
    store->setBudgetForTesting(4 * blockBytes());
    const auto source = noiseChannels(2, 6 * blockFrames, 3);
    const AudioContent content(source, 48000);
    EXPECT_TRUE(allOnDisk(content, false));
    EXPECT_FALSE(store->moveAllToDiskForTesting());
    try {
      static_cast<void>(applyingGain(content, -3));
      ADD_FAILURE() << "an edit past twice the budget was made";
    } catch (const QuarError& error) {
      EXPECT_EQ(error.kind(), QuarError::Kind::outOfSpace);
      EXPECT_EQ(error.message(), c.folder.string());
      EXPECT_EQ(error.systemError(), c.error);
      EXPECT_TRUE(error.errorDescription().starts_with("There isn\u2019t enough memory for the audio.")) << error.what();
    }
    EXPECT_EQ(allFrames(content), source);
    EXPECT_EQ(store->bytesInUse(), store->bytesInMemory());
  }
  BlockStore::replaceCurrent(nullptr);
}

TEST_F(BlockStoreTest, DefaultFolderFollowsXdgCacheHome) {
  const char* old = std::getenv("XDG_CACHE_HOME");
  const std::string saved = old ? old : "";
  ::setenv("XDG_CACHE_HOME", "/some/cache", 1);
  EXPECT_EQ(BlockStore::defaultFolder(), "/some/cache/Quarnel");
  ::setenv("XDG_CACHE_HOME", "relative", 1);
  EXPECT_EQ(BlockStore::defaultFolder(), std::string(std::getenv("HOME")) + "/.cache/Quarnel");
  if (old)
    ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_CACHE_HOME");
}

// Under a limit of address space that leaves no room for an extent of 1 GiB, the store maps
// smaller ones, and gives them back once nothing is left in them: a child process limited to
// what it maps now and 600 MiB more makes three ranges of 100 MiB, then, all released, maps
// 500 MiB outside the store.
TEST_F(BlockStoreTest, UnderALimitOfAddressSpaceExtentsAreSmallerAndGivenBack) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int64_t mapped = 0;  // kB
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmSize:")) mapped = std::stoll(line.substr(7));
    const rlimit limit{static_cast<rlim_t>(mapped * 1024 + (int64_t{600} << 20)), RLIM_INFINITY};
    if (mapped == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(10);
    // The limit bites: no gigabyte is left.
    if (void* gigabyte = ::mmap(nullptr, size_t{1} << 30, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        gigabyte != MAP_FAILED)
      ::_exit(11);
    {
      auto store = BlockStore::open(folder_.string());
      if (!store) ::_exit(12);
      std::vector<BlockStore::Range> ranges;
      for (int i = 0; i < 3; ++i) {
        ranges.push_back(store->allocate(100 << 20, false));
        if (!ranges.back().data) ::_exit(13 + i);
        ranges.back().data[0] = 1;
      }
      for (const BlockStore::Range& range : ranges) store->release(range);
      if (store->mappings() != 0) ::_exit(16);
    }
    void* outside = ::mmap(nullptr, size_t{500} << 20, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ::_exit(outside == MAP_FAILED ? 17 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no limit set, 11: the limit does not bite, 12: no store, 13-15: range "
                                       "not made, 16: mappings left, 17: the address space was not given back";
}

// Where the address-space limit (ulimit -v) leaves no room for the audio, the refusal names that
// limit alone, not the folder, whose disk has room: in a child limited to what it maps and 64 MiB
// more, which leaves no room for an extent.
TEST_F(BlockStoreTest, ARefusalForWantOfAddressSpaceNamesTheLimitAlone) {
  const auto run = runUnderAddressSpaceLimit(int64_t{64} << 20, [&] {
    const auto store = BlockStore::open(folder_.string());
    if (!store || !store->hasFile()) return std::string("no store");
    try {
      store->release(store->allocate(1 << 20));
      return std::string("not refused");
    } catch (const QuarError& error) {
      return error.errorDescription();
    }
  });
  ASSERT_TRUE(run);
  EXPECT_EQ(run->text, "There isn\u2019t enough memory for the audio. The program may map at most " +
                           binaryBytes(run->limit) + " of address space (ulimit -v).");
}

// Releases are made from the destructors of blocks, also while a failed job unwinds: with every
// allocation failing for a while, ranges in memory and on the disk are released (as a destructor
// does, noexcept), and the background thread, woken to give the disk space back and to move
// ranges past the budget, goes on once the heap has memory again. Everything goes back.
TEST_F(BlockStoreTest, ReleasesAndTheStoresThreadSurviveAHeapThatFailsEveryAllocation) {
  auto store = useStore(folder_);
  ASSERT_TRUE(store && store->hasFile());
  constexpr int64_t bytes = 256 << 10;
  std::vector<BlockStore::Range> onDisk, inMemory;
  for (int i = 0; i < 64; ++i) {
    const BlockStore::Range range = store->allocate(bytes);
    ASSERT_TRUE(range.data);
    std::fill_n(range.data, bytes / int64_t{sizeof(float)}, static_cast<float>(i));
    store->seal(range);
    (i < 32 ? onDisk : inMemory).push_back(range);
    if (i == 31) ASSERT_TRUE(store->moveAllToDiskForTesting());
  }
  {
    const FailingAllocations none(0);
    // Past the budget: the thread is asked to move ranges, and to give the disk space back.
    store->setBudgetForTesting(bytes);
    const int64_t allocations = quar::testing::allocationsDuring([&]() noexcept {
      for (size_t i = 0; i < onDisk.size(); ++i) {
        store->release(onDisk[i]);
        store->release(inMemory[i]);
      }
    });
    EXPECT_EQ(allocations, 0);
    // A while for the thread to meet the failing heap (nothing here may allocate).
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
         std::chrono::steady_clock::now() < until;) {
    }
  }
  store->settleForTesting();
  EXPECT_EQ(store->bytesInUse(), 0);
  EXPECT_EQ(store->bytesInMemory(), 0);
  EXPECT_EQ(store->bytesHeld(), 0);
  EXPECT_EQ(fileBytes(), 0);
  EXPECT_EQ(store->mappings(), 0);
  EXPECT_EQ(store->kernelMappingsForTesting(), 0);
  // And it goes on working.
  const auto source = noiseChannels(2, 6 * blockFrames, 5);
  const AudioContent content(source, 48000);
  store->setBudgetForTesting(2 * blockBytes());
  store->settleForTesting();
  EXPECT_GT(store->bytesHeld(), 0);
  EXPECT_EQ(allFrames(content), source);
}

// The store's thread is started again when next needed after it could not start: a child
// process whose address space has no room for a thread's stack makes ranges past twice a small
// budget, which are refused with words that name the cause; once there is room again, a range
// starts the thread, which moves ranges to the disk.
TEST_F(BlockStoreTest, AThreadThatCouldNotStartIsStartedWhenNextNeeded) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr int64_t bytes = 256 << 10;
    auto store = BlockStore::open(folder_.string());
    if (!store || !store->hasFile()) ::_exit(10);
    // Its first extent mapped before the limit.
    std::vector<BlockStore::Range> ranges{store->allocate(bytes)};
    int64_t mapped = 0;  // kB
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmSize:")) mapped = std::stoll(line.substr(7));
    // Threads get stacks of 64 MiB, more than the room left and than any stack glibc keeps from
    // threads that ended.
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstacksize(&attributes, size_t{64} << 20);
    if (::pthread_setattr_default_np(&attributes) != 0) ::_exit(11);
    rlimit previous{};
    ::getrlimit(RLIMIT_AS, &previous);
    const rlimit limit{static_cast<rlim_t>(mapped * 1024 + (int64_t{4} << 20)), previous.rlim_max};
    if (mapped == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(11);
    store->setBudgetForTesting(4 * bytes);
    try {
      for (int i = 0; i < 16; ++i) {
        ranges.push_back(store->allocate(bytes));
        ranges.back().data[0] = 1;
        store->seal(ranges.back());
      }
      ::_exit(12);
    } catch (const QuarError& error) {
      if (error.errorDescription().find("could not start the thread") == std::string::npos) ::_exit(13);
    }
    ::setrlimit(RLIMIT_AS, &previous);
    for (int i = 0; i < 4; ++i) {
      ranges.push_back(store->allocate(bytes));
      store->seal(ranges.back());
    }
    store->settleForTesting();
    if (store->bytesHeld() == 0 || store->bytesInMemory() > 4 * bytes) ::_exit(14);
    for (const BlockStore::Range& range : ranges) store->release(range);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no store, 11: no limit set, 12: nothing refused, 13: the refusal does "
                                       "not name the thread, 14: nothing moved once the thread could start";
}

TEST_F(BlockStoreTest, KilledProcessLeavesNoFile) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto store = BlockStore::open(folder_.string());
    BlockStore::replaceCurrent(store);
    // Made on this thread: the worker pool's threads were not forked.
    const AudioContent content = blockByBlock(noiseChannels(2, 300000, 7));
    const char byte = store && store->moveAllToDiskForTesting() && store->bytesHeld() > 0 ? 1 : 0;
    static_cast<void>(::write(ready[1], &byte, 1));
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, 1);
  EXPECT_TRUE(fs::is_empty(folder_));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(fs::is_empty(folder_));
  ::close(ready[0]);
  ::close(ready[1]);
}

// With the disk full and memory at twice its budget, an edit is an error that leaves the content,
// the counters and the disk's free space as they were; an edit that fits in memory succeeds.
TEST_F(BlockStoreTest, FullDiskIsAnErrorAndLeavesTheContent) {
  if (!disk_.mountTmpfs(folder_, "4m")) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  auto store = useStore(folder_);
  ASSERT_TRUE(store);
  store->setBudgetForTesting(6 * blockBytes());
  const AudioContent content = noiseContent(16 * blockFrames);  // 8.5 MB: half on the 4 MB disk
  const auto before = allFrames(content);
  EXPECT_FALSE(store->moveAllToDiskForTesting());
  const int64_t used = store->bytesInUse();
  const int64_t held = store->bytesHeld();
  const int64_t free = freeBytes();
  EXPECT_GT(held, 0);
  try {
    static_cast<void>(applyingGain(content, -3));
    FAIL() << "an edit beyond the disk and memory succeeded";
  } catch (const QuarError& error) {
    EXPECT_EQ(error.kind(), QuarError::Kind::outOfSpace);
    EXPECT_EQ(error.message(), folder_.string());
    EXPECT_EQ(error.errorDescription(), "There isn\u2019t enough space on the disk for the audio in the folder \u201C" +
                                            folder_.string() + "\u201D.");
  }
  EXPECT_EQ(allFrames(content), before);
  EXPECT_EQ(store->bytesInUse(), used);
  EXPECT_EQ(store->bytesHeld(), held);
  EXPECT_EQ(store->bytesInMemory(), used - held);
  EXPECT_EQ(freeBytes(), free);
  const AudioContent quieter = applyingGain(content, -3, FrameRange(0, blockFrames));
  EXPECT_EQ(quieter.frameCount(), content.frameCount());
}

// On real disks of both kinds, one of them copy-on-write, filled by the store or from outside:
// audio past what the disk and memory hold is an error, never a signal, and the disk's space
// is all back once the store is gone.
TEST_F(BlockStoreTest, AFullExt4OrBtrfsDiskIsAnErrorThatKeepsNothing) {
  std::vector<std::string> skipped;
  for (const std::string type : {"ext4", "btrfs"}) {
    SCOPED_TRACE(type);
    if (!disk_.mountImage(folder_, type, 256)) {
      skipped.push_back(type);
      continue;
    }
    const int64_t freeAtFirst = freeBytes();
    {
      auto store = useStore(folder_);
      ASSERT_TRUE(store);
      store->setBudgetForTesting(8 * blockBytes());
      fillDisk("filler", int64_t{16} << 20);
      const int64_t free = freeBytes();
      // Beyond the disk and twice the budget, whatever the threads were writing.
      expectOutOfSpace([] { static_cast<void>(noiseContent(64 * blockFrames)); });
      store->settleForTesting();
      EXPECT_EQ(store->bytesInUse(), 0);
      EXPECT_EQ(store->bytesHeld(), 0);
      EXPECT_NEAR(static_cast<double>(freeBytes()), static_cast<double>(free), 1 << 20);
      // What fits stays whole when the disk then fills up from outside, and an edit of all of it fails.
      const auto source = noiseChannels(2, 12 * blockFrames, 9);
      const AudioContent content(source, 48000);
      store->settleForTesting();
      fillDisk("more", 0);
      expectOutOfSpace([&] { static_cast<void>(applyingGain(content, -3)); });
      EXPECT_EQ(allFrames(content), source);
    }
    BlockStore::replaceCurrent(nullptr);
    fs::remove(folder_ / "filler");
    fs::remove(folder_ / "more");
    EXPECT_NEAR(static_cast<double>(freeBytes()), static_cast<double>(freeAtFirst), 1 << 20);
    ASSERT_TRUE(disk_.unmount());
  }
  if (!skipped.empty()) GTEST_SKIP() << "no image of " << skipped.front() << " could be mounted here";
}

// A room is storage in the store from the start: finished, it is the block (cut to the frames
// written); dropped unfinished, or finished empty, its space is given back.
TEST_F(BlockStoreTest, RoomsHoldTheirSpaceOnlyUntilDroppedOrFinished) {
  auto store = useStore(folder_);
  ASSERT_TRUE(store);
  const auto source = noiseChannels(2, 70000, 9);
  AudioContentAssembler assembler(2, 48000);
  {
    const std::unique_ptr<BlockRoom> dropped = assembler.room(2, 0, blockFrames);
    EXPECT_GT(store->bytesInUse(), 2 * blockFrames * int64_t{sizeof(float)});
  }
  EXPECT_EQ(store->bytesInUse(), 0);
  assembler.room(2, 0, blockFrames)->finish(0);
  EXPECT_EQ(store->bytesInUse(), 0);
  for (const auto& [start, frames] : {std::pair<int64_t, int64_t>{0, blockFrames}, {blockFrames, 70000 - blockFrames}}) {
    // The last room is made whole-block long and finished with what is left.
    const std::unique_ptr<BlockRoom> room = assembler.room(2, start, blockFrames);
    for (size_t c = 0; c < 2; ++c) std::copy_n(source[c].begin() + start, frames, room->channels()[c]);
    room->finish(frames);
  }
  const AudioContent content = assembler.build();
  EXPECT_EQ(content.segments().front().block->inStore(), true);
  EXPECT_EQ(allFrames(content), source);
  EXPECT_EQ(content.peaks(1, content.fullRange()), AudioContent(source, 48000).peaks(1, content.fullRange()));
}
