#include "dsp/ParallelFor.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "base/Mutex.h"
#include "base/Precondition.h"
#include "base/QuarError.h"
#include "dsp/ScopedFlushToZero.h"

namespace quar {

namespace {

// One parallelFor call: iterations are claimed through `next`; `done` counts iterations that
// finished or were skipped after a failure. Workers run them in the caller's floating-point mode.
struct Job {
  Job(int64_t count, const std::function<void(int64_t)>& body)
      : count(count), body(body), flushToZero(ScopedFlushToZero::isEnabled()) {}

  const int64_t count;
  const std::function<void(int64_t)>& body;
  const bool flushToZero;
  std::atomic<int64_t> next{0};
  std::atomic<int64_t> done{0};
  std::atomic<bool> failed{false};
  Mutex mutex;
  std::condition_variable_any finished;
  std::exception_ptr error QUAR_GUARDED_BY(mutex);

  // Runs iterations from `claimed` on, and then claimed ones, until none is left. The body is
  // only touched for claimed indices, and the owner waits for all of them, so it outlives every
  // use.
  void work(int64_t claimed) {
    for (int64_t i = claimed; i < count; i = next.fetch_add(1)) {
      if (!failed.load(std::memory_order_relaxed)) {
        std::exception_ptr caught;
        try {
          body(i);
        } catch (...) {
          caught = std::current_exception();
        }
        // The failure is kept after the handler, where the lock rules are checked.
        if (caught) {
          MutexLock lock(mutex);
          if (!error) error = std::move(caught);
          failed = true;
        }
      }
      if (done.fetch_add(1) + 1 == count) {
        MutexLock lock(mutex);
        finished.notify_all();
      }
    }
  }

  // Waits for every iteration; hands over the first failure (null: none), so that it goes on the
  // caller's thread and not with the job on a worker's.
  std::exception_ptr wait() QUAR_EXCLUDES(mutex) {
    MutexLock lock(mutex);
    while (done.load() != count) finished.wait(mutex);
    return std::exchange(error, nullptr);
  }
};

// The process-wide pool: one worker per CPU the process may run on, minus the calling thread,
// which always works on its own job. Workers take the oldest job that still has iterations. A
// worker that cannot start (no memory or address space for its stack) leaves the pool narrower,
// down to no worker at all, and is tried again at the next loop; meanwhile callers run their
// iterations with the workers there are, or alone.
class WorkerPool {
public:
  static WorkerPool& shared() {
    static WorkerPool pool;
    return pool;
  }

  ~WorkerPool() {
    {
      MutexLock lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    MutexLock lock(startMutex_);
    for (auto& worker : workers_) worker.join();
  }

  int width() {
    startMissing();
    return started_.load() + 1;
  }

  void run(int64_t count, const std::function<void(int64_t)>& body) {
    startMissing();
    auto job = std::make_shared<Job>(count, body);
    // The calling thread takes the first iteration before any worker can: it always works on
    // its own job, so what it reports between iterations (progress) it reports at least once.
    const int64_t first = job->next.fetch_add(1);
    if (const int started = started_.load(); started > 0) {
      {
        MutexLock lock(mutex_);
        jobs_.push_back(job);
      }
      const int64_t helpers = std::min<int64_t>(count - 1, started);
      for (int64_t h = 0; h < helpers; ++h) wake_.notify_one();
    }
    job->work(first);
    remove(job);
    if (const std::exception_ptr error = job->wait()) std::rethrow_exception(error);
  }

private:
  WorkerPool() : wanted_(availableCPUs() - 1) { startMissing(); }

  // Starts the workers that are not running yet, until one cannot start.
  void startMissing() QUAR_EXCLUDES(startMutex_) {
    if (started_.load() == wanted_) return;
    MutexLock lock(startMutex_);
    try {
      workers_.reserve(static_cast<size_t>(wanted_));
      while (std::ssize(workers_) < wanted_) {
        workers_.emplace_back([this] { workerLoop(); });
        started_.store(static_cast<int>(workers_.size()));
      }
    } catch (const std::exception&) {
    }
  }

  static int availableCPUs() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  }

  void workerLoop() {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        MutexLock lock(mutex_);
        while (!stopping_ && jobs_.empty()) wake_.wait(mutex_);
        if (stopping_) return;
        job = jobs_.front();
      }
      {
        const ScopedFlushToZero mode(job->flushToZero);
        job->work(job->next.fetch_add(1));
      }
      remove(job);
    }
  }

  void remove(const std::shared_ptr<Job>& job) QUAR_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    const auto found = std::find(jobs_.begin(), jobs_.end(), job);
    if (found != jobs_.end()) jobs_.erase(found);
  }

  Mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::shared_ptr<Job>> jobs_ QUAR_GUARDED_BY(mutex_);
  bool stopping_ QUAR_GUARDED_BY(mutex_) = false;
  const int wanted_;  // workers: one per processor but the caller's
  Mutex startMutex_;
  std::vector<std::thread> workers_ QUAR_GUARDED_BY(startMutex_);  // joined by the destructor
  std::atomic<int> started_{0};  // workers_.size(), read without the lock
};

} // namespace

void parallelFor(int64_t count, bool concurrent, const std::function<void(int64_t)>& body) {
  if (count <= 0) return;
  if (!concurrent || count == 1) {
    for (int64_t i = 0; i < count; ++i) body(i);
    return;
  }
  WorkerPool::shared().run(count, body);
}

int parallelForWidth() { return WorkerPool::shared().width(); }

void parallelForBatches(int64_t count, int64_t batch, const std::function<void(int64_t)>& body,
                        const std::function<bool(double)>& progress) {
  QUAR_PRECONDITION(batch >= 1, "Batches need at least one iteration");
  for (int64_t first = 0; first < count; first += batch) {
    const int64_t size = std::min(batch, count - first);
    parallelFor(size, size > 1, [&](int64_t index) { body(first + index); });
    if (progress && !progress(static_cast<double>(first + size) / static_cast<double>(count)))
      throw CancellationError();
  }
}

} // namespace quar
