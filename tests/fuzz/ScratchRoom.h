// ScratchRoom: a block room on the heap of exactly the frames asked for, so that a decoder
// writing past it meets AddressSanitizer, and a ledger of the blocks the rooms of one decode were
// finished with, held to the editor's rule (AudioContentAssembler): a block's room may be asked
// for again and dropped unfinished, but a room finished twice, with more frames than it holds, or
// two blocks finished at one start abort. The ledger also counts the rooms still held.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "base/BlockRoom.h"
#include "io/DecodeHandlers.h"

namespace quar::fuzz {

// The blocks the rooms of one decode were finished with, from any thread.
class RoomLedger {
public:
  // A room for frames from `start` finished with `frames` of them (a room finished empty adds none).
  void finished(int64_t start, int64_t frames) {
    if (frames == 0) return;
    const std::lock_guard lock(mutex_);
    if (!blocks_.emplace(start, frames).second) std::abort();
  }
  // Blocks finished so far.
  int64_t count() {
    const std::lock_guard lock(mutex_);
    return static_cast<int64_t>(blocks_.size());
  }
  // Rooms asked for and not yet destroyed, finished or not.
  int64_t held() const { return held_.load(); }
  // Whether the blocks finished so far join without gaps or overlaps from frame 0 to `end`.
  bool joinsUpTo(int64_t end) {
    const std::lock_guard lock(mutex_);
    int64_t next = 0;
    for (const auto& [start, frames] : blocks_) {
      if (start != next) return false;
      next += frames;
    }
    return next == end;
  }

private:
  friend class ScratchRoom;
  std::mutex mutex_;
  std::map<int64_t, int64_t> blocks_;  // frames by first frame
  std::atomic<int64_t> held_{0};
};

class ScratchRoom final : public BlockRoom {
public:
  ScratchRoom(RoomLedger& ledger, int channels, int64_t start, int64_t frames)
      : ledger_(ledger), start_(start), frames_(frames), samples_(static_cast<size_t>(channels)) {
    for (auto& channel : samples_) {
      channel = std::make_unique<float[]>(static_cast<size_t>(frames));
      pointers_.push_back(channel.get());
    }
    ++ledger_.held_;
  }
  ~ScratchRoom() override { --ledger_.held_; }
  ScratchRoom(const ScratchRoom&) = delete;
  ScratchRoom& operator=(const ScratchRoom&) = delete;
  std::span<float* const> channels() override { return pointers_; }
  void finish(int64_t frames) override {
    if (finished_ || frames < 0 || frames > frames_) std::abort();
    finished_ = true;
    ledger_.finished(start_, frames);
  }

  // Rooms for a decode, their blocks kept in `ledger`.
  static DecodeRoomHandler handler(RoomLedger& ledger) {
    return [&ledger](int channels, int64_t start, int64_t frames) -> std::unique_ptr<BlockRoom> {
      return std::make_unique<ScratchRoom>(ledger, channels, start, frames);
    };
  }

private:
  RoomLedger& ledger_;
  int64_t start_;
  int64_t frames_;
  bool finished_ = false;
  std::vector<std::unique_ptr<float[]>> samples_;
  std::vector<float*> pointers_;
};

} // namespace quar::fuzz
