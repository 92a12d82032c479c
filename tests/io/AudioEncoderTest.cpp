/*
 * Tests export planning and writing. EncodePlan turns a source, an optional frame range and
 * EncodeSettings into output channels, rate, length, container and a chain of processing stages.
 * AudioEncoder::write runs that plan into a hidden temporary file beside the destination, then
 * moves it into place. The fake sources either fail the test when read (DescribedSource) or throw
 * past a set frame (FailingSource), so the tests can show when refusals happen before any read.
 * Results are checked by probing and decoding the written files with the testing helpers and
 * libsndfile. Each test works in its own TempFolder, so no state is shared between tests.
 */
#include "io/AudioEncoder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "CollectingSink.h"
#include "FileTools.h"
#include "base/Numbers.h"
#include "base/QuarError.h"
#include "io/AudioDecoder.h"
#include "io/MP3Writer.h"
#include "io/OggOpusWriter.h"
#include "io/ReplacementFile.h"
#include "io/platform/StreamDescription.h"

namespace quar {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using test::CollectingSink;

// A source that only describes itself; exports of it must never read.
class DescribedSource final : public AudioSource {
public:
  // Stores the values without checking them, so the cases can describe sources with zero channels,
  // a zero rate or a NaN rate.
  DescribedSource(int channels, double rate, int64_t frames) : channels_(channels), rate_(rate), frames_(frames) {}
  int channelCount() const override { return channels_; }
  double sampleRate() const override { return rate_; }
  int64_t frameCount() const override { return frames_; }
  // Records a non-fatal failure instead of throwing, so a test whose export reaches a read still
  // runs to its end and reports every other expectation.
  void read(FrameRange, std::span<float* const>) const override { ADD_FAILURE() << "the source was read"; }

private:
  int channels_;
  double rate_;
  int64_t frames_;
};

// Silence that fails to read past `failAt`.
class FailingSource final : public AudioSource {
public:
  // failAt_ is compared with the exclusive upper bound of each requested range. With failAt 40000,
  // a chunk 0..<32768 reads as silence, while 32768..<65536 throws because 65536 > 40000.
  explicit FailingSource(int64_t failAt) : failAt_(failAt) {}
  int channelCount() const override { return 2; }
  double sampleRate() const override { return 44100; }
  int64_t frameCount() const override { return 100000; }
  void read(FrameRange range, std::span<float* const> destinations) const override {
    if (range.upperBound > failAt_) throw QuarError::decodeFailed("the disk went away");
    // Zero-fills range.count() frames in every destination channel, so reads below the limit yield
    // plain silence.
    for (float* destination : destinations) std::fill_n(destination, range.count(), 0.0f);
  }

private:
  int64_t failAt_;
};

// Builds planar sines, not ramps: channel c is 0.4·sin(0.01·(c+1)·i), so each channel has its own
// frequency and a swapped or mixed channel shows up. For example, channel 0 at frame 100 is
// 0.4·sin(1.0) ≈ 0.337. The peak of 0.4 stays within full scale, so exports of these signals never
// clip.
std::vector<std::vector<float>> ramps(int channels, int64_t frames) {
  std::vector<std::vector<float>> planar(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
  for (size_t c = 0; c < planar.size(); ++c)
    for (size_t i = 0; i < planar[c].size(); ++i)
      planar[c][i] = static_cast<float>(0.4 * std::sin(0.01 * double(i) * double(c + 1)));
  return planar;
}

EncodeSettings settingsFor(ExportFormat format) { return EncodeSettings::defaults(format); }

// Lists every entry directly in the folder, hidden dot-files included, so a leftover temporary
// file shows up in the set.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Reads the whole file as raw bytes. A missing or unreadable file gives an empty string, because
// the failed stream yields no characters.
std::string contents(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), {}};
}

// Truncates or creates the file. The tests use it to plant an "old" marker whose survival shows
// that the destination was not touched.
void writeText(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

template <typename Body>
void expectError(const QuarError& expected, Body body) {
  // Passes only when body throws a QuarError equal to expected. Returning normally adds a failure,
  // and an exception of any other type leaves this function and fails the test through gtest.
  try {
    body();
    ADD_FAILURE() << "expected " << expected.what();
  } catch (const QuarError& error) {
    EXPECT_EQ(error, expected) << error.what();
  }
}

// Checks that a source without channels, or with a zero or NaN rate, counts as having no audio.
// Ranges beyond 0..<frames, and empty ranges, are refused too. The same message must come from
// building a plan and from a full write.
TEST(EncodePlanTest, RefusesSourcesWithoutAudioAndRangesOutsideIt) {
  struct Case {
    DescribedSource source;
    std::optional<FrameRange> range;
    std::string message;
  };
  // The message for an out-of-bounds range names both the requested range and the source's bounds,
  // such as -5..<10 against 0..<100. A zero-frame source with no range is refused as an empty
  // range.
  const Case cases[] = {
      {{0, 44100, 100}, std::nullopt, "the source has no audio"},
      {{2, 0, 100}, std::nullopt, "the source has no audio"},
      {{2, std::nan(""), 100}, std::nullopt, "the source has no audio"},
      {{2, 44100, 100}, FrameRange(0, 200), "range 0..<200 is outside the audio (0..<100)"},
      {{2, 44100, 100}, FrameRange(-5, 10), "range -5..<10 is outside the audio (0..<100)"},
      {{2, 44100, 100}, FrameRange(50, 50), "there\u2019s no audio to export (the range is empty)"},
      {{2, 44100, 0}, std::nullopt, "there\u2019s no audio to export (the range is empty)"},
  };
  // One folder serves every case and each write targets out.wav, so the emptiness check at the end
  // covers all of them at once.
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Only constructing the plan must throw; the temporary EncodePlan is never used.
    expectError(QuarError::encodeFailed(c.message), [&] { EncodePlan(c.source, c.range, settingsFor(ExportFormat::wav)); });
    expectError(QuarError::encodeFailed(c.message), [&] {
      AudioEncoder::write(c.source, c.range, folder / "out.wav", settingsFor(ExportFormat::wav));
    });
  }
  EXPECT_TRUE(namesIn(folder.path()).empty()) << "a refused export creates nothing";
}

