/*
 * Gathers blocks that producers fill on any thread. Each `Room` owns the samples for one run of
 * frames. Finishing the room wraps the written frames in a block and adds it under the mutex,
 * keyed by its first frame. `build` walks that map in frame order and turns each block into one
 * whole-block segment.
 */
#include "core/AudioContentAssembler.h"

#include <vector>

#include "base/Precondition.h"

namespace quar {

class AudioContentAssembler::Room final : public BlockRoom {
public:
  Room(AudioContentAssembler& owner, int channels, int64_t start, int64_t frames)
      : owner_(owner), start_(start), samples_(channels, frames), pointers_(samples_.pointers()) {}

  std::span<float* const> channels() override { return pointers_; }
  void finish(int64_t frames) override {
    QUAR_PRECONDITION(frames >= 0 && frames <= samples_.frameCount(), "A room holds no more frames than it was made for");
    if (frames == 0) return;
    // A partly filled room is cut down to the frames written before it becomes a block; finishing
    // with zero frames adds nothing.
    if (frames < samples_.frameCount()) samples_ = BlockSamples(samples_, frames);
    owner_.add(AudioBlock::make(std::move(samples_)), start_);
  }

private:
  AudioContentAssembler& owner_;
  int64_t start_;
  BlockSamples samples_;
  std::vector<float*> pointers_;
};

AudioContentAssembler::AudioContentAssembler(int channelCount, double sampleRate)
    : channelCount_(channelCount), sampleRate_(sampleRate) {
  QUAR_PRECONDITION(channelCount >= 1, "AudioContent needs at least one channel");
}

std::unique_ptr<BlockRoom> AudioContentAssembler::room(int channels, int64_t start, int64_t frames) {
  QUAR_PRECONDITION(channels == channelCount_, "A block needs one array per channel");
  QUAR_PRECONDITION(start >= 0 && frames >= 1, "Blocks start at frame 0 or later and hold a frame");
  return std::make_unique<Room>(*this, channels, start, frames);
}

void AudioContentAssembler::add(BlockRef block, int64_t start) {
  MutexLock lock(mutex_);
  // `emplace` refuses a second block at the same start frame, and the precondition reports it.
  QUAR_PRECONDITION(blocks_.emplace(start, std::move(block)).second, "Two blocks start at one frame");
}

int64_t AudioContentAssembler::frameCount() const {
  MutexLock lock(mutex_);
  int64_t total = 0;
  // Sums the finished blocks only; gaps between them are not detected here.
  for (const auto& entry : blocks_) total += entry.second->frameCount();
  return total;
}

AudioContent AudioContentAssembler::build() const {
  MutexLock lock(mutex_);
  std::vector<Segment> segments;
  segments.reserve(blocks_.size());
  int64_t next = 0;
  for (const auto& [start, block] : blocks_) {
    // Example: blocks at 0 (100 frames) and 150 fail here at 150, because `next` is 100.
    QUAR_PRECONDITION(start == next, "Assembled blocks must join without gaps or overlaps");
    segments.push_back({block, 0, block->frameCount()});
    next += block->frameCount();
  }
  return {channelCount_, sampleRate_, std::move(segments)};
}

} // namespace quar
