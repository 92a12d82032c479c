// Job pools under several threads at once: tasks started from many threads and from tasks, a
// pool destroyed with tasks queued or while a task starts more, and a pool without threads. Tasks write plain (unsynchronised)
// memory that is read once the pool says they are done; run under ThreadSanitizer as well, which
// sees any write not ordered before its read.
#include <gtest/gtest.h>

#include <QThread>


#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "dsp/ParallelFor.h"
#include "platform/JobPool.h"
#include "support/ThreadsCannotStart.h"

using JobPool::Pool;

namespace {

// Runs body(index) on `count` threads at once and waits for them.
template <typename Body>
void onThreads(int count, const Body& body) {
  std::vector<std::thread> threads;
  for (int index = 0; index < count; ++index) threads.emplace_back([&body, index] { body(index); });
  for (auto& thread : threads) thread.join();
}

// A task that waits until `open` is set.
std::function<void()> waitingFor(const std::atomic<bool>& open) {
  return [&open] {
    while (!open.load()) std::this_thread::yield();
  };
}

} // namespace

// Six threads start tasks on one pool while they ask it how many threads it has and whether it
// is done: every task runs once, and its write is seen after waitForDone.
TEST(JobPoolThreads, TasksStartedFromManyThreadsRunOnceAndAreSeenAfterWaitForDone) {
  constexpr int starters = 6;
  constexpr int perStarter = 150;
  Pool pool(QStringLiteral("TestJobs"), QThread::InheritPriority, 4);
  std::vector<int> runs(starters * perStarter, 0);
  onThreads(starters, [&](int starter) {
    for (int i = 0; i < perStarter; ++i) {
      const size_t slot = static_cast<size_t>(starter * perStarter + i);
      pool.start([&runs, slot] { ++runs[slot]; });
      if (i % 16 == 0) {
        EXPECT_GE(pool.threadCount(), 1);
        pool.waitForDone(0);
      }
    }
  });
  ASSERT_TRUE(pool.waitForDone(60000));
  EXPECT_EQ(runs, std::vector<int>(starters * perStarter, 1));
  EXPECT_LE(pool.threadCount(), 4);
}

// waitForDone waits for a task that is running while none is queued.
TEST(JobPoolThreads, WaitForDoneWaitsForTheRunningTask) {
  Pool pool(QStringLiteral("TestJobs"), QThread::InheritPriority, 2);
  std::atomic<bool> entered{false};
  std::atomic<bool> open{false};
  int result = 0;
  pool.start([&] {
    entered = true;
    waitingFor(open)();
    result = 1;
  });
  while (!entered.load()) std::this_thread::yield();
  EXPECT_FALSE(pool.waitForDone(0));
  std::thread opener([&] { open = true; });
  ASSERT_TRUE(pool.waitForDone());
  EXPECT_EQ(result, 1);
  opener.join();
}

// Tasks that start tasks (three levels, three each) and run concurrent loops, as edits on the
// pool do: waitForDone waits for the ones started while it waits, and all their writes are seen.
TEST(JobPoolThreads, TasksStartedByTasksAreWaitedForToo) {
  Pool pool(QStringLiteral("TestJobs"), QThread::InheritPriority, 3);
  constexpr int tasks = 1 + 3 + 9 + 27;
  constexpr int64_t width = 16;
  std::vector<std::vector<int64_t>> written(tasks);
  std::atomic<int> nextSlot{0};
  std::function<void(int)> task = [&](int depth) {
    const auto slot = static_cast<size_t>(nextSlot.fetch_add(1));
    written[slot].assign(width, -1);
    quar::parallelFor(width, true, [&](int64_t i) { written[slot][static_cast<size_t>(i)] = i; });
    if (depth < 3)
      for (int child = 0; child < 3; ++child) pool.start([&task, depth] { task(depth + 1); });
  };
  pool.start([&] { task(0); });
  ASSERT_TRUE(pool.waitForDone(60000));
  ASSERT_EQ(nextSlot.load(), tasks);
  std::vector<int64_t> expected(width);
  for (int64_t i = 0; i < width; ++i) expected[static_cast<size_t>(i)] = i;
  for (const auto& slot : written) EXPECT_EQ(slot, expected);
}

// A pool destroyed while its threads are busy and tasks are queued runs every queued task before
// it is gone.
TEST(JobPoolThreads, DestroyingAPoolRunsItsQueuedTasksFirst) {
  auto pool = std::make_unique<Pool>(QStringLiteral("TestJobs"), QThread::InheritPriority, 2);
  std::atomic<bool> open{false};
  std::atomic<bool> destroying{false};
  pool->start(waitingFor(open));
  pool->start(waitingFor(open));
  std::vector<int> runs(200, 0);
  for (size_t i = 0; i < runs.size(); ++i) pool->start([&runs, i] { ++runs[i]; });

  std::thread opener([&] {
    while (!destroying.load()) std::this_thread::yield();
    open = true;
  });
  destroying = true;
  pool.reset();
  opener.join();
  EXPECT_EQ(runs, std::vector<int>(200, 1));
}

// A task that starts two more while its pool is destroyed: the threads started for them are
// joined before the pool is gone (both tasks have run by then), and nothing they use goes first.
TEST(JobPoolThreads, ThreadsStartedByATaskWhileThePoolIsDestroyedAreJoined) {
  auto owned = std::make_unique<Pool>(QStringLiteral("TestJobs"), QThread::InheritPriority, 4);
  Pool* const pool = owned.get();
  std::atomic<bool> destroying{false};
  std::vector<int> runs(2, 0);
  pool->start([&] {
    while (!destroying.load()) std::this_thread::yield();
    // The destructor waits for this thread by now; the pool's other threads have left.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (size_t i = 0; i < runs.size(); ++i)
      pool->start([&runs, i] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ++runs[i];
      });
  });
  destroying = true;
  owned.reset();
  EXPECT_EQ(runs, std::vector<int>(2, 1));
}

// Tasks started from several threads at once on a pool that has no thread (none could start) all
// run once threads start again, on the threads the pool then starts.
TEST(JobPoolThreads, APoolWithoutThreadsRunsTasksStartedMeanwhileOnceOneStarts) {
  std::optional<Pool> pool;
  std::vector<int> runs(4 * 50, 0);
  std::atomic<bool> go{false};
  std::atomic<int> started{0};
  std::vector<std::thread> starters;  // made while threads can start
  for (int s = 0; s < 4; ++s)
    starters.emplace_back([&, s] {
      while (!go.load()) std::this_thread::yield();
      for (size_t i = 0; i < 50; ++i) {
        const size_t slot = static_cast<size_t>(s) * 50 + i;
        pool->start([&runs, slot] { ++runs[slot]; });
      }
      started.fetch_add(1);
    });
  {
    const quar::testing::ThreadsCannotStart noThreads;
    pool.emplace(QStringLiteral("TestJobs"), QThread::InheritPriority, 4);
    EXPECT_EQ(pool->threadCount(), 0);
    go = true;
    while (started.load() < 4) std::this_thread::yield();
  }
  for (auto& starter : starters) starter.join();
  pool->start([] {});
  ASSERT_TRUE(pool->waitForDone(60000));
  EXPECT_GE(pool->threadCount(), 1);
  EXPECT_EQ(runs, std::vector<int>(4 * 50, 1));
}