// Rate changes the converter cannot make sanely, and rates at which the range holds no frame,
// are refused before anything is created: `--rate 1` used to write an empty file.
TEST(EncodePlanTest, RefusesAbsurdRateChangesAndOutputsWithoutAFrame) {
  struct Case {
    double sourceRate;
    int64_t frames;
    double requested;
    QuarError error;
  };
  // The rates in the messages appear as the encoder prints them, with one decimal or in exponent
  // form. 0x1p31 is the hexadecimal float literal for 2^31 = 2147483648. In the last case, 31
  // frames × 750/48000 = 0.484 output frames, which is less than one frame.
  const Case cases[] = {
      {48000, 100000, 1, QuarError::unsupportedFormat("48000.0 Hz -> 1.0 Hz")},
      {44100, 100000, 1e-9, QuarError::unsupportedFormat("44100.0 Hz -> 1e-09 Hz")},
      {44100, 100000, 0x1p31, QuarError::unsupportedFormat("44100.0 Hz -> 2147483648.0 Hz")},
      {1, 100000, 44100, QuarError::unsupportedFormat("1.0 Hz -> 44100.0 Hz")},
      {48000, 31, 750, QuarError::encodeFailed("there\u2019s no audio to export (the range is shorter than one "
                                               "frame at 750.0 Hz)")},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.what());
    EncodeSettings settings = settingsFor(ExportFormat::wav);
    settings.sampleRate = c.requested;
    // One channel keeps mix-down out of the picture. A DescribedSource also proves that each
    // refusal comes before any read.
    const DescribedSource source(1, c.sourceRate, c.frames);
    expectError(c.error, [&] { EncodePlan(source, std::nullopt, settings); });
    expectError(c.error, [&] { AudioEncoder::write(source, std::nullopt, folder / "out.wav", settings); });
  }
  EXPECT_TRUE(namesIn(folder.path()).empty()) << "a refused export creates nothing";
  // The extremes that remain convert.
  EncodeSettings settings = settingsFor(ExportFormat::wav);
  settings.sampleRate = 750;
  // 32 × 750/48000 = 0.5 comes out as one frame, while 31 frames (0.484) gives none. So the length
  // is rounded, not truncated or raised to the next whole frame.
  EXPECT_EQ(EncodePlan(DescribedSource(1, 48000, 32), std::nullopt, settings).outputFrames, 1);
  settings.sampleRate = 48000 * 64;
  // The upward factor of 64 is accepted: 32 input frames become 32 × 64 = 2048.
  EXPECT_EQ(EncodePlan(DescribedSource(1, 48000, 32), std::nullopt, settings).outputFrames, 32 * 64);
}

TEST(EncodePlanTest, ResolvesChannelsRateAndLength) {
  struct Case {
    ExportFormat format;
    int channels;
    double rate;
    std::optional<double> requested;
    int64_t frames;
    int outputChannels;
    double outputRate;
    int64_t outputFrames;
  };
  // The cases show the channel caps: MP3 and Opus allow 2, FLAC 8, and CAF 1024. Opus forces
  // 48000, MP3 raises 22050 to 32000, AAC raises 40000 to 44100, and a requested 0 gives 48000.
  // Lengths scale by outRate/inRate and are rounded: 441 × 48000/44100 = 480, and 3 × 48000/44100
  // = 3.27 becomes 3.
  const Case cases[] = {
      {ExportFormat::wav, 3, 44100, std::nullopt, 1000, 3, 44100, 1000},
      {ExportFormat::mp3, 3, 44100, std::nullopt, 1000, 2, 44100, 1000},
      {ExportFormat::wav, 32, 96000, std::nullopt, 1000, 32, 96000, 1000},
      {ExportFormat::aiff, 1024, 44100, std::nullopt, 1000, 1024, 44100, 1000},
      {ExportFormat::caf, 1025, 44100, std::nullopt, 1000, 1024, 44100, 1000},
      {ExportFormat::flac, 10, 96000, std::nullopt, 1000, 8, 96000, 1000},
      {ExportFormat::opus, 6, 44100, std::nullopt, 44101, 2, 48000, 48001},  // 48001.09
      {ExportFormat::opus, 1, 44100, std::nullopt, 3, 1, 48000, 3},           // 3.27
      {ExportFormat::mp3, 1, 22050, std::nullopt, 22050, 1, 32000, 32000},
      {ExportFormat::wav, 2, 44100, 0.0, 441, 2, 48000, 480},
      {ExportFormat::flac, 2, 44100, 88200.0, 100, 2, 88200, 200},
      {ExportFormat::aac, 2, 40000, std::nullopt, 40000, 2, 44100, 44100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.format)) + " " + std::to_string(c.channels) + " " + formatDouble(c.rate));
    EncodeSettings settings = settingsFor(c.format);
    settings.sampleRate = c.requested;
    // An arbitrary bit rate. Whatever normalized() makes of it, the plan must hold the same
    // normalized settings rather than the ones passed in.
    settings.bitRateKbps = 100;
    const EncodePlan plan(DescribedSource(c.channels, c.rate, c.frames), std::nullopt, settings);
    EXPECT_EQ(plan.settings, settings.normalized());
    // Without a range, the plan covers the whole source, from 0 to frameCount.
    EXPECT_EQ(plan.range, FrameRange(0, c.frames));
    EXPECT_EQ(plan.sourceChannels, c.channels);
    EXPECT_EQ(plan.sourceRate, c.rate);
    EXPECT_EQ(plan.outputChannels, c.outputChannels);
    EXPECT_EQ(plan.outputRate, c.outputRate);
    EXPECT_EQ(plan.outputFrames, c.outputFrames);
  }
}

