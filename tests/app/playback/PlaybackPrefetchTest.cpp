#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "PlaybackTestSupport.h"
#include "core/AudioContentBuilder.h"
#include "core/BlockStore.h"
#include "platform/NullAudioBackend.h"
#include "playback/PlaybackEngine.h"

using quar::AudioContent;
using quar::BlockStore;

namespace {

namespace fs = std::filesystem;

constexpr double rate = 48000;

// `seconds` of stereo audio made block by block, so that the store is asked in frame order.
AudioContent rampContent(double seconds) {
  quar::AudioContentBuilder builder(2, rate);
  constexpr int64_t chunk = quar::AudioBlock::preferredFrameCount;
  std::vector<std::vector<float>> samples(2, std::vector<float>(chunk));
  const auto frames = static_cast<int64_t>(seconds * rate);
  for (int64_t start = 0; start < frames; start += chunk) {
    for (int c = 0; c < 2; ++c) {
      samples[static_cast<size_t>(c)].resize(static_cast<size_t>(std::min(chunk, frames - start)));
      for (size_t i = 0; i < samples[static_cast<size_t>(c)].size(); ++i)
        samples[static_cast<size_t>(c)][i] = PlaybackTestSupport::ramp(c, start + static_cast<int64_t>(i));
    }
    builder.append(samples);
  }
  return builder.build();
}

// Drops the pages of the store's unnamed file in `folder` from the page cache, where no process
// maps them (found through this process's open files).
void dropCachedPages(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (error || !target.starts_with(folder.string() + "/") || target.find("(deleted)") == std::string::npos) continue;
    const int fd = std::stoi(entry.path().filename().string());
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  }
}

// The major page faults of the thread that calls it: reads that waited for the disk.
long majorFaultsOfThisThread() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_majflt;
}

} // namespace

// Ten minutes of audio with a budget of 16 MiB, played from near the end, where its blocks are
// still in memory: while other audio is made, and then the system runs short and the budget
// drops to 1 MiB, below what the read-ahead holds, the store moves to its file what memory cannot
// hold, but not the blocks the read-ahead holds ahead of the playhead, so that with the page
// cache dropped the audio thread reads all of them without waiting for the disk.
TEST(PlaybackPrefetchTest, WhatThePlayheadIsAboutToPlayStaysInMemory) {
  const fs::path folder = fs::temp_directory_path() / ("quar-prefetch-" + std::to_string(::getpid()));
  const std::shared_ptr<BlockStore> previous = BlockStore::current();
  {
    const std::shared_ptr<BlockStore> store = BlockStore::open(folder.string());
    ASSERT_TRUE(store && store->hasFile());
    BlockStore::replaceCurrent(store);
    store->setBudgetForTesting(int64_t{16} << 20);
    const AudioContent content = rampContent(600);
    store->settleForTesting();

    const auto from = static_cast<int64_t>(590 * rate);
    const auto played = static_cast<int64_t>(0.5 * rate);  // what play() holds before it returns
    std::vector<quar::BlockRef> ahead;
    int64_t start = 0;
    for (const quar::Segment& segment : content.segments()) {
      if (start < from + played && start + segment.count > from) ahead.push_back(segment.block);
      start += segment.count;
    }
    for (const quar::BlockRef& block : ahead) ASSERT_FALSE(block->isOnDisk());

    NullAudioBackend backend(NullAudioBackend::Clock::manual);
    std::atomic<long> faultsAtFirst = -1, faultsAtLast = -1;
    backend.setOutputSink([&](const float* const*, int, int) {
      const long faults = majorFaultsOfThisThread();
      if (faultsAtFirst < 0) faultsAtFirst = faults;
      faultsAtLast = faults;
    });
    PlaybackEngine engine(backend);
    engine.play(content, content.fullRange(), from, false, 1);
    backend.pump(1);  // the audio thread's first count
    {
      const AudioContent other = rampContent(200);  // 73 MB more
      store->settleForTesting();
    }
    store->setBudgetForTesting(int64_t{1} << 20);
    store->settleForTesting();
    dropCachedPages(folder);
    for (const quar::BlockRef& block : ahead) EXPECT_FALSE(block->isOnDisk());
    backend.pump(played - 1);
    EXPECT_EQ(faultsAtLast - faultsAtFirst, 0);
    engine.stop();
  }
  BlockStore::replaceCurrent(previous);
  fs::remove_all(folder);
}
