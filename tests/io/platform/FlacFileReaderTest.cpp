// A FLAC file that goes on with a FLAC stream of another rate or channel count, as two files joined
// end to end do, is read up to it, natively, as its first stream alone reads; the notice says what
// the other stream is and where it begins, whether or not the reader finds the first stream's end
// from the end of the file. Streams of the same rate and channel count but another bit depth are
// read on across, and the file's bit depth is the highest of theirs.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "io/AudioDecoder.h"
#include "io/IoTestSupport.h"

using namespace quar;
using quar::testing::bytesOf;
using quar::testing::TempFolder;
using quar::testing::writeBytes;

TEST(FlacFileReader, EndsAtAJoinedStreamOfAnotherKindWithTheNotice) {
  TempFolder folder;
  // `seconds` of noise and a tone at `rate` Hz, encoded by flac.
  const auto flac = [&](const std::string& name, int rate, int channels, int bits, int seconds) {
    const auto wav = folder / (name + ".wav");
    const auto file = folder / (name + ".flac");
    quar::testing::sox({"-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", std::to_string(bits),
                        wav.string(), "synth", std::to_string(seconds), "sine", "440", "whitenoise", "gain", "-6"});
    quar::testing::runTool("flac", {"-s", "-f", wav.string(), "-o", file.string()});
    return file;
  };
  const auto first = flac("first", 44100, 2, 16, 3);
  const auto halfRateMono = flac("half-rate-mono", 22050, 1, 16, 2);
  const auto otherRate = flac("other-rate", 48000, 2, 16, 2);
  // Longer than the reader searches from the end for the first stream's last frames: 18 MiB of
  // random 24-bit samples, which FLAC cannot make smaller.
  const auto noise = folder / "noise.raw";
  const auto long96k = folder / "long.flac";
  std::vector<uint64_t> random(size_t{18} << 17);
  std::mt19937_64 generator(85);
  for (uint64_t& word : random) word = generator();
  const auto bytes = static_cast<std::streamsize>(random.size() * sizeof(uint64_t));
  std::ofstream(noise, std::ios::binary).write(reinterpret_cast<const char*>(random.data()), bytes);
  quar::testing::runTool("flac", {"-s", "-f", "-0", "--force-raw-format", "--endian=little", "--sign=signed",
                                  "--channels=2", "--bps=24", "--sample-rate=96000", noise.string(), "-o",
                                  long96k.string()});

  const AudioDecoder::Decoded alone = AudioDecoder::decodeToArrays(first);
  ASSERT_FALSE(alone.info.damage);
  ASSERT_EQ(alone.info.frameCount, 3 * 44100);
  const struct {
    std::filesystem::path second;
    DecodeDamage::OtherStream other;
  } cases[] = {
      {halfRateMono, {"FLAC", 22050, 1}},
      {otherRate, {"FLAC", 48000, 2}},
      {long96k, {"FLAC", 96000, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second.filename().string());
    std::vector<uint8_t> bytes = bytesOf(first);
    const std::vector<uint8_t> tail = bytesOf(c.second);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    const auto file = folder / "joined.flac";
    writeBytes(file, bytes);
    DecodeDamage expected;
    expected.declaredFrames = alone.info.frameCount;
    expected.otherStream = c.other;

    const AudioDecoder::Decoded inOrder = AudioDecoder::decodeToArrays(file);
    EXPECT_EQ(inOrder.info.decoderName, "Native");
    EXPECT_EQ(inOrder.info.frameCount, alone.info.frameCount);
    EXPECT_TRUE(inOrder.channels == alone.channels);
    EXPECT_EQ(inOrder.info.damage, expected);
    const auto blocks = quar::testing::decodeJoined(file, 1 << 14);
    EXPECT_EQ(blocks.info, inOrder.info);
    EXPECT_TRUE(blocks.channels == inOrder.channels);
  }
}

TEST(FlacFileReader, AJoinedStreamOfMoreBitsGivesTheFileItsDepth) {
  TempFolder folder;
  // A second of a tone at `bits` bits, encoded by flac.
  const auto flac = [&](const std::string& name, int bits, const std::string& tone) {
    const auto wav = folder / (name + ".wav");
    const auto file = folder / (name + ".flac");
    quar::testing::sox({"-n", "-r", "48000", "-c", "2", "-b", std::to_string(bits), wav.string(), "synth", "1", "sine",
                        tone, "gain", "-3"});
    quar::testing::runTool("flac", {"-s", "-f", wav.string(), "-o", file.string()});
    return file;
  };
  const auto bits16 = flac("16", 16, "440"), bits24 = flac("24", 24, "660");
  for (const auto& [first, second] : {std::pair{bits16, bits24}, std::pair{bits24, bits16}}) {
    SCOPED_TRACE(first.stem().string() + " then " + second.stem().string());
    std::vector<uint8_t> bytes = bytesOf(first);
    const std::vector<uint8_t> tail = bytesOf(second);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    const auto file = folder / "joined.flac";
    writeBytes(file, bytes);
    AudioDecoder::Decoded expected = AudioDecoder::decodeToArrays(first);
    const AudioDecoder::Decoded after = AudioDecoder::decodeToArrays(second);
    for (size_t c = 0; c < expected.channels.size(); ++c)
      expected.channels[c].insert(expected.channels[c].end(), after.channels[c].begin(), after.channels[c].end());

    const AudioDecoder::Decoded inOrder = AudioDecoder::decodeToArrays(file);
    EXPECT_EQ(inOrder.info.bitDepth, 24);
    EXPECT_TRUE(inOrder.channels == expected.channels);
    const auto blocks = quar::testing::decodeJoined(file, 1 << 14);
    EXPECT_EQ(blocks.info.bitDepth, 24);
    EXPECT_TRUE(blocks.channels == expected.channels);
  }
}