TEST(EncodePlanTest, ResolvesRequestedRatesToTheFormatsRates) {
  struct Case {
    ExportFormat format;
    double requested;
    double resolved;
  };
  // A request that is zero, negative or NaN falls back to 48000 for WAV. CAF keeps even 12345. MP3
  // maps 22050 to 32000, 46000 to 44100 and 96000 to 48000. Opus gives 48000, and AAC keeps 44100.
  const Case cases[] = {
      {ExportFormat::wav, 0, 48000},           {ExportFormat::wav, -44100, 48000},
      {ExportFormat::wav, std::nan(""), 48000}, {ExportFormat::wav, 44100, 44100},
      {ExportFormat::caf, 12345, 12345},       {ExportFormat::mp3, 22050, 32000},
      {ExportFormat::mp3, 46000, 44100},       {ExportFormat::mp3, 96000, 48000},
      {ExportFormat::opus, 44100, 48000},      {ExportFormat::aac, 44100, 44100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.format)) + " " + formatDouble(c.requested));
    EXPECT_EQ(EncodePlan::resolveRate(c.format, c.requested), c.resolved);
    // The static AudioEncoder entry point must agree with EncodePlan::resolveRate for every case.
    EXPECT_EQ(AudioEncoder::outputSampleRate(c.format, c.requested), c.resolved);
  }
}

TEST(EncodePlanTest, WavSwitchesToRF64OnlyAboveTheDataLimit) {
  struct Case {
    ExportFormat format;
    PCMBitDepth depth;
    int channels;
    double rate;
    std::optional<double> requested;
    int64_t frames;
    uint32_t fileType;
  };
  // The switch happens once the data reaches 4293918720 bytes, which is 2^32 − 2^20. For 16-bit
  // stereo, 1073479680 frames × 4 bytes reach it exactly, while one frame fewer (4293918716 bytes)
  // stays WAVE. At 6 bytes per frame, 24-bit stereo meets the limit at 715653120 frames, and
  // 32-bit ×8 channels at 134184960 frames.
  const Case cases[] = {
      {ExportFormat::wav, PCMBitDepth::int16, 2, 44100, std::nullopt, 1073479679, AudioFileTypeID::wave},
      {ExportFormat::wav, PCMBitDepth::int16, 2, 44100, std::nullopt, 1073479680, AudioFileTypeID::rf64},
      {ExportFormat::wav, PCMBitDepth::float32, 1, 44100, std::nullopt, 1073479680, AudioFileTypeID::rf64},
      {ExportFormat::wav, PCMBitDepth::int24, 2, 44100, std::nullopt, 715653119, AudioFileTypeID::wave},
      {ExportFormat::wav, PCMBitDepth::int24, 2, 44100, std::nullopt, 715653120, AudioFileTypeID::rf64},
      {ExportFormat::wav, PCMBitDepth::int32, 8, 44100, std::nullopt, 134184960, AudioFileTypeID::rf64},
      // The written length counts: 44.1 kHz resampled to 48 kHz grows past the limit.
      {ExportFormat::wav, PCMBitDepth::int16, 2, 44100, 48000.0, 1000000000, AudioFileTypeID::rf64},
      {ExportFormat::wav, PCMBitDepth::int16, 2, 48000, 44100.0, 1073479680, AudioFileTypeID::wave},
      {ExportFormat::aiff, PCMBitDepth::int16, 2, 44100, std::nullopt, 2000000000, AudioFileTypeID::aiff},
      {ExportFormat::caf, PCMBitDepth::int16, 2, 44100, std::nullopt, 2000000000, AudioFileTypeID::caf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frames));
    EncodeSettings settings = settingsFor(c.format);
    settings.bitDepth = c.depth;
    settings.sampleRate = c.requested;
    EXPECT_EQ(EncodePlan(DescribedSource(c.channels, c.rate, c.frames), std::nullopt, settings).pcmFileType(), c.fileType);
  }
}

// A name that says RF64 or Wave64 keeps its container at any length; Wave64's sizes never run out.
TEST(EncodePlanTest, AWavNameThatSaysItsContainerKeepsIt) {
  struct Case {
    const char* name;
    int64_t frames;
    uint32_t fileType;
  };
  // Extension matching ignores case. A name with a leading dot, as temporary names have, still has
  // its .w64 read. A bare "rf64" has no extension and so falls to the size rule. .bwf follows the
  // same size rule as .wav.
  const Case cases[] = {
      {"a.rf64", 1000, AudioFileTypeID::rf64},       {"a.RF64", 1000, AudioFileTypeID::rf64},
      {"a.w64", 1000, AudioFileTypeID::wave64},      {"a.W64", 1073479680, AudioFileTypeID::wave64},
      {"a.wav", 1000, AudioFileTypeID::wave},        {"a.bwf", 1073479680, AudioFileTypeID::rf64},
      {".tmp.w64", 1000, AudioFileTypeID::wave64},   {"rf64", 1000, AudioFileTypeID::wave},
  };
  EncodeSettings settings = settingsFor(ExportFormat::wav);
  settings.bitDepth = PCMBitDepth::int16;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodePlan(DescribedSource(2, 44100, c.frames), std::nullopt, settings).pcmFileType(c.name), c.fileType);
  }
  // Other formats have one container.
  EXPECT_EQ(EncodePlan(DescribedSource(2, 44100, 1000), std::nullopt, settingsFor(ExportFormat::aiff)).pcmFileType("a.w64"),
            AudioFileTypeID::aiff);
}

TEST(EncodePlanTest, TheChainMixesDownAndResamplesOnlyWhenNeeded) {
  struct Case {
    ExportFormat format;
    int channels;
    double rate;
    bool mixer;
    bool resampler;
    int outputChannels;
    int64_t outputFrames;
  };
  // When both stages are needed, as with 6 channels at 22050 for MP3, the head is the mixer, so
  // only the head's type is checked. Lengths scale: 70000 × 48000/44100 = 76190.5 becomes 76190,
  // and 70000 × 32000/22050 = 101587.3 becomes 101587.
  const Case cases[] = {
      {ExportFormat::wav, 3, 44100, false, false, 3, 70000},
      {ExportFormat::mp3, 3, 44100, true, false, 2, 70000},
      {ExportFormat::opus, 2, 44100, false, true, 2, 76190},
      {ExportFormat::mp3, 6, 22050, true, false, 2, 101587},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.format)) + " " + std::to_string(c.channels));
    const ArraySource source(ramps(c.channels, 70000), c.rate);
    const EncodePlan plan(source, std::nullopt, settingsFor(c.format));
    auto sink = std::make_unique<CollectingSink>();
    // Takes a reference before ownership moves into the chain. It is only used while head is
    // alive.
    CollectingSink& collected = *sink;
    const auto head = plan.makeChain(std::move(sink));
    EXPECT_EQ(dynamic_cast<ChannelMixer*>(head.get()) != nullptr, c.mixer);
    EXPECT_EQ(dynamic_cast<Resampler*>(head.get()) != nullptr, c.resampler);
    // With nothing to convert, makeChain returns the sink itself as the head.
    EXPECT_EQ(head.get() == &collected, !c.mixer && !c.resampler);
    // Feeds the source in EncodePlan::chunkSize chunks and ignores the offset, then finishes once.
    // The sink must see exactly one finish call.
    source.forEachChunk(std::nullopt, EncodePlan::chunkSize, [&](ChannelViews chunk, int64_t) { head->consume(chunk); });
    head->finish();
    EXPECT_EQ(collected.channels.size(), size_t(c.outputChannels));
    EXPECT_EQ(collected.totalFrames(), c.outputFrames);
    EXPECT_EQ(collected.finishCalls, 1);
    if (!c.mixer && !c.resampler) {
      // A chain without stages must pass the samples through unchanged.
      EXPECT_EQ(collected.channels, source.channels());
    }
  }
}

