/*
 * Benchmarks the block store from the command line. storeCommand fills a fresh store with sealed
 * ranges under an effectively unlimited budget, then cuts the budget to an eighth so the ranges
 * move to the file while this thread runs timed allocate, seal and release cycles, and finally
 * checks each range's first sample. answersAtShare then times, on a second store, allocations
 * refused and allocations served once the mapping share is pinned at the current count.
 * storeChurnCommand randomly makes, reads and releases ranges under a small budget, sampling the
 * store's mapping count against the kernel's and mapping pages outside the store. Each store lives
 * in a BenchStore, whose folder is removed after the store is released.
 */
#include "StoreBench.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>

#include "Arguments.h"
#include "BenchSupport.h"
#include "base/QuarError.h"
#include "core/BlockStore.h"

namespace quar::bench {
namespace {

// A store with its file in a folder of its own in the temporary folder, removed with it.
class BenchStore {
public:
  // The process id in the folder name keeps two benchmark runs from sharing a folder; a
  // constructor that throws runs no destructor, so the failure path removes the folder itself.
  explicit BenchStore(const std::string& name)
      : folder_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    std::string why;
    store_ = BlockStore::open(folder_.string(), &why);
    if (!store_ || !store_->hasFile()) {
      std::filesystem::remove_all(folder_);
      throw std::runtime_error("the block store has no file in " + folder_.string() + ": " + why);
    }
  }
  // The store is reset first because members are destroyed only after this body, so without it the
  // folder would be removed while the store still held it.
  ~BenchStore() {
    store_.reset();
    std::filesystem::remove_all(folder_);
  }
  BenchStore(const BenchStore&) = delete;
  BenchStore& operator=(const BenchStore&) = delete;

  // Lets callers reach the store's members as store->allocate(…) without handling the shared
  // pointer.
  BlockStore* operator->() const { return store_.get(); }
  BlockStore& operator*() const { return *store_; }

private:
  std::filesystem::path folder_;
  std::shared_ptr<BlockStore> store_;
};

double microsecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// The mappings of the whole process (/proc/self/maps).
int64_t processMappings() {
  std::ifstream maps("/proc/self/maps");
  // Counts newline characters, one per line of the listing and so one per mapping.
  return std::count(std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>(), '\n');
}

// `count` ranges of `bytes`, each written and sealed, in memory.
std::vector<BlockStore::Range> makeSealed(BlockStore& store, int64_t count, int64_t bytes) {
  std::vector<BlockStore::Range> made;
  made.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    made.push_back(store.allocate(bytes));
    // A range with no data means the store found no address space; this is thrown as a plain
    // runtime error, not a QuarError, so callers that catch refusals do not swallow it.
    if (!made.back().data) throw std::runtime_error("the block store has no address space left");
    // The first sample holds the range's index, so storeCommand can later check that each range
    // still reads back its own number after being moved.
    made.back().data[0] = static_cast<float>(i);
    store.seal(made.back());
  }
  return made;
}

// With the ranges made and no run of the file among them, the store is put at its share of
// mappings: none of them may move. A refusable range is then answered at once: refused while
// memory is past twice the budget (asked by `threads` threads at once), served below it.
Json answersAtShare(int64_t ranges, int64_t bytes) {
  constexpr int tries = 200;
  constexpr int threads = 4;
  BenchStore store("quar-bench-store-share");
  // An effectively unlimited budget keeps every range in memory while they are made.
  store->setBudgetForTesting(std::numeric_limits<int64_t>::max() / 4);
  const std::vector<BlockStore::Range> made = makeSealed(*store, ranges, bytes);
  // Setting the share to the present count leaves the store no spare mappings, so no range already
  // made may move.
  store->setMappingShareForTesting(store->mappings());
  const int64_t inMemory = store->bytesInMemory();
  std::vector<double> refused, served;
  // An eighth of what is in memory puts memory at eight times the budget, past the
  // twice-the-budget line, so allocations here are expected to be refused.
  store->setBudgetForTesting(inMemory / 8);
  std::vector<std::vector<double>> times(threads);
  std::vector<int64_t> counts(threads);
  std::vector<std::thread> askers;
  for (int t = 0; t < threads; ++t)
    askers.emplace_back([&, t] {
      for (int i = 0; i < tries; ++i) {
        const auto start = std::chrono::steady_clock::now();
        // A refused allocation throws QuarError and is counted; its time is recorded either way,
        // so refused holds every attempt's time, including any that were served.
        try {
          store->release(store->allocate(bytes));
        } catch (const QuarError&) {
          ++counts[static_cast<size_t>(t)];
        }
        times[static_cast<size_t>(t)].push_back(microsecondsSince(start));
      }
    });
  // Each thread writes only its own slot of times and counts, so no lock is needed; the joins make
  // every slot complete before they are merged.
  for (std::thread& asker : askers) asker.join();
  int64_t refusals = 0;
  for (int t = 0; t < threads; ++t) {
    refused.insert(refused.end(), times[static_cast<size_t>(t)].begin(), times[static_cast<size_t>(t)].end());
    refusals += counts[static_cast<size_t>(t)];
  }
  // Two thirds of what is in memory puts memory at 1.5 times the budget, below twice it: with 800
  // MB in memory the budget is about 533 MB, so allocations should now be served.
  store->setBudgetForTesting(inMemory * 2 / 3);
  for (int i = 0; i < tries; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const BlockStore::Range range = store->allocate(bytes);
    store->seal(range);
    store->release(range);
    served.push_back(microsecondsSince(start));
  }
  Json json{{"refused", microsecondsJson(refused)}, {"served", microsecondsJson(served)}};
  json["refused"]["refusals"] = refusals;
  json["refused"]["threads"] = threads;
  // The ranges are released before the BenchStore goes out of scope and removes its folder.
  for (const BlockStore::Range& range : made) store->release(range);
  return json;
}

} // namespace

