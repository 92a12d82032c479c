#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "au/platform/AUFormat.h"
#include "au/platform/RenderLane.h"
#include "au/support/TestUnits.h"

using namespace quar;
using namespace quar::test;

// The latency is read on any thread without the instance's lock, also while the control thread
// makes the instance again at another rate and renders with it: every answer is one the plug-in
// reported (64 frames) at one of its rates. Run under ThreadSanitizer as well.
TEST(Lv2UnitThreads, TheLatencyIsReadWhileTheInstanceIsMadeAgain) {
  const auto unit = makeLv2Unit(testPlugins + "mono-gain");
  AUFormat::configure(*unit, 48000, 1, 1, 512);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, wrong{0};
  std::thread reader([&] {
    while (!done.load() || reads.load() == 0) {
      const double latency = unit->latency();
      if (latency != 64.0 / 48000 && latency != 64.0 / 44100) ++wrong;
      ++reads;
    }
  });
  for (int i = 0; i < 40; ++i) {
    AUFormat::configure(*unit, i % 2 == 0 ? 44100 : 48000, 1, 1, 512);
    RenderLane lane(unit, 1, 1);
    EXPECT_EQ(lane.render(512), 0);
  }
  done = true;
  reader.join();
  EXPECT_EQ(wrong.load(), 0) << "of " << reads.load();
  EXPECT_DOUBLE_EQ(unit->latency(), 64.0 / 48000);
}