TEST(EncodePlanTest, Mp3WithoutTheLibraryIsUnavailable) {
  TempFolder folder;
  const EncodePlan plan(ArraySource(ramps(2, 100), 44100), std::nullopt, settingsFor(ExportFormat::mp3));
  // Passing nullptr as makeWriter's second argument yields codecUnavailable before any file is
  // created. The call at the end, with the argument left at its default, yields an MP3Writer.
  expectError(QuarError::codecUnavailable("MP3 export needs the LAME library (libmp3lame)"),
              [&] { plan.makeWriter(folder / "song.mp3", nullptr); });
  EXPECT_TRUE(namesIn(folder.path()).empty());
  EXPECT_NE(dynamic_cast<MP3Writer*>(plan.makeWriter(folder / "song.mp3").get()), nullptr);
}

TEST(AudioEncoderTest, ExportsEveryFormatThroughItsWriter) {
  struct Case {
    ExportFormat format;
    const char* name;
    const char* codec;
    int channels;
    int rate;
    int64_t frames;  // decoded; -1 where the decoder adds priming
  };
  const int64_t n = 44107;
  // A 3-channel source goes to each format. MP3 and Opus come back as 2 channels, and Opus at
  // 48000 Hz, with 44107 × 48000/44100 = 48007.6 rounded to 48008 frames.
  const Case cases[] = {
      {ExportFormat::wav, "a.wav", "pcm_s24le", 3, 44100, n},
      {ExportFormat::aiff, "b.aiff", "pcm_s24be", 3, 44100, n},
      {ExportFormat::caf, "c.caf", "pcm_s24le", 3, 44100, n},
      {ExportFormat::flac, "d.flac", "flac", 3, 44100, n},
      {ExportFormat::alac, "e.m4a", "alac", 3, 44100, n},
      {ExportFormat::aac, "f.m4a", "aac", 3, 44100, -1},
      {ExportFormat::mp3, "g.mp3", "mp3", 2, 44100, n},
      {ExportFormat::opus, "h.opus", "opus", 2, 48000, 48008},  // 48007.6
  };
  TempFolder folder;
  const ArraySource content(ramps(3, n), 44100);
  std::vector<fs::path> files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(AudioEncoder::isAvailable(c.format));
    files.push_back(folder / c.name);
    AudioEncoder::write(content, std::nullopt, files.back(), settingsFor(c.format));
  }
  // One entry per case means every temporary file was moved or removed.
  EXPECT_EQ(namesIn(folder.path()).size(), std::size(cases)) << "no temporary files stay behind";
  // The decoded samples are interleaved, so each size is frames × channels.
  const auto decoded = testing::decodeFiles<float>(files, "f32le");
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.name);
    auto stream = testing::probeStream(files[k]);
    EXPECT_EQ(stream["codec_name"], c.codec);
    EXPECT_EQ(stream["channels"], std::to_string(c.channels));
    EXPECT_EQ(stream["sample_rate"], std::to_string(c.rate));
    if (c.frames >= 0) {
      EXPECT_EQ(decoded[k].size(), size_t(c.frames * c.channels));
    }
  }
  // files[6] is g.mp3. Its default settings report 320 kbps, which the probe gives in bits per
  // second.
  EXPECT_EQ(testing::probeStream(files[6])["bit_rate"], "320000");
}

TEST(AudioEncoderTest, ExportsTheRangeSampleForSample) {
  TempFolder folder;
  const auto channels = ramps(2, 10000);
  EncodeSettings settings = settingsFor(ExportFormat::wav);
  settings.bitDepth = PCMBitDepth::float32;
  // Float32 output keeps the samples exact, so plain equality is the test. The range 1000..<5000
  // gives 4000 frames, which is 8000 interleaved values.
  AudioEncoder::write(ArraySource(channels, 44100), FrameRange(1000, 5000), folder / "range.wav", settings);
  const auto decoded = testing::decodeFile<float>(folder / "range.wav", "f32le");
  ASSERT_EQ(decoded.size(), 8000u);
  for (size_t i = 0; i < 4000; ++i) {
    // Interleaved index 2i is output frame i of channel 0, which must be source frame 1000 + i.
    ASSERT_EQ(decoded[2 * i], channels[0][1000 + i]) << i;
    ASSERT_EQ(decoded[2 * i + 1], channels[1][1000 + i]) << i;
  }
}

