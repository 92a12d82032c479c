// Mutex and MutexLock: a std::mutex and its scoped lock whose lock rules the compiler checks.
// Members a mutex guards are declared QUAR_GUARDED_BY(mutex), functions that run with it held
// QUAR_REQUIRES(mutex), functions that take it QUAR_EXCLUDES(mutex); clang checks them with
// -Wthread-safety, other compilers ignore them. A function that lets others in while it works
// unlocks and locks the mutex itself and holds it again when it returns. Wait on a
// std::condition_variable_any with the Mutex. Thread-safety as std::mutex.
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
#define QUAR_RELEASE(...) QUAR_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QUAR_EXCLUDES(...) QUAR_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

namespace quar {

class QUAR_CAPABILITY("mutex") Mutex {
public:
  void lock() QUAR_ACQUIRE() { mutex_.lock(); }
  void unlock() QUAR_RELEASE() { mutex_.unlock(); }

private:
  std::mutex mutex_;
};

class QUAR_SCOPED_CAPABILITY MutexLock {
public:
  explicit MutexLock(Mutex& mutex) QUAR_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() QUAR_RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

private:
  Mutex& mutex_;
};

} // namespace quar
