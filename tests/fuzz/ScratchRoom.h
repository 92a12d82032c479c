// ScratchRoom: a block room on the heap of exactly the frames asked for, so that a decoder
// writing past it meets AddressSanitizer, and a counter of what the rooms of one decode were
// given: a room finished twice, with more frames than it holds, or two rooms for one start abort.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <vector>

#include "base/BlockRoom.h"
#include "io/DecodeHandlers.h"

namespace quar::fuzz {

// What the rooms of one decode were given, from any thread.
class RoomLedger {
public:
  void opened(int64_t start) {
    const std::lock_guard lock(mutex_);
    if (!starts_.insert(start).second) std::abort();
  }
  void finished(int64_t frames) {
    const std::lock_guard lock(mutex_);
    finishedFrames_ += frames;
  }
  // The frames of every room finished so far.
  int64_t finishedFrames() {
    const std::lock_guard lock(mutex_);
    return finishedFrames_;
  }

private:
  std::mutex mutex_;
  std::set<int64_t> starts_;
  int64_t finishedFrames_ = 0;
};

class ScratchRoom final : public BlockRoom {
public:
  ScratchRoom(RoomLedger& ledger, int channels, int64_t frames)
      : ledger_(ledger), frames_(frames), samples_(static_cast<size_t>(channels)) {
    for (auto& channel : samples_) {
      channel = std::make_unique<float[]>(static_cast<size_t>(frames));
      pointers_.push_back(channel.get());
    }
  }
  std::span<float* const> channels() override { return pointers_; }
  void finish(int64_t frames) override {
    if (finished_ || frames < 0 || frames > frames_) std::abort();
    finished_ = true;
    ledger_.finished(frames);
  }

  // Rooms for a decode, counted in `ledger`.
  static DecodeRoomHandler handler(RoomLedger& ledger) {
    return [&ledger](int channels, int64_t start, int64_t frames) -> std::unique_ptr<BlockRoom> {
      ledger.opened(start);
      return std::make_unique<ScratchRoom>(ledger, channels, frames);
    };
  }

private:
  RoomLedger& ledger_;
  int64_t frames_;
  bool finished_ = false;
  std::vector<std::unique_ptr<float[]>> samples_;
  std::vector<float*> pointers_;
};

} // namespace quar::fuzz
