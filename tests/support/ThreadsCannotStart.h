// ThreadsCannotStart: while it lives, no new thread of the process can start, as when memory or
// address space for a stack runs out: every new thread asks for a stack larger than any address
// space, and pthread_create fails. Threads made before it are untouched.
#pragma once

#include <pthread.h>

#include <cstddef>

namespace quar::testing {

class ThreadsCannotStart {
public:
  ThreadsCannotStart() {
    pthread_getattr_default_np(&previous_);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, std::size_t{1} << 46);
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
  }
  ~ThreadsCannotStart() {
    pthread_setattr_default_np(&previous_);
    pthread_attr_destroy(&previous_);
  }
  ThreadsCannotStart(const ThreadsCannotStart&) = delete;
  ThreadsCannotStart& operator=(const ThreadsCannotStart&) = delete;

private:
  pthread_attr_t previous_{};
};

} // namespace quar::testing
