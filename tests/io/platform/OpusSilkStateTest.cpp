#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cstring>
#include <vector>

#include "io/platform/OpusSilkState.h"

using namespace quar;

namespace {

// The offset of CELT's decoder within a state: the first int libopus keeps there.
size_t celtPart(std::span<const uint8_t> state) {
  int32_t offset = 0;
  std::memcpy(&offset, state.data(), sizeof offset);
  return static_cast<size_t>(offset);
}

} // namespace

// The layout is trusted only where decoders whose states differ in what it leaves out go on alike:
// libopus's own does, for one channel and two; one that leaves out CELT's state, which later
// samples do depend on, or finds nothing to leave out, is not, and then nothing is left out.
TEST(OpusSilkState, ALayoutIsTrustedOnlyWhereTheDecodersItMakesEqualGoOnAlike) {
  for (const int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    EXPECT_TRUE(OpusSilkState::decodesAlike(OpusSilkState::libopusLayout, channels));
    const auto celtToo = [](std::span<const uint8_t> state, int c) {
      std::vector<OpusSilkState::Range> ranges = OpusSilkState::libopusLayout(state, c);
      if (!ranges.empty()) ranges.push_back({celtPart(state), state.size()});
      return ranges;
    };
    EXPECT_FALSE(OpusSilkState::decodesAlike(celtToo, channels));
    EXPECT_FALSE(OpusSilkState::decodesAlike([](std::span<const uint8_t>, int) {
      return std::vector<OpusSilkState::Range>{};
    }, channels));

    std::vector<uint8_t> state(static_cast<size_t>(opus_decoder_get_size(channels)));
    ASSERT_EQ(opus_decoder_init(reinterpret_cast<OpusDecoder*>(state.data()), 48000, channels), OPUS_OK);
    const std::vector<OpusSilkState::Range> ranges = OpusSilkState::ignored(state, channels);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_LT(ranges[1].begin, ranges[1].end);
    EXPECT_EQ(ranges[1].end, celtPart(state));
    // A state of another rate is not as the layout expects.
    ASSERT_EQ(opus_decoder_init(reinterpret_cast<OpusDecoder*>(state.data()), 16000, channels), OPUS_OK);
    EXPECT_TRUE(OpusSilkState::ignored(state, channels).empty());
  }
}

// A packet of CELT's configurations puts a decoder in CELT-only mode, any other takes it out, and
// one of empty frames only, which the decoder conceals in the mode it was in, keeps the mode.
TEST(OpusSilkState, ThePacketsModeDecidesUnlessItsFramesAreEmpty) {
  struct Case {
    const char* name;
    std::vector<uint8_t> packet;
    bool before;
    bool after;
  };
  const uint8_t celt = 31 << 3, silk = 1 << 3, hybrid = 13 << 3;
  const std::vector<Case> cases{
      {"CELT", {celt, 1, 2, 3}, false, true},
      {"SILK", {silk, 1, 2, 3}, true, false},
      {"hybrid", {hybrid, 1, 2, 3}, true, false},
      {"nothing after CELT", {}, true, true},
      {"nothing after SILK", {}, false, false},
      {"an empty CELT frame after SILK", {celt}, false, false},
      {"an empty SILK frame after CELT", {silk}, true, true},
      {"six empty CELT frames after SILK", {celt | 3, 6}, false, false},
      {"two CELT frames, one empty, after SILK", {celt | 2, 0, 1, 2}, false, true},
      {"a packet that does not parse", {celt | 3, 0}, true, false},
  };
  for (const Case& c : cases) EXPECT_EQ(OpusSilkState::celtOnlyAfter(c.packet, c.before), c.after) << c.name;
}
