// JobPool: the process-wide thread pools of background work, one for user-initiated jobs (edits,
// clipboard conversion, tempo detection) and one at low priority for utility work (loudness
// analyses), and the hand-back of a result to the GUI thread. Work on a pool sees only values
// and shared tokens, never a model: its result reaches the owner on the GUI thread, and is
// dropped when the owner was destroyed meanwhile. A pool lets go of a task's function as soon as
// it has run and gives the memory freed by then back to the system. Work catches its own
// failures and hands them to its owner; what escapes it all the same (a failed allocation, say)
// is only written to standard error, so that no task ends the program.
#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

#include "base/Mutex.h"

namespace JobPool {

// Threads that run tasks in the order they came: a task goes to an idle thread, else to a thread
// started for it (at most `maxThreads`), else it waits for the next thread that is free. The
// first thread starts with the pool; threads stay until the pool goes, which waits for every
// task first, also for those that tasks start meanwhile, and for the threads started for them. A thread that cannot start (no memory or address space for its stack) leaves its
// task queued for the threads there are; a pool that has none runs the task on the thread that
// starts it, and tries again with the next task. Thread-safe.
class Pool final : public QObject {
public:
  Pool(const QString& name, QThread::Priority priority, int maxThreads, QObject* parent = nullptr);
  ~Pool() override;

  // Queues `task`, which must not throw; runs it before returning while the pool has no thread.
  void start(std::function<void()> task) QUAR_EXCLUDES(mutex_);
  // Waits until no task is queued or running, at most `milliseconds` (below 0: for good);
  // returns whether none is.
  bool waitForDone(int milliseconds = -1) QUAR_EXCLUDES(mutex_);
  // The threads started so far.
  int threadCount() const QUAR_EXCLUDES(mutex_);

private:
  void startThread() QUAR_REQUIRES(mutex_);
  void work() QUAR_EXCLUDES(mutex_);

  const QString name_;
  const QThread::Priority priority_;
  const int maxThreads_;
  mutable quar::Mutex mutex_;
  std::condition_variable_any wake_;  // a task came, or the pool ends
  std::condition_variable_any done_;  // no task is queued or running
  std::deque<std::function<void()>> tasks_ QUAR_GUARDED_BY(mutex_);
  std::vector<QThread*> threads_ QUAR_GUARDED_BY(mutex_);
  size_t idle_ QUAR_GUARDED_BY(mutex_) = 0;     // threads waiting for a task
  size_t running_ QUAR_GUARDED_BY(mutex_) = 0;  // tasks running
  bool stopping_ QUAR_GUARDED_BY(mutex_) = false;
};

// The pool for user-initiated jobs; made on first use (on the GUI thread), owned by the application.
Pool& userInitiated();

// Runs `work` on the user-initiated pool.
void start(std::function<void()> work);

// The pool for utility work, whose threads run at low priority; made on first use (on the GUI
// thread), owned by the application.
Pool& utility();

// Runs `work` on the utility pool.
void startUtility(std::function<void()> work);

// Queues `fn(owner)` on the GUI thread unless `owner` has been destroyed by then. Callable from
// any thread: the owner is only dereferenced on the GUI thread. `fn` must be copyable.
template <typename Owner, typename Fn>
void deliver(QPointer<Owner> owner, Fn fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;  // shutting down
  QMetaObject::invokeMethod(
      app,
      [owner = std::move(owner), fn = std::move(fn)] {
        if (Owner* alive = owner.data()) fn(*alive);
      },
      Qt::QueuedConnection);
}

// Runs `work` on the user-initiated pool, then `done(owner, error)` on the GUI thread with what
// `work` threw (null after success), unless `owner` has been destroyed by then. Call on the
// GUI thread.
template <typename Owner>
void run(Owner* owner, std::function<void()> work, std::function<void(Owner& owner, std::exception_ptr error)> done) {
  start([guard = QPointer<Owner>(owner), work = std::move(work), done = std::move(done)] {
    std::exception_ptr error;
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    deliver(guard, [done, error](Owner& alive) { done(alive, error); });
  });
}

} // namespace JobPool