// A WAV export is written in the container its name says, whatever the case of its extension;
// other names take plain RIFF WAVE. Every container holds the same samples.
TEST(AudioEncoderTest, WavIsWrittenInTheContainerItsNameSays) {
  struct Case {
    const char* name;
    const char* magic;     // the file's first four bytes
    const char* fileSays;  // in the description of file(1)
  };
  // Only the last extension counts: "h.w64.wav" is RIFF. Names with no extension or an unknown
  // one, such as "i" and "j.take", get RIFF too. Wave64 starts with a lowercase "riff".
  const Case cases[] = {
      {"a.wav", "RIFF", "WAVE audio"},   {"b.WAVE", "RIFF", "WAVE audio"},     {"c.bwf", "RIFF", "WAVE audio"},
      {"d.rf64", "RF64", "RF64 audio"},  {"e.RF64", "RF64", "RF64 audio"},     {"f.w64", "riff", "Wave64"},
      {"g.W64", "riff", "Wave64"},       {"h.w64.wav", "RIFF", "WAVE audio"},  {"i", "RIFF", "WAVE audio"},
      {"j.take", "RIFF", "WAVE audio"},
  };
  TempFolder folder;
  const auto channels = ramps(2, 5000);
  const ArraySource source(channels, 44100);
  EncodeSettings settings = settingsFor(ExportFormat::wav);
  settings.bitDepth = PCMBitDepth::float32;
  std::vector<fs::path> files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files.push_back(folder / c.name);
    AudioEncoder::write(source, std::nullopt, files.back(), settings);
    EXPECT_EQ(contents(files.back()).substr(0, 4), c.magic);
    // file(1) with -b prints only the description, without the file name, so a substring search is
    // enough.
    const auto described = testing::runTool("file", {"-b", files.back().string()});
    EXPECT_NE(std::string(described.begin(), described.end()).find(c.fileSays), std::string::npos)
        << std::string(described.begin(), described.end());
  }
  for (const auto& decoded : testing::decodeFiles<float>(files, "f32le")) {
    ASSERT_EQ(decoded.size(), 10000u);
    // 10000 = 5000 frames × 2 channels. Checking channel 1 alone also catches a swap with channel
    // 0, whose sine differs.
    for (size_t i = 0; i < 5000; ++i) ASSERT_EQ(decoded[2 * i + 1], channels[1][i]) << i;
  }
}

// WAV (RIFF, RF64, Wave64), AIFF and CAF keep every channel: 32 channels, each its own signal,
// come back each as it was, within a 16-bit step.
TEST(AudioEncoderTest, PcmContainersKeepEveryChannel) {
  const std::pair<ExportFormat, const char*> cases[] = {{ExportFormat::wav, "a.wav"},  {ExportFormat::wav, "b.rf64"},
                                                        {ExportFormat::wav, "c.w64"},  {ExportFormat::aiff, "d.aiff"},
                                                        {ExportFormat::caf, "e.caf"}};
  TempFolder folder;
  const auto channels = ramps(32, 4800);
  for (const auto& [format, name] : cases) {
    SCOPED_TRACE(name);
    EncodeSettings settings = settingsFor(format);
    // Dither is off, so the only change is rounding to the 16-bit grid. That keeps each error
    // within one step, 1/32768.
    settings.bitDepth = PCMBitDepth::int16;
    settings.dither = DitherMode::none;
    AudioEncoder::write(ArraySource(channels, 48000), std::nullopt, folder / name, settings);
    EXPECT_EQ(testing::probeStream(folder / name)["channels"], "32");
    // Decoding to planar arrays lets each channel be compared with its own source channel, so a
    // reordering would fail.
    const auto decoded = AudioDecoder::decodeToArrays(folder / name).channels;
    ASSERT_EQ(decoded.size(), channels.size());
    for (size_t c = 0; c < channels.size(); ++c) {
      ASSERT_EQ(decoded[c].size(), channels[c].size()) << "channel " << c;
      float error = 0;
      for (size_t i = 0; i < channels[c].size(); ++i) error = std::max(error, std::fabs(decoded[c][i] - channels[c][i]));
      EXPECT_LE(error, 1.0f / 32768) << "channel " << c;
    }
  }
}

// The PCM containers take up to libsndfile's limit of 1024 channels.
TEST(AudioEncoderTest, PcmContainersTakeAsManyChannelsAsLibsndfileWrites) {
  TempFolder folder;
  // 1024 channels × 16 frames keeps the files small while reaching the channel limit.
  const ArraySource source(ramps(1024, 16), 48000);
  for (const char* name : {"a.wav", "b.rf64", "c.w64", "d.aiff", "e.caf"}) {
    SCOPED_TRACE(name);
    // The first letter of the name picks the format: d is AIFF, e is CAF, and any other is WAV.
    const ExportFormat format = name[0] == 'd' ? ExportFormat::aiff : name[0] == 'e' ? ExportFormat::caf : ExportFormat::wav;
    AudioEncoder::write(source, std::nullopt, folder / name, settingsFor(format));
    SF_INFO info{};
    SNDFILE* file = sf_open((folder / name).c_str(), SFM_READ, &info);
    // sf_strerror with a null handle reports why the last sf_open failed.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.channels, 1024);
    EXPECT_EQ(info.frames, 16);
    sf_close(file);
  }
}

