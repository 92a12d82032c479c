/*
 * Checks that AudioEncoder's AIFF export writes files that independent readers agree on. Each case
 * writes a tone at one PCM depth and channel count, then checks the header bytes, what the file
 * and soxi tools report, FFmpeg's stream probe, and the samples that libsndfile, FFmpeg and sox
 * decode. The three decodes must match each other exactly, and each sample must be within one
 * quantisation step of the source. The helpers read raw bytes, trim tool output and turn each
 * reader's decode into interleaved full-scale 32-bit integers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include <sndfile.h>

#include "io/AudioEncoder.h"
#include "io/FileTools.h"

namespace quar {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Builds planar test audio where channel c is a sine whose phase step grows with c + 1, so every
// channel differs. At 0.7 amplitude no sample reaches full scale, so quantising cannot clip.
std::vector<std::vector<float>> tones(int channels, int64_t frames) {
  std::vector<std::vector<float>> planar(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
  for (size_t c = 0; c < planar.size(); ++c)
    for (size_t i = 0; i < planar[c].size(); ++i)
      planar[c][i] = static_cast<float>(0.7 * std::sin(0.003 * double(i) * double(c + 1)));
  return planar;
}

std::string bytesOf(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  // Reads the whole file through a stream iterator; a file that cannot be opened gives an empty
  // string.
  return {std::istreambuf_iterator<char>(stream), {}};
}

std::string textOf(const std::vector<uint8_t>& bytes) {
  std::string text(bytes.begin(), bytes.end());
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Full-scale 32-bit samples, interleaved, as libsndfile reads the file; empty when it cannot.
std::vector<int32_t> readBySndfile(const fs::path& file, SF_INFO& info) {
  // Resets info first, since sf_open reads it in read mode and fills it in.
  info = {};
  SNDFILE* handle = sf_open(file.c_str(), SFM_READ, &info);
  if (!handle) return {};
  std::vector<int32_t> samples(static_cast<size_t>(info.frames * info.channels));
  // A short read only fails the expectation; the vector keeps its full size, with unread samples
  // left at zero.
  EXPECT_EQ(sf_readf_int(handle, samples.data(), info.frames), info.frames);
  sf_close(handle);
  return samples;
}

// Full-scale 32-bit samples, interleaved, as sox reads the file.
std::vector<int32_t> readBySox(const fs::path& file) {
  const auto raw = testing::runTool("sox", {file.string(), "-t", "raw", "-e", "signed-integer", "-b", "32", "-L", "-"});
  // Whole 4-byte samples only; any trailing partial sample is dropped.
  std::vector<int32_t> samples(raw.size() / 4);
  if (!samples.empty()) std::memcpy(samples.data(), raw.data(), samples.size() * 4);
  return samples;
}

// An AIFF export is the plain 'AIFF' file type, with big-endian linear PCM in its COMM and
// SSND chunks, at every depth the format has, and sox, libsndfile and FFmpeg read the same
// samples from it, within one step of the source. An odd-sized sound chunk is padded.
TEST(AiffFileWriterTest, WritesPlainAiffThatSoxLibsndfileAndFfmpegRead) {
  struct Case {
    PCMBitDepth depth;
    int channels;
    int64_t frames;
    const char* codec;
  };
  // The 24-bit mono case gives 3 × 20011 = 60033 bytes of sample data, an odd count, which
  // exercises the chunk padding checked below. The other cases are even: 2 × 2 × 20011 and 3 × 6 ×
  // 4801.
  const Case cases[] = {
      {PCMBitDepth::int16, 2, 20011, "pcm_s16be"},
      {PCMBitDepth::int24, 1, 20011, "pcm_s24be"},
      {PCMBitDepth::int24, 6, 4801, "pcm_s24be"},
      {PCMBitDepth::int32, 2, 20011, "pcm_s32be"},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    const int bits = quar::bits(c.depth);
    const fs::path file = folder / ("take-" + std::to_string(bits) + "-" + std::to_string(c.channels) + ".aiff");
    SCOPED_TRACE(file.filename().string());
    const auto source = tones(c.channels, c.frames);
    EncodeSettings settings = EncodeSettings::defaults(ExportFormat::aiff);
    settings.bitDepth = c.depth;
    settings.dither = DitherMode::none;
    AudioEncoder::write(ArraySource(source, 44100), std::nullopt, file, settings);

    const std::string bytes = bytesOf(file);
    ASSERT_GE(bytes.size(), 12u);
    EXPECT_EQ(bytes.substr(0, 4), "FORM");
    EXPECT_EQ(bytes.substr(8, 4), "AIFF");
    // IFF chunks are padded to even length, so the whole file must have an even size even when the
    // sound data is odd.
    EXPECT_EQ(bytes.size() % 2, 0u);
    EXPECT_EQ(textOf(testing::runTool("file", {"-b", file.string()})), "IFF data, AIFF audio");
    EXPECT_EQ(textOf(testing::runTool("soxi", {"-t", file.string()})), "aiff");
    EXPECT_EQ(textOf(testing::runTool("soxi", {"-b", file.string()})), std::to_string(bits));
    EXPECT_EQ(textOf(testing::runTool("soxi", {"-s", file.string()})), std::to_string(c.frames));
    auto stream = testing::probeStream(file);
    EXPECT_EQ(stream["codec_name"], c.codec);
    EXPECT_EQ(stream["sample_rate"], "44100");
    EXPECT_EQ(stream["duration_ts"], std::to_string(c.frames));
    if (c.channels == 6) {
      EXPECT_EQ(stream["channel_layout"], "5.1(side)");  // as libsndfile writes it
    }

    SF_INFO info;
    const std::vector<int32_t> bySndfile = readBySndfile(file, info);
    // With a null handle, sf_strerror reports why the last sf_open failed.
    ASSERT_FALSE(bySndfile.empty()) << sf_strerror(nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_AIFF);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.samplerate, 44100);
    const std::vector<int32_t> byFfmpeg = testing::decodeFile<int32_t>(file, "s32le");
    // Exact equality between the three decoders shows that they read the same bytes the same way
    // before the source comparison below.
    EXPECT_EQ(bySndfile, byFfmpeg);
    EXPECT_EQ(readBySox(file), byFfmpeg);
    ASSERT_EQ(byFfmpeg.size(), static_cast<size_t>(c.frames * c.channels));
    // One step of the written depth, scaled to 32 bits. For 16-bit this is 2^16 = 65536, and for
    // 32-bit it is 1.
    const double step = std::ldexp(1.0, 32 - bits);
    for (size_t i = 0; i < byFfmpeg.size(); ++i) {
      // Sample i is interleaved: channel i % channels, frame i / channels. With 2 channels, i = 5
      // is channel 1, frame 2. The source is scaled by 2^31 to full-scale 32-bit.
      const double expected = source[i % static_cast<size_t>(c.channels)][i / static_cast<size_t>(c.channels)] * 2147483648.0;
      ASSERT_LE(std::abs(double(byFfmpeg[i]) - expected), step) << i;
    }
  }
}

} // namespace
} // namespace quar
