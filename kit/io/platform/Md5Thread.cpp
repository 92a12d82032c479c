/*
 * Runs Md5::update on a worker thread. The caller's filled vector passes to the thread through
 * handed_ under mutex_, pending_ marks a block the thread has not yet taken, and changed_ wakes
 * either side. finish() first hands on the last block and then joins the thread before it reads
 * digest_.
 */
#include "io/platform/Md5Thread.h"

#include <utility>

namespace quar {

Md5Thread::Md5Thread() : thread_([this] { run(); }) {}

Md5Thread::~Md5Thread() { stop(); }

void Md5Thread::handOn() {
  MutexLock lock(mutex_);
  changed_.wait(lock, [&]() QUAR_REQUIRES(mutex_) { return !pending_; });
  // The swap gives the caller back the vector the thread emptied earlier, so its capacity is
  // reused for the next block.
  std::swap(filling_, handed_);
  filling_.clear();
  pending_ = true;
  changed_.notify_all();
}

Md5::Digest Md5Thread::finish() {
  handOn();
  stop();
  return digest_.finish();
}

void Md5Thread::stop() {
  if (!thread_.joinable()) return;
  {
    const MutexLock lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void Md5Thread::run() {
  std::vector<uint8_t> working;
  for (;;) {
    {
      MutexLock lock(mutex_);
      changed_.wait(lock, [&]() QUAR_REQUIRES(mutex_) { return pending_ || stopping_; });
      // When stopping_ is set while a block is still pending, that block is digested first. The
      // thread returns only once nothing is left waiting.
      if (!pending_) return;
      std::swap(working, handed_);
      pending_ = false;
    }
    changed_.notify_all();
    digest_.update(working);
  }
}

} // namespace quar