TEST(AudioEncoderTest, WritesBesideTheDestinationAndReportsProgress) {
  struct Case {
    const char* destination;
    ExportFormat format;
    const char* pattern;
  };
  // The temporary name is a dot, the destination's stem, a hyphen, an uppercase UUID, ".tmp" and
  // an extension. The extension is the destination's, in its own case ("MP3"), or the format's own
  // when the name has none ("export" gets .m4a for AAC).
  const Case cases[] = {
      {"song.wav", ExportFormat::wav, R"(\.song-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\.tmp\.wav)"},
      {"export", ExportFormat::aac, R"(\.export-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\.tmp\.m4a)"},
      {"take.2.MP3", ExportFormat::mp3, R"(\.take\.2-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\.tmp\.MP3)"},
  };
  const ArraySource source(ramps(1, 100000), 48000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    TempFolder folder;
    const fs::path destination = folder / c.destination;
    writeText(destination, "old");
    struct Snapshot {
      double fraction;
      std::set<std::string> names;
      bool destinationUntouched;
    };
    std::vector<Snapshot> snapshots;
    AudioEncoder::write(source, std::nullopt, destination, settingsFor(c.format), [&](double fraction) {
      // Each snapshot records the progress value, the folder listing and whether "old" is still in
      // place. Returning true lets the export go on.
      snapshots.push_back({fraction, namesIn(folder.path()), contents(destination) == "old"});
      return true;
    });
    std::vector<double> progress;
    for (const Snapshot& snapshot : snapshots) progress.push_back(snapshot.fraction);
    // While writing: the untouched destination and, where the file system has no unnamed
    // files, one hidden temporary file beside it.
    for (size_t i = 0; i + 1 < snapshots.size(); ++i) {
      auto names = snapshots[i].names;
      // At most two names: the destination and one temporary file.
      EXPECT_LE(names.size(), 2u);
      EXPECT_EQ(names.erase(c.destination), 1u);
      if (!names.empty()) {
        EXPECT_TRUE(std::regex_match(*names.begin(), std::regex(c.pattern))) << *names.begin();
      }
      EXPECT_TRUE(snapshots[i].destinationUntouched);
    }
    // The extra 1.0 comes after the move.
    EXPECT_EQ(snapshots.back().names, std::set<std::string>{c.destination});
    EXPECT_FALSE(snapshots.back().destinationUntouched);
    // 0.32768 = 32768/100000, so progress moves in 32768-frame chunks of the 100000 source frames.
    // The last 1696 frames give the first 1.0. WAV, AAC and MP3 all give the same values, so
    // progress counts source frames read, not encoded output.
    EXPECT_EQ(progress, (std::vector<double>{0.32768, 0.65536, 0.98304, 1.0, 1.0}));
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{c.destination});
    // temporaryURL computes the name on its own. It must match the name used while writing and be
    // one that ReplacementFile::isTemporaryName recognizes.
    const std::string temporary = AudioEncoder::temporaryURL(destination, c.format).filename().string();
    EXPECT_TRUE(std::regex_match(temporary, std::regex(c.pattern)));
    EXPECT_TRUE(ReplacementFile::isTemporaryName(temporary)) << "left over, it would be removed";
  }
}

TEST(AudioEncoderTest, ACancelledOrFailedExportLeavesTheDestinationUntouched) {
  struct Case {
    const char* name;
    ExportFormat format;
    bool cancel;
    QuarError error;
  };
  const Case cases[] = {
      {"cancelled wav", ExportFormat::wav, true, QuarError::cancelled()},
      {"cancelled mp3", ExportFormat::mp3, true, QuarError::cancelled()},
      {"cancelled opus", ExportFormat::opus, true, QuarError::cancelled()},
      {"failed read", ExportFormat::flac, false, QuarError::decodeFailed("the disk went away")},
  };
  // Reads up to frame 40000 succeed; any chunk that ends beyond it throws.
  const FailingSource source(40000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const fs::path destination = folder / ("out." + std::string(fileExtension(c.format)));
    writeText(destination, "old");
    int calls = 0;
    expectError(c.error, [&] {
      AudioEncoder::write(source, c.cancel ? FrameRange(0, 30000) : FrameRange(0, 100000), destination, settingsFor(c.format),
                          [&](double) { return ++calls < 1 || !c.cancel; });
    });
    EXPECT_EQ(calls, 1);
    // Neither a cancel nor a failure leaves a temporary file, and the destination keeps its "old"
    // content.
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{destination.filename().string()});
    EXPECT_EQ(contents(destination), "old");
  }
}

TEST(AudioEncoderTest, ReplacesKeepingPermissionBitsAndFollowingSymbolicLinks) {
  TempFolder folder;
  fs::create_directory(folder / "real");
  const ArraySource source(ramps(2, 1000), 44100);
  const auto settings = settingsFor(ExportFormat::wav);
  auto mode = [](const fs::path& file) {
    struct stat status {};
    // lstat does not follow links, so the helper is only called on regular files here. Masking
    // with 07777 keeps the permission, setuid, setgid and sticky bits.
    EXPECT_EQ(::lstat(file.c_str(), &status), 0);
    return status.st_mode & 07777;
  };

  // A plain file keeps its permission bits.
  const fs::path plain = folder / "plain.wav";
  writeText(plain, "old");
  fs::permissions(plain, fs::perms(0640), fs::perm_options::replace);
  AudioEncoder::write(source, std::nullopt, plain, settings);
  EXPECT_EQ(mode(plain), 0640u);
  EXPECT_EQ(testing::probeStream(plain)["duration_ts"], "1000");

  // A link's target is replaced; the link stays.
  const fs::path target = folder / "real" / "target.wav";
  writeText(target, "old");
  fs::permissions(target, fs::perms(0604), fs::perm_options::replace);
  // The relative target resolves against the link's own folder, so it reaches real/target.wav.
  fs::create_symlink(fs::path("real") / "target.wav", folder / "link.wav");
  // chain.wav points at link.wav, which points at the real file, so the write goes through two
  // links.
  fs::create_symlink(folder / "link.wav", folder / "chain.wav");
  AudioEncoder::write(source, std::nullopt, folder / "chain.wav", settings);
  EXPECT_TRUE(fs::is_symlink(folder / "link.wav"));
  EXPECT_TRUE(fs::is_symlink(folder / "chain.wav"));
  EXPECT_EQ(fs::read_symlink(folder / "link.wav"), fs::path("real") / "target.wav");
  EXPECT_EQ(mode(target), 0604u);
  EXPECT_EQ(testing::probeStream(target)["duration_ts"], "1000");

  // A dangling link gets its target created.
  fs::create_symlink(fs::path("real") / "new.wav", folder / "dangling.wav");
  AudioEncoder::write(source, std::nullopt, folder / "dangling.wav", settings);
  EXPECT_TRUE(fs::is_symlink(folder / "dangling.wav"));
  EXPECT_EQ(testing::probeStream(folder / "real" / "new.wav")["duration_ts"], "1000");

  // Neither folder holds a temporary file after the three writes.
  EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"plain.wav", "real", "link.wav", "chain.wav", "dangling.wav"}));
  EXPECT_EQ(namesIn(folder / "real"), (std::set<std::string>{"target.wav", "new.wav"}));
}

