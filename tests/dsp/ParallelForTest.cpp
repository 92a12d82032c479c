#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/QuarError.h"
#include "dsp/ParallelFor.h"
#include "dsp/ScopedFlushToZero.h"
#include "support/AllocationCounting.h"

using namespace quar;

TEST(ParallelFor, ZeroIterationsNeverCallTheBody) {
  for (bool concurrent : {false, true}) {
    int calls = 0;
    parallelFor(0, concurrent, [&](int64_t) { ++calls; });
    parallelFor(-3, concurrent, [&](int64_t) { ++calls; });
    EXPECT_EQ(calls, 0);
  }
}

TEST(ParallelFor, SerialLoopRunsInOrderOnTheCaller) {
  std::vector<int64_t> order;
  const auto caller = std::this_thread::get_id();
  parallelFor(5, false, [&](int64_t i) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    order.push_back(i);
  });
  EXPECT_EQ(order, (std::vector<int64_t>{0, 1, 2, 3, 4}));
}

TEST(ParallelFor, RunsEveryIndexExactlyOnceBeforeReturning) {
  for (int64_t count : {1, 2, 7, 1000}) {
    std::vector<std::atomic<int>> calls(static_cast<size_t>(count));
    parallelFor(count, true, [&](int64_t i) { calls[static_cast<size_t>(i)].fetch_add(1); });
    for (int64_t i = 0; i < count; ++i) EXPECT_EQ(calls[static_cast<size_t>(i)].load(), 1) << "index " << i;
  }
}

// Batches sized by the width keep every processor the process may use busy, and no more.
TEST(ParallelFor, TheWidthIsTheProcessorsOfTheAffinityAndThatManyIterationsRunAtOnce) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  const int width = parallelForWidth();
  EXPECT_EQ(width, CPU_COUNT(&set));

  // Every iteration waits for all the others: only a pool as wide as stated gets them all in.
  std::mutex mutex;
  std::condition_variable allIn;
  int arrived = 0;
  std::atomic<int> met{0};
  parallelFor(width, true, [&](int64_t) {
    std::unique_lock lock(mutex);
    if (++arrived == width) allIn.notify_all();
    if (allIn.wait_for(lock, std::chrono::seconds(30), [&] { return arrived == width; })) met.fetch_add(1);
  });
  EXPECT_EQ(met.load(), width);
}

