/*
 * A background thread, started by the constructor, pages in the next eight seconds of the followed
 * content from the render state's position, every 100 ms or sooner when follow or jumpTo wakes it.
 * The GUI thread first pages in half a second itself, so a start or jump is resident before the
 * thread's next pass. Both sides copy the shared Program under mutex_ and page in outside it. The
 * destructor sets quit_ and joins the thread.
 */
#include "playback/PlaybackPrefetch.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

constexpr double aheadSeconds = 8;   // what the thread keeps resident ahead of the position
constexpr double startSeconds = 0.5;  // what the GUI thread pages in before playback starts or jumps
constexpr auto interval = std::chrono::milliseconds(100);

} // namespace

// thread_ is the last member, so mutex_, wake_, program_ and quit_ are all constructed before run
// starts using them.
PlaybackPrefetch::PlaybackPrefetch(std::shared_ptr<RenderState> state)
    : state_(std::move(state)), thread_([this] { run(); }) {}

PlaybackPrefetch::~PlaybackPrefetch() {
  {
    quar::MutexLock lock(mutex_);
    // Set under the lock so run cannot check quit_ and then wait past this notify.
    quit_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void PlaybackPrefetch::follow(std::shared_ptr<const quar::AudioContent> content, quar::FrameRange range, bool loop,
                              int64_t from) {
  Program program{std::move(content), range, loop};
  // Paged in before the swap, so the start is resident before the thread sees the new program.
  if (program.content) pageIn(program, from, startSeconds);
  {
    quar::MutexLock lock(mutex_);
    // The old program ends up in the local and is destroyed after the lock is released.
    std::swap(program_, program);
  }
  wake_.notify_one();
}

void PlaybackPrefetch::jumpTo(int64_t frame) {
  Program program;
  {
    quar::MutexLock lock(mutex_);
    program = program_;
  }
  if (program.content) pageIn(program, frame, startSeconds);
  wake_.notify_one();
}

void PlaybackPrefetch::setLooping(bool loop) {
  quar::MutexLock lock(mutex_);
  program_.loop = loop;
}

void PlaybackPrefetch::pageIn(const Program& program, int64_t from, double seconds) {
  const quar::FrameRange range = program.range;
  if (range.isEmpty()) return;
  const auto frames = static_cast<int64_t>(seconds * program.content->sampleRate());
  // Example at 48000 Hz with 0.5 s, so 24000 frames, and a range from 1000 to 10000 read from
  // 9000: the first pageIn covers 9000 to 10000; looping, 23000 frames run past the end, so the
  // wrap covers 1000 to min(24000, 10000).
  const int64_t start = std::clamp(from, range.lowerBound, range.upperBound);
  const int64_t end = std::min(start + frames, range.upperBound);
  program.content->pageIn({start, end});
  if (program.loop && start + frames > range.upperBound)
    program.content->pageIn({range.lowerBound, std::min(range.lowerBound + start + frames - range.upperBound,
                                                        range.upperBound)});
}

void PlaybackPrefetch::run() {
  quar::MutexLock lock(mutex_);
  while (!quit_) {
    if (!program_.content) {
      // With nothing playing, the thread sleeps without a timeout until follow or the destructor
      // notifies.
      wake_.wait(lock);
      continue;
    }
    Program program = program_;
    lock.unlock();
    // A seek the render thread has not taken yet was paged in by jumpTo on the GUI thread.
    const int64_t position = state_->position.load(std::memory_order_relaxed);
    pageIn(program, position, aheadSeconds);
    program = {};  // may free blocks, outside the lock
    lock.lock();
    // The timeout gives the 100 ms cadence; a notify from follow or jumpTo cuts it short.
    wake_.wait_for(lock, interval);
  }
}