// A legal name close to the 255-byte limit: the temporary name is cut to fit, at a character
// boundary, and the export succeeds.
TEST(AudioEncoderTest, ExportsToNamesNearTheLengthLimit) {
  TempFolder folder;
  const ArraySource source(ramps(1, 1000), 44100);
  std::string accented;
  // 125 copies of é, at two bytes each in UTF-8, give 250 bytes. With ".wav", the name is 254
  // bytes.
  for (int i = 0; i < 125; ++i) accented += "\u00E9";
  // Every name is 254 bytes: 250 + 4, 250 + 4, 254, and 40 + 1 + 213. Adding the dot, the UUID and
  // ".tmp" would go past the limit, so the temporary name has to be cut.
  for (const std::string& name : {std::string(250, 'a') + ".wav", accented + ".wav", std::string(254, 'b'),
                                  std::string(40, 'c') + "." + std::string(213, 'x')}) {
    SCOPED_TRACE(name.substr(0, 8) + "... " + std::to_string(name.size()) + " bytes");
    ASSERT_LE(name.size(), 254u);
    const fs::path destination = folder / name;
    const std::string temporary = AudioEncoder::temporaryURL(destination, ExportFormat::wav).filename().string();
    EXPECT_LE(temporary.size(), AudioEncoder::maxFileNameBytes);
    EXPECT_TRUE(temporary.starts_with("." + name.substr(0, 8))) << temporary;
    // The only non-ASCII characters are two-byte é, each with one continuation byte (10xxxxxx). An
    // odd count of continuation bytes would mean the cut split one.
    EXPECT_EQ(std::count_if(temporary.begin(), temporary.end(), [](char c) { return (c & 0xC0) == 0x80; }) % 2, 0)
        << "a cut inside a two-byte character";
    AudioEncoder::write(source, std::nullopt, destination, settingsFor(ExportFormat::wav));
    EXPECT_EQ(testing::probeStream(destination)["duration_ts"], "1000");
    EXPECT_EQ(namesIn(folder.path()).count(name), 1u);
  }
  EXPECT_EQ(namesIn(folder.path()).size(), 4u) << "no temporary file stays behind";
}

// An export to integer samples or MP3 reports how many samples it clipped at full scale; float
// formats, AAC and Opus keep them and report none, as does audio within full scale.
TEST(AudioEncoderTest, ReportsTheSamplesAnIntegerFormatClipped) {
  std::vector<std::vector<float>> loud = ramps(2, 20000);
  for (auto& channel : loud)
    for (float& x : channel) x *= 4.45f;  // peaks near 1.78, +5 dBFS
  int64_t beyond = 0;
  for (const auto& channel : loud) beyond += std::count_if(channel.begin(), channel.end(), [](float x) { return std::fabs(x) > 1; });
  // More than 1000 samples past full scale makes the clipped count a meaningful check.
  ASSERT_GT(beyond, 1000);
  struct Case {
    ExportFormat format;
    PCMBitDepth depth;
    bool clips;
  };
  // FLAC clips even with float32 asked for, and so do ALAC and MP3. AAC and Opus report none even
  // at int24.
  const Case cases[] = {
      {ExportFormat::wav, PCMBitDepth::int16, true},    {ExportFormat::wav, PCMBitDepth::int24, true},
      {ExportFormat::wav, PCMBitDepth::int32, true},    {ExportFormat::aiff, PCMBitDepth::int24, true},
      {ExportFormat::caf, PCMBitDepth::int16, true},    {ExportFormat::flac, PCMBitDepth::float32, true},
      {ExportFormat::alac, PCMBitDepth::int16, true},   {ExportFormat::wav, PCMBitDepth::float32, false},
      {ExportFormat::caf, PCMBitDepth::float32, false}, {ExportFormat::aac, PCMBitDepth::int24, false},
      {ExportFormat::opus, PCMBitDepth::int24, false},  {ExportFormat::mp3, PCMBitDepth::int24, true},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    EncodeSettings settings = settingsFor(c.format);
    settings.bitDepth = c.depth;
    // TPDF dither is on, yet the count must still equal exactly the samples past ±1.
    settings.dither = DitherMode::tpdf;
    const fs::path destination = folder / ("out." + std::string(fileExtension(c.format)));
    SCOPED_TRACE(destination.filename().string() + " " + displayName(c.depth));
    EXPECT_EQ(AudioEncoder::write(ArraySource(loud, 44100), std::nullopt, destination, settings).clippedSamples,
              c.clips ? beyond : 0);
    // Writing in-range sines to the same destination replaces the loud file and must report zero.
    EXPECT_EQ(AudioEncoder::write(ArraySource(ramps(2, 20000), 44100), std::nullopt, destination, settings).clippedSamples, 0);
  }
}

// Every writer, and the final move, keeps the system's error number of a failure beside its
// message.
TEST(AudioEncoderTest, AFailedWriteKeepsTheSystemError) {
  TempFolder folder;
  writeText(folder / "notes.txt", "a file, not a folder");
  struct Case {
    ExportFormat format;
    fs::path destination;
    int systemError;
  };
  // A missing parent folder gives ENOENT, and a regular file used as a parent gives ENOTDIR. There
  // is one case per writer.
  const Case cases[] = {
      {ExportFormat::wav, folder / "missing" / "a.wav", ENOENT},
      {ExportFormat::aiff, folder / "notes.txt" / "a.aiff", ENOTDIR},
      {ExportFormat::flac, folder / "missing" / "a.flac", ENOENT},
      {ExportFormat::aac, folder / "notes.txt" / "a.m4a", ENOTDIR},
      {ExportFormat::mp3, folder / "missing" / "a.mp3", ENOENT},
      {ExportFormat::opus, folder / "notes.txt" / "a.opus", ENOTDIR},
      // The temporary name is cut to fit; the move to the full name fails.
      {ExportFormat::wav, folder / (std::string(300, 'n') + ".wav"), ENAMETOOLONG},
  };
  const ArraySource source(ramps(2, 1000), 44100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination.filename().string().substr(0, 12));
    try {
      AudioEncoder::write(source, std::nullopt, c.destination, settingsFor(c.format));
      ADD_FAILURE() << "wrote " << c.destination;
    } catch (const QuarError& error) {
      EXPECT_EQ(error.kind(), QuarError::Kind::encodeFailed);
      EXPECT_EQ(error.systemError(), c.systemError) << error.message();
    }
  }
  // Every failure, including the failed move, removes its temporary file.
  EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"notes.txt"});
}

