// Guarded<T>: a value behind its own mutex. Other threads lock it to read or replace the
// value; the audio thread only tries the lock (tryWith), never waits, and holds it just long
// enough to copy what it needs. tryWith allocates nothing and is safe on the audio thread.
#pragma once

#include <mutex>
#include <utility>

#include "base/Mutex.h"

template <typename T>
class Guarded {
public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // Runs body(value) with the lock held, waiting for it; returns what body returns.
  template <typename Body>
  decltype(auto) with(Body&& body) {
    quar::MutexLock lock(mutex_);
    return body(value_);
  }
  // Runs body(value) only when the lock is free at once; true when it ran.
  template <typename Body>
  bool tryWith(Body&& body) {
    if (!mutex_.try_lock()) return false;
    quar::MutexLock lock(mutex_, std::adopt_lock);
    body(value_);
    return true;
  }
  // The lock itself, for holding it across calls (tests hold it to see a busy lock).
  quar::Mutex& mutex() QUAR_RETURN_CAPABILITY(mutex_) { return mutex_; }

private:
  quar::Mutex mutex_;
  T value_ QUAR_GUARDED_BY(mutex_);
};
