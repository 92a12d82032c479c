// Mutex and MutexLock: a std::mutex and its scoped lock whose lock rules the compiler checks.
// Members a mutex guards are declared QUAR_GUARDED_BY(mutex), functions that run with it held
// QUAR_REQUIRES(mutex), functions that take it QUAR_EXCLUDES(mutex); clang checks them with
// -Wthread-safety, other compilers ignore them. A function that lets others in while it works
// unlocks and locks the mutex (or its MutexLock) itself and holds it again when it returns. Wait
// on a std::condition_variable_any with the Mutex or the MutexLock. The analysis does not look
// into catch handlers: a handler keeps what it caught (std::current_exception()) and guarded data
// is touched after it. Thread-safety as std::mutex; try_lock never waits (safe on the audio
// thread, where only try_lock is taken).
#pragma once

#include <mutex>

#if defined(__clang__)
#define QUAR_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUAR_THREAD_ANNOTATION(x)
#endif

#define QUAR_CAPABILITY(name) QUAR_THREAD_ANNOTATION(capability(name))
#define QUAR_SCOPED_CAPABILITY QUAR_THREAD_ANNOTATION(scoped_lockable)
#define QUAR_GUARDED_BY(mutex) QUAR_THREAD_ANNOTATION(guarded_by(mutex))
#define QUAR_REQUIRES(...) QUAR_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QUAR_ACQUIRE(...) QUAR_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QUAR_TRY_ACQUIRE(...) QUAR_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define QUAR_RELEASE(...) QUAR_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QUAR_EXCLUDES(...) QUAR_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define QUAR_RETURN_CAPABILITY(x) QUAR_THREAD_ANNOTATION(lock_returned(x))

namespace quar {

class QUAR_CAPABILITY("mutex") Mutex {
public:
  void lock() QUAR_ACQUIRE() { mutex_.lock(); }
  bool try_lock() QUAR_TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  void unlock() QUAR_RELEASE() { mutex_.unlock(); }

private:
  std::mutex mutex_;
};

// Holds the mutex from construction to destruction, less where unlock() lets it go until lock().
class QUAR_SCOPED_CAPABILITY MutexLock {
public:
  explicit MutexLock(Mutex& mutex) QUAR_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  // Takes over a mutex the caller holds (from try_lock).
  MutexLock(Mutex& mutex, std::adopt_lock_t) QUAR_REQUIRES(mutex) : mutex_(mutex) {}
  ~MutexLock() QUAR_RELEASE() {
    if (held_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() QUAR_ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }
  void unlock() QUAR_RELEASE() {
    held_ = false;
    mutex_.unlock();
  }

private:
  Mutex& mutex_;
  bool held_ = true;
};

} // namespace quar