// A folder as destination fails before anything is read or encoded.
TEST(AudioEncoderTest, AFolderAsDestinationIsRefusedFirst) {
  TempFolder folder;
  fs::create_directory(folder / "take.wav");
  fs::create_symlink(folder / "take.wav", folder / "link.wav");
  const DescribedSource source(2, 44100, 100000);
  for (const char* name : {"take.wav", "link.wav"}) {
    bool progressed = false;
    // The message names the folder that the link resolves to, so both names expect "take.wav".
    expectError(QuarError::encodeFailed("\u201Ctake.wav\u201D is a folder"), [&] {
      AudioEncoder::write(source, std::nullopt, folder / name, settingsFor(ExportFormat::flac),
                          [&](double) { return progressed = true; });
    });
    EXPECT_FALSE(progressed);
  }
  // The refused export wrote nothing into the folder.
  EXPECT_TRUE(fs::is_empty(folder / "take.wav"));
  EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"take.wav", "link.wav"}));
}

// Replacing a file keeps its owner and group where the process may set them (root may).
TEST(AudioEncoderTest, ReplacingKeepsTheOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
  TempFolder folder;
  const fs::path destination = folder / "shared.wav";
  writeText(destination, "old");
  // Gives the file owner and group ids that differ from root's, so keeping them is observable.
  ASSERT_EQ(::chown(destination.c_str(), 4321, 4322), 0);
  AudioEncoder::write(ArraySource(ramps(1, 1000), 44100), std::nullopt, destination, settingsFor(ExportFormat::wav));
  struct stat status {};
  ASSERT_EQ(::stat(destination.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 4321u);
  EXPECT_EQ(status.st_gid, 4322u);
  EXPECT_EQ(testing::probeStream(destination)["duration_ts"], "1000");
}

// Saving unedited audio at its own depth with dither on changes nothing: every sample is
// already on a step of the target depth. Edited audio is still dithered.
TEST(AudioEncoderTest, LosslessExportsOfUneditedAudioAreBitIdenticalDespiteDither) {
  TempFolder folder;
  struct Source {
    fs::path file;
    ExportFormat format;
    PCMBitDepth depth;
  };
  std::vector<Source> sources;
  for (const auto& [bits, depth] : {std::pair{16, PCMBitDepth::int16}, std::pair{24, PCMBitDepth::int24}}) {
    const std::string b = std::to_string(bits);
    const fs::path wav = folder / ("noise" + b + ".wav");
    // The sox helper gets arguments for 30000 samples of stereo white noise at half volume, at the
    // given bit depth.
    testing::sox({"-r", "44100", "-c", "2", "-n", "-b", b, wav.string(), "synth", "30000s", "whitenoise", "vol", "0.5"});
    testing::ffmpegOutputs({"-i", wav.string()}, {{folder / ("noise" + b + ".aiff"), {"-c:a", bits == 16 ? "pcm_s16be" : "pcm_s24be"}},
                                                  {folder / ("noise" + b + ".flac"), {"-c:a", "flac"}},
                                                  {folder / ("noise" + b + ".m4a"), {"-c:a", "alac"}}});
    sources.push_back({wav, ExportFormat::wav, depth});
    sources.push_back({folder / ("noise" + b + ".aiff"), ExportFormat::aiff, depth});
    sources.push_back({folder / ("noise" + b + ".flac"), ExportFormat::flac, depth});
    sources.push_back({folder / ("noise" + b + ".m4a"), ExportFormat::alac, depth});
  }
  std::vector<fs::path> files;
  for (const Source& source : sources) {
    SCOPED_TRACE(source.file.filename().string());
    const auto decoded = AudioDecoder::decodeToArrays(source.file);
    // The decoder must report the source's true depth. Otherwise the saved file's depth would not
    // match the source it is compared against.
    EXPECT_EQ(decoded.info.bitDepth, bits(source.depth));
    EncodeSettings settings = settingsFor(source.format);
    settings.bitDepth = source.depth;
    // The defaults dither with TPDF, so the test shows that dither leaves on-grid samples
    // unchanged.
    ASSERT_EQ(settings.dither, DitherMode::tpdf);
    const fs::path saved = folder / ("saved-" + source.file.filename().string());
    AudioEncoder::write(ArraySource(decoded.channels, 44100), std::nullopt, saved, settings);
    // Originals and saved copies alternate, so samples[2k] is compared with samples[2k + 1].
    files.push_back(source.file);
    files.push_back(saved);
  }
  const auto samples = testing::decodeFiles<int32_t>(files, "s32le");
  for (size_t k = 0; k < sources.size(); ++k) {
    SCOPED_TRACE(sources[k].file.filename().string());
    // 60000 = 30000 frames × 2 channels.
    ASSERT_EQ(samples[2 * k].size(), 60000u);
    EXPECT_TRUE(samples[2 * k] == samples[2 * k + 1]) << "the saved samples differ";
  }

  // A -0.1 dB gain puts samples between steps: the dithered save differs from a plain one.
  auto quieter = AudioDecoder::decodeToArrays(sources[4].file).channels;  // 24-bit WAV
  // -0.1 dB gives a factor of 10^(-0.005) ≈ 0.98855, which moves nearly every sample off the
  // 24-bit grid.
  const float gain = static_cast<float>(std::pow(10.0, -0.1 / 20));
  for (auto& channel : quieter)
    for (float& sample : channel) sample *= gain;
  EncodeSettings settings = settingsFor(ExportFormat::wav);
  settings.bitDepth = PCMBitDepth::int24;
  AudioEncoder::write(ArraySource(quieter, 44100), std::nullopt, folder / "dithered.wav", settings);
  settings.dither = DitherMode::none;
  AudioEncoder::write(ArraySource(quieter, 44100), std::nullopt, folder / "plain.wav", settings);
  const auto edited = testing::decodeFiles<int32_t>({folder / "dithered.wav", folder / "plain.wav"}, "s32le");
  ASSERT_EQ(edited[0].size(), edited[1].size());
  size_t differing = 0;
  for (size_t i = 0; i < edited[0].size(); ++i) differing += edited[0][i] != edited[1][i];
  // Dither must change more than a fifth of the samples compared with plain rounding.
  EXPECT_GT(differing, edited[0].size() / 5);
}

} // namespace
} // namespace quar
