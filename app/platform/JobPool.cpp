#include "platform/JobPool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>

#include "platform/Platform.h"

namespace JobPool {

Pool::Pool(const QString& name, QThread::Priority priority, int maxThreads, QObject* parent)
    : QObject(parent), name_(name), priority_(priority), maxThreads_(std::max(maxThreads, 1)) {
  setObjectName(name);
  threads_.reserve(static_cast<size_t>(maxThreads_));
  // One thread at once, while memory is likely to be there for it: tasks never lack a thread later.
  quar::MutexLock lock(mutex_);
  startThread();
}

Pool::~Pool() {
  {
    quar::MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // A task may start threads meanwhile: each is added before the thread of its task ends, so the
  // list is whole once its last thread has ended.
  for (size_t joined = 0;; ++joined) {
    QThread* thread = nullptr;
    {
      quar::MutexLock lock(mutex_);
      if (joined == threads_.size()) break;
      thread = threads_[joined];
    }
    thread->wait();
  }
  // The threads left work() holding the lock: taking it orders all they did before the pool's
  // memory goes, also for ThreadSanitizer, which does not see inside QThread::wait().
  quar::MutexLock lock(mutex_);
  for (QThread* thread : threads_) delete thread;
}

void Pool::start(std::function<void()> task) {
  quar::MutexLock lock(mutex_);
  if (tasks_.size() + 1 > idle_ && threads_.size() < static_cast<size_t>(maxThreads_)) startThread();
  if (threads_.empty()) {
    // No thread could start: the task runs here, rather than wait for a thread that may never come.
    lock.unlock();
    task();
    return;
  }
  tasks_.push_back(std::move(task));
  wake_.notify_one();
}

void Pool::startThread() {
  // A thread that cannot start, or finds no memory for its object, leaves the task waiting for
  // another thread.
  try {
    auto thread = std::unique_ptr<QThread>(QThread::create([this] { work(); }));
    thread->setObjectName(name_);
    thread->start(priority_);
    if (thread->isRunning()) threads_.push_back(thread.release());  // within the capacity reserved
  } catch (const std::exception&) {
  }
}

bool Pool::waitForDone(int milliseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  quar::MutexLock lock(mutex_);
  while (!tasks_.empty() || running_ != 0) {
    if (milliseconds < 0)
      done_.wait(lock);
    else if (done_.wait_until(lock, until) == std::cv_status::timeout)
      return tasks_.empty() && running_ == 0;
  }
  return true;
}

int Pool::threadCount() const {
  quar::MutexLock lock(mutex_);
  return static_cast<int>(threads_.size());
}

void Pool::work() {
  quar::MutexLock lock(mutex_);
  for (;;) {
    ++idle_;
    while (!stopping_ && tasks_.empty()) wake_.wait(lock);
    --idle_;
    if (tasks_.empty()) return;  // the pool ends
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    ++running_;
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    --running_;
    if (tasks_.empty() && running_ == 0) done_.notify_all();
  }
}

namespace {

Pool* makePool(const QString& name, QThread::Priority priority) {
  Platform::assertGuiThread();
  // glibc's allocator sets itself up on first use, unguarded: where a sanitizer's allocator stands
  // in for malloc, that first use could be the tasks' malloc_trim on two threads at once, which
  // leaves its count of threads wrong and aborts a thread's exit. Here it is the GUI thread's.
  Platform::returnFreedMemory();
  return new Pool(name, priority, QThread::idealThreadCount(), QCoreApplication::instance());
}

// `work`, released as soon as it has run: what it holds (a copy of a document's audio, say) goes
// then, and the memory it freed goes back to the system. What it throws stops here, where the
// pool would end the program.
std::function<void()> releasing(std::function<void()> work) {
  return [work = std::move(work)]() mutable {
    try {
      work();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "quarnel: a background task failed: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "quarnel: a background task failed\n");
    }
    work = nullptr;
    Platform::returnFreedMemory();
  };
}

} // namespace

Pool& userInitiated() {
  static Pool* const pool = makePool(QStringLiteral("UserInitiatedJobs"), QThread::InheritPriority);
  return *pool;
}

void start(std::function<void()> work) { userInitiated().start(releasing(std::move(work))); }

Pool& utility() {
  static Pool* const pool = makePool(QStringLiteral("UtilityJobs"), QThread::LowPriority);
  return *pool;
}

void startUtility(std::function<void()> work) { utility().start(releasing(std::move(work))); }

} // namespace JobPool