Json storeCommand(const std::vector<std::string>& words) {
  const Arguments args(words, {"ranges", "bytes"});
  args.expectPositional(0, "");
  const auto ranges = static_cast<int64_t>(args.number("ranges").value_or(200000));
  // The default range size is one memory page, as reported by sysconf.
  const auto bytes = static_cast<int64_t>(args.number("bytes").value_or(static_cast<double>(::sysconf(_SC_PAGESIZE))));
  if (ranges < 1 || bytes < 1 || bytes > (int64_t{1} << 30))
    throw UsageError("--ranges must be at least 1 and --bytes from 1 to 1073741824");
  BenchStore store("quar-bench-store");
  // All in memory first, each range written.
  store->setBudgetForTesting(std::numeric_limits<int64_t>::max() / 4);
  const std::vector<BlockStore::Range> made = makeSealed(*store, ranges, bytes);
  // Then a budget of an eighth of them: the background thread moves the rest while this thread
  // makes, seals and releases ranges of its own, as a take being recorded does.
  const int64_t budget = store->bytesInUse() / 8;
  // The watch starts before the budget drops, so moveSeconds covers the whole move, including the
  // final settle.
  const Stopwatch watch;
  store->setBudgetForTesting(budget);
  // One cycle every 250 µs, each timed from when it was due, so that a cycle that waits delays
  // those due meanwhile as it would a steady maker's; until the memory is within the budget.
  constexpr auto period = std::chrono::microseconds(250);
  std::vector<double> cycles;
  auto due = std::chrono::steady_clock::now();
  // Memory is checked only when n reaches a multiple of 64, so the loop runs 63, 127, 191, …
  // cycles; due advances by the period each time, so a late cycle leaves later ones already due,
  // with no sleep.
  for (size_t n = 1; n % 64 != 0 || store->bytesInMemory() > budget; ++n, due += period) {
    std::this_thread::sleep_until(due);
    const BlockStore::Range range = store->allocate(bytes, false);
    store->seal(range);
    store->release(range);
    cycles.push_back(microsecondsSince(due));
  }
  // Waits for the store to come to rest, so the counts below are final.
  store->settleForTesting();
  const double moveSeconds = watch.seconds();
  Json json{{"ranges", ranges},
            {"rangeBytes", made.front().bytes},
            {"budgetBytes", budget},
            {"moveSeconds", moveSeconds},
            {"bytesInMemory", store->bytesInMemory()},
            {"storeMappings", store->mappings()},
            {"kernelMappings", store->kernelMappingsForTesting()},
            {"cycle", microsecondsJson(cycles)}};
  bool intact = true;
  // Every range must still hold its own index; any single mismatch makes the result false.
  for (size_t i = 0; i < made.size(); ++i) intact = intact && made[i].data[0] == static_cast<float>(i);
  json["samplesIntact"] = intact;
  for (const BlockStore::Range& range : made) store->release(range);
  // Runs after the ranges of this store are released, on a second store in a folder of its own.
  json["atShare"] = answersAtShare(ranges, bytes);
  return json;
}

