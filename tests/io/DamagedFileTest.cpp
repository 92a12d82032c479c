// A file with a damaged frame is read by the native reader past the damage, with the notice and
// the length the file declares, and by the editor's decode too: its pieces fail on the damage and
// it starts over in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "io/AudioDecoder.h"
#include "io/FFmpegTestSupport.h"
#include "io/IoTestSupport.h"

using namespace quar;
using quar::testing::TempFolder;

namespace {

constexpr int64_t declared = 4 * 44100;

// A 4-second mono FLAC with 40 bytes in its middle flipped: the frame there fails its CRC.
std::filesystem::path damagedFlac(const TempFolder& folder) {
  const auto file = folder / "damaged.flac";
  quar::testing::sox({"-n", "-r", "44100", "-c", "1", "-b", "16", file.string(), "synth", "4", "sine", "440"});
  std::vector<char> bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 40; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x55);
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return file;
}

} // namespace

TEST(DamagedFile, TheNativeReaderReadsPastDamageAndTheEditorsDecodeGoesOnInOrder) {
  TempFolder folder;
  const auto file = damagedFlac(folder);
  const quar::testing::Collected collected = quar::testing::collect([&](const auto& progress, const auto& onFormat, const auto& onChunk) {
    return AudioDecoder::decode(file, progress, onFormat, onChunk);
  });
  EXPECT_EQ(collected.formatCalls, 1);
  EXPECT_EQ(collected.info.decoderName, "Native");
  ASSERT_TRUE(collected.info.damage);
  EXPECT_EQ(collected.info.damage->declaredFrames, declared);
  EXPECT_FALSE(collected.info.damage->audioIntact);
  // The damaged frame (sox writes 4096 samples in each) keeps its place as silence.
  EXPECT_EQ(collected.info.frameCount, declared);
  ASSERT_TRUE(collected.info.damage->firstDamageFrame);
  const int64_t damaged = *collected.info.damage->firstDamageFrame;
  EXPECT_EQ(damaged % 4096, 0);
  const std::vector<float>& samples = collected.channels.at(0);
  EXPECT_TRUE(std::all_of(samples.begin() + damaged, samples.begin() + damaged + 4096, [](float s) { return s == 0; }));

  // The editor's decode meets the damage in a piece and goes on in order from the pieces before
  // it, the format announced once.
  int formats = 0;
  const quar::testing::JoinedDecode blocks = quar::testing::decodeJoined(file, 4096, {});
  AudioDecoder::decodeBlocks(file, {}, [&](const AudioFileInfo&) { ++formats; },
                             quar::testing::arrayRooms([](std::vector<std::vector<float>>&&, int64_t) {}), 4096);
  EXPECT_EQ(formats, 1);
  EXPECT_EQ(blocks.info, collected.info);
  EXPECT_EQ(blocks.channels, collected.channels);

  // Without the tools it reads the same.
  const auto arrays = AudioDecoder::decodeToArrays(file, {std::nullopt, std::nullopt});
  EXPECT_EQ(arrays.info, collected.info);
  EXPECT_EQ(arrays.channels, collected.channels);
}

// A sound file carries no damage report.
TEST(DamagedFile, ASoundFileReportsNoDamage) {
  TempFolder folder;
  const auto file = folder / "sound.flac";
  quar::testing::sox({"-n", "-r", "44100", "-c", "1", "-b", "16", file.string(), "synth", "1", "sine", "440"});
  const auto decoded = AudioDecoder::decodeToArrays(file);
  EXPECT_EQ(decoded.info.decoderName, "Native");
  EXPECT_EQ(decoded.info.damage, std::nullopt);
}
