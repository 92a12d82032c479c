// MP4 files whose sample table or packets are damaged are read as far as they hold audio and
// carry the damage notice: a timing entry out of all proportion (which the demuxer clamps to one
// frame, or which pushes every later packet outside the edit list) and packets the decoder
// refuses, whose frames become silence so that the rest keeps its place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "io/AudioDecoder.h"
#include "io/IoTestSupport.h"

namespace quar {
namespace {

using testing::TempFolder;
using testing::bytesOf;
using testing::writeBytes;

constexpr int64_t frames = 3 * 44100;

size_t boxAt(const std::vector<uint8_t>& bytes, const std::string& type) {
  const auto found = std::search(bytes.begin(), bytes.end(), type.begin(), type.end());
  EXPECT_NE(found, bytes.end()) << type;
  return static_cast<size_t>(found - bytes.begin());
}

// The first time-to-sample entry's delta (its first entry follows the box's version, flags and
// entry count).
std::vector<uint8_t> withFirstDelta(std::vector<uint8_t> bytes, uint32_t delta) {
  const size_t at = boxAt(bytes, "stts") + 16;
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(delta >> (24 - 8 * i));
  return bytes;
}

// 600 random bytes in the middle of the media data.
std::vector<uint8_t> withGarbledPackets(std::vector<uint8_t> bytes) {
  const size_t mdat = boxAt(bytes, "mdat");
  const size_t middle = mdat + (bytes.size() - mdat) / 2;
  std::mt19937 random(7);
  for (size_t i = middle; i < middle + 600; ++i) bytes[i] = static_cast<uint8_t>(random());
  return bytes;
}

std::vector<float> interleaved(const AudioDecoder::Decoded& decoded) {
  std::vector<float> samples;
  for (size_t f = 0; f < decoded.channels.front().size(); ++f)
    for (const auto& channel : decoded.channels) samples.push_back(channel[f]);
  return samples;
}

TEST(DamagedMP4, ReadsAsFarAsTheFileHoldsAudioWithTheDamageNotice) {
  TempFolder folder;
  const auto source = folder / "source.wav";
  testing::sox({"-n", "-r", "44100", "-c", "2", "-b", "16", source.string(), "synth", "3", "sine", "440", "sine", "660",
                "gain", "-6"});
  const auto alac = folder / "alac.m4a";
  const auto aac = folder / "aac.m4a";
  testing::ffmpegOutputs({"-i", source.string()}, {{alac, {"-c:a", "alac"}}, {aac, {"-c:a", "aac", "-b:a", "128k"}}});
  // ffmpeg's decoding of the intact files (AAC's with the encoder's padding at the end).
  const auto references = testing::ffmpegSamples(std::vector{alac, aac});

  struct Case {
    const char* name;
    std::filesystem::path file;
    const std::vector<float>& reference;
    std::vector<uint8_t> bytes;
    // From this frame on the samples are the intact file's, within `tolerance` (the AAC
    // decoder's state after lost packets differs a little).
    int64_t sameFrom;
    float tolerance;
  };
  const Case cases[] = {
      {"ALAC, a delta the demuxer clamps to one frame", alac, references[0], withFirstDelta(bytesOf(alac), 0xFFFFFFFF), 0, 0},
      {"AAC, a delta the demuxer clamps to one frame", aac, references[1], withFirstDelta(bytesOf(aac), 0xFFFFFFFF), 0, 0},
      {"ALAC, a delta past the edit list", alac, references[0], withFirstDelta(bytesOf(alac), 0x7FFFFFFF), 0, 0},
      {"AAC, a delta past the edit list", aac, references[1], withFirstDelta(bytesOf(aac), 0x7FFFFFFF), 0, 0},
      {"ALAC, a moderate delta", alac, references[0], withFirstDelta(bytesOf(alac), 0x10000), 0, 0},
      {"AAC, packets the decoder refuses", aac, references[1], withGarbledPackets(bytesOf(aac)), frames * 3 / 4, 1e-3f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto damaged = folder / "damaged.m4a";
    writeBytes(damaged, c.bytes);
    const auto decoded = AudioDecoder::decodeToArrays(damaged);
    EXPECT_EQ(decoded.info.decoderName, "Native");
    ASSERT_EQ(decoded.info.frameCount, frames);
    ASSERT_TRUE(decoded.info.damage);
    EXPECT_EQ(decoded.info.damage->declaredFrames, frames);
    const std::vector<float> samples = interleaved(decoded);
    ASSERT_EQ(samples.size(), static_cast<size_t>(2 * frames));
    float largest = 0;
    for (size_t i = static_cast<size_t>(2 * c.sameFrom); i < samples.size(); ++i)
      largest = std::max(largest, std::abs(samples[i] - c.reference[i]));
    EXPECT_LE(largest, c.tolerance);
  }

  // The intact files: read whole, without the notice.
  for (const auto& file : {alac, aac}) {
    const auto decoded = AudioDecoder::decodeToArrays(file);
    EXPECT_EQ(decoded.info.frameCount, frames) << file;
    EXPECT_FALSE(decoded.info.damage) << file;
  }
}

} // namespace
} // namespace quar
