// Readers on other threads and the block store's background thread together; run under
// ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "core/AudioBlock.h"
#include "core/BlockStore.h"

using namespace quar;

namespace {

constexpr int64_t frames = AudioBlock::preferredFrameCount;

// Sample `frame` of channel `channel` of block `block`: exact in float, different in every block.
float expectedSample(int block, int channel, int64_t frame) {
  return static_cast<float>((block * 131071 + channel * 65537 + frame) % 1000003);
}

BlockRef makeBlock(int block) {
  BlockSamples samples(2, frames);
  for (int c = 0; c < 2; ++c)
    for (int64_t f = 0; f < frames; ++f) samples.channel(c)[f] = expectedSample(block, c, f);
  return AudioBlock::make(std::move(samples));
}

// Reads every sample of the blocks at odd indices (or all) until `stop`, then once more;
// the samples that differ from what was written.
int64_t readUntil(const std::vector<BlockRef>& blocks, bool oddOnly, const std::atomic<bool>& stop) {
  int64_t wrong = 0;
  for (bool last = false; !last;) {
    last = stop.load();
    for (size_t b = oddOnly ? 1 : 0; b < blocks.size(); b += oddOnly ? 2 : 1)
      for (int c = 0; c < 2; ++c) {
        const float* samples = blocks[b]->channel(c);
        for (int64_t f = 0; f < frames; ++f) wrong += samples[f] != expectedSample(static_cast<int>(b), c, f);
      }
  }
  return wrong;
}

} // namespace

// Blocks move to the disk under readers on three threads, then half of them are released and
// their addresses used again while the readers read the other half: every sample reads as
// written throughout.
TEST(BlockStoreThreads, ReadersSeeTheSamplesWhileBlocksMove) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("quar-store-threads-" + std::to_string(::getpid()));
  {
    const std::shared_ptr<BlockStore> store = BlockStore::open(folder.string());
    ASSERT_TRUE(store && store->hasFile());
    BlockStore::replaceCurrent(store);
    std::vector<BlockRef> blocks;
    for (int b = 0; b < 24; ++b) blocks.push_back(makeBlock(b));

    for (const bool oddOnly : {false, true}) {
      SCOPED_TRACE(oddOnly ? "releasing the even blocks" : "moving every block");
      std::atomic<bool> stop = false;
      std::vector<int64_t> wrong(3);
      std::vector<std::thread> readers;
      for (size_t r = 0; r < wrong.size(); ++r)
        readers.emplace_back([&, r] { wrong[r] = readUntil(blocks, oddOnly, stop); });
      if (!oddOnly) {
        // The background thread moves all but about two blocks.
        store->setBudget(2 * store->bytesInUse() / static_cast<int64_t>(blocks.size()));
        store->settle();
      } else {
        for (size_t b = 0; b < blocks.size(); b += 2) blocks[b] = makeBlock(static_cast<int>(b));
        store->settle();
        ASSERT_TRUE(store->moveAllToDisk());
      }
      stop = true;
      for (std::thread& reader : readers) reader.join();
      for (const int64_t count : wrong) EXPECT_EQ(count, 0);
      int64_t moved = 0;
      for (const BlockRef& block : blocks) moved += block->isOnDisk();
      EXPECT_GE(moved, static_cast<int64_t>(blocks.size()) - 2);
    }
    BlockStore::replaceCurrent(nullptr);
  }
  std::filesystem::remove_all(folder);
}
