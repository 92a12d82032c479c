#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <QThread>


#include <atomic>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "editor/JobRunner.h"
#include "platform/JobPool.h"
#include "support/AllocationCounting.h"
#include "support/ThreadsCannotStart.h"

using quar::testing::ThreadsCannotStart;

namespace {

// Work that needs a large buffer, as an edit's or an analysis's does.
float largeBufferWork() {
  std::vector<float> buffer(1 << 20, 0.5f);
  return buffer.back();
}

// What `error` is: "bad_alloc", "runtime_error", or "none".
const char* kindOf(const std::exception_ptr& error) {
  if (!error) return "none";
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    return "bad_alloc";
  } catch (const std::runtime_error&) {
    return "runtime_error";
  } catch (...) {
  }
  return "other";
}

} // namespace

// A job whose memory runs out fails like any other: its owner learns of the bad_alloc on the GUI
// thread, through the job runner and the pool alike, and the next job runs as usual.
TEST(JobPoolTest, AJobWithoutMemoryReportsItsFailure) {
  const auto withoutMemory = [](auto start) {
    std::optional<std::exception_ptr> reported;
    {
      const quar::testing::FailingAllocations noLargeBuffers(1 << 20);
      start(reported);
      JobPool::userInitiated().waitForDone();
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return reported.has_value(); }, 20000));
    return reported.value_or(nullptr);
  };

  JobRunner runner;
  bool gotContent = false;
  const std::exception_ptr runnerError = withoutMemory([&](std::optional<std::exception_ptr>& reported) {
    runner.run(
        QStringLiteral("Gain"),
        [](ProgressToken&) {
          largeBufferWork();
          return quar::AudioContent(2, 48000);
        },
        [&](const ProgressToken& token, const JobRunner::Outcome& outcome) {
          gotContent = outcome.content.has_value();
          reported = outcome.error;
          EXPECT_TRUE(JobRunner::reportsError(token, outcome.error));
        });
  });
  EXPECT_STREQ(kindOf(runnerError), "bad_alloc");
  EXPECT_FALSE(gotContent);
  EXPECT_FALSE(runner.busy());

  QObject owner;
  const std::exception_ptr poolError = withoutMemory([&](std::optional<std::exception_ptr>& reported) {
    JobPool::run<QObject>(&owner, [] { largeBufferWork(); },
                          [&](QObject&, std::exception_ptr error) { reported = error; });
  });
  EXPECT_STREQ(kindOf(poolError), "bad_alloc");

  std::optional<std::exception_ptr> after;
  JobPool::run<QObject>(&owner, [] { largeBufferWork(); }, [&](QObject&, std::exception_ptr error) { after = error; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return after.has_value(); }, 20000));
  EXPECT_STREQ(kindOf(*after), "none");
}

// Work that lets an exception escape fails alone: the pools go on with the next task.
TEST(JobPoolTest, AnExceptionThatEscapesATaskEndsOnlyThatTask) {
  std::atomic<int> ran{0};
  for (auto start : {&JobPool::start, &JobPool::startUtility}) {
    start([] { throw std::bad_alloc(); });
    start([] { throw std::runtime_error("a task failed"); });
    start([&] { ran.fetch_add(1); });
  }
  JobPool::userInitiated().waitForDone();
  JobPool::utility().waitForDone();
  EXPECT_EQ(ran.load(), 2);
}

// A thread that cannot start loses no task: what it was to run waits for the threads there are,
// on a pool of the tests' own and on the process's pools alike.
TEST(JobPoolTest, NoTaskIsLostWhenNoThreadCanStart) {
  ASSERT_THROW(([] {
                 const ThreadsCannotStart noThreads;
                 std::thread([] {}).join();
               }()),
               std::system_error)
      << "threads still start";

  const int width = QThread::idealThreadCount() + 2;  // more tasks at once than a pool has threads
  const auto blockedTasks = [&](const std::function<void(std::function<void()>)>& start) {
    std::atomic<bool> release{false};
    std::atomic<int> ran{0};
    {
      const ThreadsCannotStart noThreads;
      for (int i = 0; i < width; ++i)
        start([&] {
          while (!release.load()) std::this_thread::yield();
          ran.fetch_add(1);
        });
    }
    release = true;
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran.load() == width; }, 10000)) << ran.load() << " of " << width;
    return ran.load();
  };

  // A pool whose first thread cannot start tries again with its next task.
  std::optional<JobPool::Pool> pool;
  {
    const ThreadsCannotStart noThreads;
    pool.emplace(QStringLiteral("TestJobs"), QThread::InheritPriority, 4);
  }
  EXPECT_EQ(pool->threadCount(), 0);
  pool->start([] {});
  pool->waitForDone();
  ASSERT_EQ(pool->threadCount(), 1);
  EXPECT_EQ(blockedTasks([&](std::function<void()> task) { pool->start(std::move(task)); }), width);
  pool->waitForDone();
  EXPECT_EQ(pool->threadCount(), 1);

  for (auto* start : {&JobPool::start, &JobPool::startUtility}) {
    start([] {});
    JobPool::userInitiated().waitForDone();
    JobPool::utility().waitForDone();
    EXPECT_EQ(blockedTasks(*start), width);
  }
}

// Results of work on the pool reach, on the GUI thread, the owners that still live, with what the
// work wrote; owners destroyed while their work waited or ran get nothing.
TEST(JobPoolTest, ResultsReachOnlyTheOwnersThatStillLive) {
  constexpr int owners = 40;
  std::vector<std::unique_ptr<QObject>> alive;
  for (int i = 0; i < owners; ++i) alive.push_back(std::make_unique<QObject>());
  std::atomic<bool> open{false};
  std::vector<int> written(owners, 0);
  std::vector<int> delivered(owners, 0);  // on the GUI thread
  for (int i = 0; i < owners; ++i) {
    const auto slot = static_cast<size_t>(i);
    JobPool::run<QObject>(
        alive[slot].get(),
        [&, slot] {
          while (!open.load()) std::this_thread::yield();
          written[slot] = static_cast<int>(slot) + 1;
        },
        [&, slot](QObject&, std::exception_ptr error) {
          EXPECT_FALSE(error);
          delivered[slot] = written[slot];
        });
  }
  for (size_t i = 0; i < alive.size(); i += 2) alive[i].reset();  // while their work waits or runs
  open = true;
  ASSERT_TRUE(JobPool::userInitiated().waitForDone(60000));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        for (size_t i = 1; i < alive.size(); i += 2)
          if (delivered[i] == 0) return false;
        return true;
      },
      20000));
  QCoreApplication::sendPostedEvents();
  for (size_t i = 0; i < alive.size(); ++i) EXPECT_EQ(delivered[i], i % 2 ? static_cast<int>(i) + 1 : 0) << "owner " << i;
}

// While a pool has no thread and none can start, a task runs on the thread that starts it rather
// than waiting for a thread that may never come; the first thread is tried again with each task.
TEST(JobPoolTest, WithoutAThreadATaskRunsInTheCaller) {
  std::optional<JobPool::Pool> pool;
  const ThreadsCannotStart noThreads;
  pool.emplace(QStringLiteral("TestJobs"), QThread::InheritPriority, 4);
  ASSERT_EQ(pool->threadCount(), 0);
  std::optional<std::thread::id> ranOn;
  pool->start([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_TRUE(pool->waitForDone(1000));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(pool->threadCount(), 0);
}