TEST(ParallelFor, ConcurrentAndNestedCallersAllFinish) {
  constexpr int callers = 4;
  std::atomic<int64_t> total{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < callers; ++t)
    threads.emplace_back([&] {
      for (int round = 0; round < 20; ++round)
        parallelFor(8, true, [&](int64_t) { parallelFor(4, true, [&](int64_t) { total.fetch_add(1); }); });
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(total.load(), callers * 20 * 8 * 4);
}

TEST(ParallelFor, RethrowsTheBodysErrorAfterTheRunningIterations) {
  for (bool concurrent : {false, true}) {
    std::atomic<int> running{0};
    EXPECT_THROW(parallelFor(64, concurrent,
                             [&](int64_t i) {
                               running.fetch_add(1);
                               if (i == 3) throw std::runtime_error("body failed");
                               running.fetch_sub(1);
                             }),
                 std::runtime_error);
    EXPECT_EQ(running.load(), 1);  // only the failed iteration is left counted
  }
  // An iteration whose memory runs out, on whichever thread it runs.
  {
    const quar::testing::FailingAllocations noLargeBuffers(1 << 20);
    EXPECT_THROW(parallelFor(64, true, [](int64_t i) { std::vector<float> buffer(i == 40 ? 1 << 20 : 16); }),
                 std::bad_alloc);
  }
  // The pool keeps working afterwards.
  std::atomic<int> calls{0};
  parallelFor(16, true, [&](int64_t) { calls.fetch_add(1); });
  EXPECT_EQ(calls.load(), 16);
}

namespace {

// Whether the current thread flushes a denormal result to zero.
bool flushesDenormals() {
  volatile float tiny = 1e-30f;
  return tiny * 1e-10f == 0.0f;
}

// A loop as wide as the pool whose iterations each wait for all the others, so that every thread
// of the pool runs one, each running a nested loop too: how many of all those iterations flushed
// denormals to zero, and how many ran.
std::pair<int, int> flushingIterations() {
  const int width = parallelForWidth();
  std::mutex mutex;
  std::condition_variable allIn;
  int arrived = 0;
  std::atomic<int> flushing{0}, ran{0};
  const auto count = [&] {
    ran.fetch_add(1);
    if (flushesDenormals()) flushing.fetch_add(1);
  };
  parallelFor(width, true, [&](int64_t) {
    count();
    {
      std::unique_lock lock(mutex);
      if (++arrived == width) allIn.notify_all();
      allIn.wait_for(lock, std::chrono::seconds(30), [&] { return arrived == width; });
    }
    parallelFor(4, true, [&](int64_t) { count(); });
  });
  return {flushing.load(), ran.load()};
}

} // namespace

// Every iteration runs in the floating-point mode of the thread that called the loop, on that
// thread or a worker, nested or not: denormals flush to zero where the caller flushes them and
// are kept where it does not, also on workers that ran a flushing caller's loop just before.
TEST(ParallelFor, IterationsRunInTheCallersFloatingPointMode) {
  std::thread([] {
    ASSERT_FALSE(flushesDenormals());
    for (const bool flushing : {false, true, false}) {
      SCOPED_TRACE(flushing ? "flushing" : "keeping denormals");
      std::optional<ScopedFlushToZero> mode;
      if (flushing) mode.emplace();
      const auto [flushed, ran] = flushingIterations();
      EXPECT_EQ(ran, parallelForWidth() * 5);
      EXPECT_EQ(flushed, flushing ? ran : 0);
      EXPECT_EQ(flushesDenormals(), flushing);
    }
  }).join();
}

TEST(ParallelFor, BatchesReportAfterEachBatchAndStopWhenCancelled) {
  std::vector<std::atomic<int>> calls(70);
  std::vector<double> fractions;
  parallelForBatches(
      70, 32, [&](int64_t i) { calls[static_cast<size_t>(i)].fetch_add(1); },
      [&](double fraction) {
        fractions.push_back(fraction);
        return true;
      });
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].load(), 1) << "index " << i;
  EXPECT_EQ(fractions, (std::vector<double>{32.0 / 70, 64.0 / 70, 1.0}));

  std::atomic<int64_t> highest{-1};
  EXPECT_THROW(parallelForBatches(
                   70, 32,
                   [&](int64_t i) {
                     for (int64_t seen = highest.load(); i > seen && !highest.compare_exchange_weak(seen, i);) {}
                   },
                   [](double) { return false; }),
               CancellationError);
  EXPECT_EQ(highest.load(), 31);  // the first batch ran, the later ones did not start

  int ran = 0;
  parallelForBatches(0, 8, [&](int64_t) { ++ran; }, [](double) { return false; });
  EXPECT_EQ(ran, 0);  // nothing to do: nothing to report either
}

namespace {

constexpr const char* noThreadsVariable = "QUAR_TEST_NO_THREADS";

} // namespace

// Where no thread can start (no memory or address space for its stack), a concurrent loop runs
// every iteration on the calling thread, and the workers are tried again at the next loop. The
// child below runs with a stack limit that no address space holds, which every thread it starts
// is given until it sets a stack size of its own.
TEST(ParallelFor, WithoutThreadsTheCallerRunsEveryIteration) {
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = "ulimit -s 274877906944 && " + std::string(noThreadsVariable) + "=1 exec '" + program +
                              "' --gtest_filter=ParallelFor.NoThreadsChild >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended with signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The child of WithoutThreadsTheCallerRunsEveryIteration; skipped when run on its own.
TEST(ParallelFor, NoThreadsChild) {
  if (!std::getenv(noThreadsVariable)) GTEST_SKIP() << "run by WithoutThreadsTheCallerRunsEveryIteration";
  ASSERT_THROW(std::thread([] {}).join(), std::system_error) << "threads still start here";
  EXPECT_EQ(parallelForWidth(), 1);
  const auto caller = std::this_thread::get_id();
  std::vector<int> calls(100);
  parallelFor(100, true, [&](int64_t i) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    ++calls[static_cast<size_t>(i)];
  });
  EXPECT_EQ(calls, std::vector<int>(100, 1));

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, size_t{8} << 20);
  pthread_setattr_default_np(&attributes);
  pthread_attr_destroy(&attributes);
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  std::atomic<int> again{0};
  parallelFor(100, true, [&](int64_t) { ++again; });
  EXPECT_EQ(again, 100);
  EXPECT_EQ(parallelForWidth(), CPU_COUNT(&set));
}
