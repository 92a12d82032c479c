// Md5Thread: an Md5 digest worked on a thread of its own, so that the bytes fed are digested
// while the caller makes the next ones. Bytes are fed in blocks: the caller fills one while the
// thread digests the one before. One caller thread; destroying it before finish() stops the thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <thread>
#include <vector>

#include "base/Mutex.h"
#include "io/platform/Md5.h"

namespace quar {

class Md5Thread {
public:
  Md5Thread();
  ~Md5Thread();
  Md5Thread(const Md5Thread&) = delete;
  Md5Thread& operator=(const Md5Thread&) = delete;

  // The bytes to be digested next, to append to; handOn() passes them to the thread.
  std::vector<uint8_t>& block() { return filling_; }
  // Waits until the thread has taken the block handed on before, and hands this one on.
  void handOn();
  // The digest of every byte handed on, and of the block being filled.
  Md5::Digest finish();

private:
  void run();
  // Ends the thread once it has digested every block handed on.
  void stop();

  std::vector<uint8_t> filling_;
  Mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<uint8_t> handed_ QUAR_GUARDED_BY(mutex_);
  bool pending_ QUAR_GUARDED_BY(mutex_) = false;
  bool stopping_ QUAR_GUARDED_BY(mutex_) = false;
  Md5 digest_;  // the thread's until it ends
  std::thread thread_;
};

} // namespace quar