Json storeChurnCommand(const std::vector<std::string>& words) {
  const Arguments args(words, {"seconds", "budget", "seed"});
  args.expectPositional(0, "");
  const double seconds = args.number("seconds").value_or(30);
  const auto budget = static_cast<int64_t>(args.number("budget").value_or(16 << 20));
  const auto seed = static_cast<uint64_t>(args.number("seed").value_or(1));
  if (seconds <= 0 || budget < 1) throw UsageError("--seconds and --budget must be above 0");
  constexpr size_t mostLive = 1000;  // ranges in use at most
  constexpr auto sampleEvery = std::chrono::milliseconds(250);
  const int64_t page = ::sysconf(_SC_PAGESIZE);
  // Taken before the store exists, so processMappingsAdded at the end shows what the run left
  // behind in the whole process.
  const int64_t mappingsBefore = processMappings();
  BenchStore store("quar-bench-churn");
  store->setBudgetForTesting(budget);

  struct Live {
    BlockStore::Range range;
    float mark;
  };
  std::vector<Live> live;
  std::mt19937_64 random(seed);
  int64_t made = 0, reads = 0, releases = 0, refusals = 0, wrong = 0, failedMaps = 0;
  // undercountMost starts at the lowest value, so the first sample sets it even when the
  // difference is negative.
  int64_t storeMost = 0, kernelMost = 0, undercountMost = std::numeric_limits<int64_t>::min(), samples = 0;
  const auto firstOfPages = [&](const BlockStore::Range& range, const auto& visit) {
    // Visits the first float of each page: with 4096-byte pages, a 16-page range is read at
    // indices 0, 1024, …, 15360.
    for (int64_t at = 0; at < range.bytes; at += page) visit(range.data[at / int64_t{sizeof(float)}]);
  };
  // The counts once the store rests, and a mapping made outside the store.
  const auto sample = [&] {
    // The store is settled first, so its own count and the kernel's listing are compared while
    // nothing is moving.
    store->settleForTesting();
    const int64_t counted = store->mappings();
    const int64_t listed = store->kernelMappingsForTesting();
    storeMost = std::max(storeMost, counted);
    kernelMost = std::max(kernelMost, listed);
    // The difference is the mappings the kernel lists beyond those the store counts.
    undercountMost = std::max(undercountMost, listed - counted);
    ++samples;
  };
  const auto mapOutside = [&] {
    // A single anonymous page outside the store shows whether the process can still map at all; a
    // failure is only counted.
    void* mapped = ::mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
      ++failedMaps;
      return;
    }
    // Writing to the page makes the kernel actually back it before it is unmapped.
    static_cast<char*>(mapped)[0] = 1;
    ::munmap(mapped, static_cast<size_t>(page));
  };

  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  auto nextSample = start + sampleEvery;
  for (int64_t step = 0; std::chrono::steady_clock::now() < end; ++step) {
    const double choice = std::uniform_real_distribution<double>(0, 1)(random);
    // A range is made when none are live, or with fewer than 1000 live at choice below 0.4;
    // otherwise 0.4 to 0.7 reads and 0.7 and up releases. At 1000 live, choice below 0.4 also
    // reads, so 70% of steps read.
    if (live.empty() || (live.size() < mostLive && choice < 0.4)) {
      // Sizes run from 16 to 64 pages.
      const int64_t bytes = std::uniform_int_distribution<int64_t>(16, 64)(random) * page;
      // The mark is taken before the allocation, so made counts attempts, including refused ones.
      const auto mark = static_cast<float>(++made);
      try {
        const BlockStore::Range range = store->allocate(bytes);
        if (!range.data) throw std::runtime_error("the block store has no address space left");
        firstOfPages(range, [&](float& sample) { sample = mark; });
        store->seal(range);
        live.push_back({range, mark});
      } catch (const QuarError&) {
        ++refusals;
      }
    } else {
      const size_t at = std::uniform_int_distribution<size_t>(0, live.size() - 1)(random);
      if (choice < 0.7) {
        // The store is told the range is in use before its pages are read.
        store->noteUse(live[at].range);
        firstOfPages(live[at].range, [&](float sample) { wrong += sample != live[at].mark; });
        ++reads;
      } else {
        store->release(live[at].range);
        // The last live range takes the released one's place, so removal does not shift the rest.
        live[at] = live.back();
        live.pop_back();
        ++releases;
      }
    }
    // One outside mapping every 64 steps.
    if (step % 64 == 0) mapOutside();
    if (std::chrono::steady_clock::now() >= nextSample) {
      sample();
      // The next sample is timed from the end of this one, so a long settle does not cause samples
      // to follow each other at once.
      nextSample = std::chrono::steady_clock::now() + sampleEvery;
    }
  }
  sample();
  Json json{{"seconds", seconds},
            {"budgetBytes", budget},
            {"made", made},
            {"reads", reads},
            {"releases", releases},
            {"refusals", refusals},
            {"samples", samples},
            {"storeMappingsMost", storeMost},
            {"kernelMappingsMost", kernelMost},
            {"undercountMost", undercountMost},
            {"mappingShare", store->mappingShare()},
            {"samplesIntact", wrong == 0}};
  // The remaining ranges are released and the store settled before the after-release counts are
  // taken.
  for (const Live& range : live) store->release(range.range);
  store->settleForTesting();
  json["afterRelease"] = Json{{"storeMappings", store->mappings()},
                              {"kernelMappings", store->kernelMappingsForTesting()},
                              {"processMappingsAdded", processMappings() - mappingsBefore}};
  // One more outside mapping after everything is released, so a store that had used up the address
  // space shows up in failedMapsOutside.
  mapOutside();
  json["failedMapsOutside"] = failedMaps;
  return json;
}

} // namespace quar::bench
