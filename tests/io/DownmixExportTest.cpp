// A file of 3 to 8 channels saved as MP3 reaches stereo with each channel's gains from the
// downmix table (L R C LFE Cs or Rls Rrs Ls Rs in the canonical order): one tone per channel,
// measured in each output channel.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "base/AudioSource.h"
#include "io/AudioDecoder.h"
#include "io/AudioEncoder.h"
#include "io/IoTestSupport.h"

namespace quar {
namespace {

using testing::TempFolder;

constexpr double rate = 48000;
constexpr float h = 0.70710677f;
constexpr double tones[8] = {330, 470, 610, 750, 890, 1030, 1170, 1310};

// The amplitude of the tone at `frequency` in channel `channel` of `channels` interleaved, over
// half a second from frame `start` (whole cycles of every tone above).
double amplitude(const std::vector<float>& samples, int channels, int channel, double frequency, size_t start) {
  const size_t count = static_cast<size_t>(rate / 2);
  const double step = 2 * std::numbers::pi * frequency / rate;
  double re = 0, im = 0;
  for (size_t i = 0; i < count; ++i) {
    const double x = samples[(start + i) * static_cast<size_t>(channels) + static_cast<size_t>(channel)];
    re += x * std::cos(step * static_cast<double>(i));
    im -= x * std::sin(step * static_cast<double>(i));
  }
  return 2 * std::hypot(re, im) / static_cast<double>(count);
}

// The stereo gains of each source channel, by channel count, before rows summing past 1 are
// scaled down to 1.
const std::vector<std::vector<std::pair<float, float>>> stereoPairs = {
    {{1, 0}, {0, 1}, {h, h}},
    {{1, 0}, {0, 1}, {h, 0}, {0, h}},
    {{1, 0}, {0, 1}, {h, h}, {h, 0}, {0, h}},
    {{1, 0}, {0, 1}, {h, h}, {0, 0}, {h, 0}, {0, h}},
    {{1, 0}, {0, 1}, {h, h}, {0, 0}, {0.5f, 0.5f}, {h, 0}, {0, h}},
    {{1, 0}, {0, 1}, {h, h}, {0, 0}, {h, 0}, {0, h}, {h, 0}, {0, h}},
};

TEST(DownmixExport, EachChannelReachesStereoWithItsGains) {
  if (!AudioEncoder::isAvailable(ExportFormat::mp3)) GTEST_SKIP() << "LAME is not installed";
  TempFolder folder;
  for (int count = 3; count <= 8; ++count) {
    SCOPED_TRACE(std::to_string(count) + " channels");
    const auto& pairs = stereoPairs[static_cast<size_t>(count - 3)];
    // One tone per channel, in file order.
    const auto wave = folder / ("tones" + std::to_string(count) + ".wav");
    std::vector<std::string> arguments{"-n", "-r", "48000", "-b", "16", "-c", std::to_string(count), wave.string(), "synth", "2"};
    for (int c = 0; c < count; ++c) arguments.insert(arguments.end(), {"sine", std::to_string(tones[c])});
    arguments.insert(arguments.end(), {"gain", "-14"});
    testing::sox(arguments);

    const auto decoded = AudioDecoder::decodeToArrays(wave);
    ASSERT_EQ(decoded.info.channelCount, count);
    std::vector<float> source;
    for (size_t f = 0; f < decoded.channels[0].size(); ++f)
      for (const auto& channel : decoded.channels) source.push_back(channel[f]);
    const auto mp3 = folder / ("tones" + std::to_string(count) + ".mp3");
    AudioEncoder::write(ArraySource(decoded.channels, rate), std::nullopt, mp3, EncodeSettings::defaults(ExportFormat::mp3));
    const std::vector<float> stereo = testing::ffmpegSamples(mp3);

    float sums[2] = {0, 0};
    for (const auto& [left, right] : pairs) {
      sums[0] += left;
      sums[1] += right;
    }
    for (int c = 0; c < count; ++c) {
      const double input = amplitude(source, count, c, tones[c], 24000);
      for (int side = 0; side < 2; ++side) {
        const float gain = side == 0 ? pairs[static_cast<size_t>(c)].first : pairs[static_cast<size_t>(c)].second;
        const double expected = input * gain / std::max(sums[side], 1.0f);
        const double measured = amplitude(stereo, 2, side, tones[c], 24000);
        if (gain == 0)
          EXPECT_LT(measured, input * 0.01) << "channel " << c << " reaches " << (side == 0 ? "left" : "right");
        else
          EXPECT_NEAR(20 * std::log10(measured / expected), 0, 0.5) << "channel " << c << (side == 0 ? " left" : " right");
      }
    }
  }
}

} // namespace
} // namespace quar
