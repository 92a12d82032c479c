// parallelFor from several threads at once, nested, failing and cancelled, with iterations that
// write plain (unsynchronised) memory the caller reads once the call has returned or thrown; run
// under ThreadSanitizer as well, which sees any write the return does not order before the read.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/QuarError.h"
#include "dsp/ParallelFor.h"
#include "support/ThreadsCannotStart.h"

using namespace quar;

namespace {

// Runs body(caller) on `callers` threads at once and waits for them.
template <typename Body>
void onThreads(int callers, const Body& body) {
  std::vector<std::thread> threads;
  for (int caller = 0; caller < callers; ++caller) threads.emplace_back([&body, caller] { body(caller); });
  for (auto& thread : threads) thread.join();
}

} // namespace

// Callers on several threads share the pool, each with loops nested two deep: every write of every
// iteration, at either depth, is in place when the caller's call returns.
TEST(ParallelForThreads, WhatIterationsWriteIsSeenWhenTheCallReturns) {
  constexpr int64_t outer = 24;
  constexpr int64_t inner = 8;
  std::vector<int> wrong(6, 0);
  onThreads(6, [&](int caller) {
    for (int round = 0; round < 8; ++round) {
      std::vector<int64_t> written(outer * inner, -1);
      parallelFor(outer, true, [&](int64_t i) {
        parallelFor(inner, true, [&](int64_t j) { written[static_cast<size_t>(i * inner + j)] = i * inner + j + round; });
      });
      for (int64_t k = 0; k < outer * inner; ++k)
        if (written[static_cast<size_t>(k)] != k + round) ++wrong[static_cast<size_t>(caller)];
    }
  });
  EXPECT_EQ(wrong, std::vector<int>(6, 0));
}

// A body that throws on a worker: the caller gets that exception (made on the worker) once every
// iteration that was running has finished, and sees what they wrote; iterations after it may be
// skipped but never half done.
TEST(ParallelForThreads, AFailureReachesTheCallerAfterTheRunningIterationsWithTheirWrites) {
  constexpr int64_t count = 512;
  std::vector<std::string> messages(4);
  std::vector<int> wrong(4, 0);
  onThreads(4, [&](int caller) {
    std::vector<int64_t> written(count, -1);
    try {
      parallelFor(count, true, [&](int64_t i) {
        if (i == 300) throw std::runtime_error("iteration 300 of caller " + std::to_string(caller));
        written[static_cast<size_t>(i)] = i;
      });
    } catch (const std::runtime_error& error) {
      messages[static_cast<size_t>(caller)] = error.what();
    }
    for (int64_t i = 0; i < count; ++i) {
      const int64_t value = written[static_cast<size_t>(i)];
      if (i == 300 ? value != -1 : value != -1 && value != i) ++wrong[static_cast<size_t>(caller)];
    }
  });
  for (int caller = 0; caller < 4; ++caller)
    EXPECT_EQ(messages[static_cast<size_t>(caller)], "iteration 300 of caller " + std::to_string(caller));
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// A cancel from another thread while a batch runs, with other callers keeping the pool busy:
// the batch in progress finishes, no later one starts, and the caller sees the finished batches'
// writes.
TEST(ParallelForThreads, ACancelWhileABatchRunsStopsTheLaterBatches) {
  constexpr int64_t count = 4096;
  constexpr int64_t batch = 64;
  constexpr int64_t waitsAt = 3 * batch + 10;  // in the fourth batch
  std::atomic<bool> cancelled{false};
  std::atomic<bool> waiting{false};
  std::atomic<bool> busy{true};
  std::vector<int64_t> written(count, -1);

  std::thread others([&] {
    onThreads(3, [&](int) {
      while (busy.load()) {
        std::vector<int> scratch(64, 0);
        parallelFor(64, true, [&](int64_t i) { scratch[static_cast<size_t>(i)] = 1; });
      }
    });
  });
  std::thread canceller([&] {
    while (!waiting.load()) std::this_thread::yield();
    cancelled = true;
  });
  EXPECT_THROW(parallelForBatches(
                   count, batch,
                   [&](int64_t i) {
                     if (i == waitsAt) {
                       waiting = true;
                       while (!cancelled.load()) std::this_thread::yield();
                     }
                     written[static_cast<size_t>(i)] = i;
                   },
                   [&](double) { return !cancelled.load(); }),
               CancellationError);
  canceller.join();
  busy = false;
  others.join();

  for (int64_t i = 0; i < count; ++i)
    ASSERT_EQ(written[static_cast<size_t>(i)], i < 4 * batch ? i : -1) << "index " << i;
}

// Callers loop while no worker can start, then again once they can: a later loop starts the workers while the other
// callers' loops run, and every iteration of every loop runs once. Each test runs in a process of
// its own under ctest, so the pool is first made here, without workers.
TEST(ParallelForThreads, WorkersThatCouldNotStartAreStartedWhileOthersLoop) {
  constexpr int callers = 4;
  constexpr int64_t count = 256;
  std::atomic<int> phase{0}, finished{0};
  std::vector<int> wrong(callers, 0);
  std::vector<std::thread> threads;
  for (int caller = 0; caller < callers; ++caller)
    threads.emplace_back([&, caller] {
      for (int round = 1; round <= 2; ++round) {
        while (phase.load() < round) std::this_thread::yield();
        for (int loop = 0; loop < 4; ++loop) {
          std::vector<int64_t> written(count, -1);
          parallelFor(count, true, [&](int64_t i) { written[static_cast<size_t>(i)] = i + loop; });
          for (int64_t i = 0; i < count; ++i)
            if (written[static_cast<size_t>(i)] != i + loop) ++wrong[static_cast<size_t>(caller)];
        }
        ++finished;
      }
    });
  {
    const quar::testing::ThreadsCannotStart noThreads;
    phase = 1;
    while (finished.load() < callers) std::this_thread::yield();
  }
  phase = 2;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(callers, 0));
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  EXPECT_EQ(parallelForWidth(), CPU_COUNT(&set));
}
