// Ogg Vorbis and Opus read in-process: to the length the granule positions give, the start
// unshifted, in canonical channel order, past damaged pages with the damage notice, and chosen
// by the file's bytes whatever its name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/AudioSource.h"
#include "io/AudioDecoder.h"
#include "io/AudioEncoder.h"
#include "io/IoTestSupport.h"
#include "io/OggOpusWriter.h"

using namespace quar;
using quar::testing::TempFolder;
using quar::testing::bytesOf;
using quar::testing::writeBytes;

namespace {

// One Ogg page of a file: where it lies and its header fields.
struct Page {
  size_t offset;
  size_t size;
  int64_t granule;
  size_t bodyOffset;  // of the first packet
};

// The pages of the Ogg stream in `bytes`, from its first "OggS" on; a cut last page is left out.
std::vector<Page> pagesOf(const std::vector<uint8_t>& bytes) {
  std::vector<Page> pages;
  const std::string capture = "OggS";
  size_t at = std::search(bytes.begin(), bytes.end(), capture.begin(), capture.end()) - bytes.begin();
  while (at + 27 <= bytes.size()) {
    const size_t segments = bytes[at + 26];
    if (at + 27 + segments > bytes.size()) break;
    size_t body = 0;
    for (size_t s = 0; s < segments; ++s) body += bytes[at + 27 + s];
    const size_t size = 27 + segments + body;
    if (at + size > bytes.size()) break;
    int64_t granule = 0;
    for (int i = 7; i >= 0; --i) granule = granule << 8 | bytes[at + 6 + static_cast<size_t>(i)];
    pages.push_back({at, size, granule, at + 27 + segments});
    at += size;
  }
  return pages;
}

// The frames the granule positions give: the last page's, less an Opus stream's pre-skip (its
// streams start at granule 0).
int64_t granuleLength(const std::filesystem::path& file) {
  const std::vector<uint8_t> bytes = bytesOf(file);
  const std::vector<Page> pages = pagesOf(bytes);
  const uint8_t* head = bytes.data() + pages.front().bodyOffset;
  const int64_t preSkip = std::memcmp(head, "OpusHead", 8) == 0 ? head[10] | head[11] << 8 : 0;
  return pages.back().granule - preSkip;
}

// The whole file read in order (as decodeToArrays does) and in blocks (as the editor does).
struct Reading {
  AudioDecoder::Decoded inOrder;
  AudioFileInfo blocksInfo;
  std::vector<std::vector<float>> blocks;
};

Reading readBothWays(const std::filesystem::path& file) {
  AudioDecoder::Decoded inOrder = AudioDecoder::decodeToArrays(file);
  auto blocks = quar::testing::decodeJoined(file, 4096);
  return {std::move(inOrder), blocks.info, std::move(blocks.channels)};
}

// The largest difference between `channels` and ffmpeg's interleaved reading over the frames
// both hold.
float largestDifference(const std::vector<std::vector<float>>& channels, const std::vector<float>& reference) {
  float largest = 0;
  const size_t count = channels.size();
  const size_t frames = std::min(channels.front().size(), reference.size() / count);
  for (size_t f = 0; f < frames; ++f)
    for (size_t c = 0; c < count; ++c)
      largest = std::max(largest, std::fabs(channels[c][f] - reference[f * count + c]));
  return largest;
}

// Makes `file` with sox: `frames` frames of 16-bit audio at `rate` Hz of what `synth` says
// (sox's synth effect and its arguments), at half of full scale.
void synthesize(const std::filesystem::path& file, int rate, int channels, int64_t frames,
                const std::vector<std::string>& synth) {
  std::vector<std::string> arguments{"-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16",
                                     "-n", file.string(), "synth", std::to_string(frames) + "s"};
  arguments.insert(arguments.end(), synth.begin(), synth.end());
  arguments.insert(arguments.end(), {"vol", "0.5"});
  quar::testing::sox(arguments);
}

float peakOf(const std::vector<float>& samples, size_t from) {
  float peak = 0;
  for (size_t i = from; i < samples.size(); ++i) peak = std::max(peak, std::fabs(samples[i]));
  return peak;
}

} // namespace

// Vorbis and Opus files whose last page trims the encoder's padding and whose start holds a
// pre-skip are read to the granule length, by the native reader, with the samples ffmpeg
// decodes in place (the start unshifted), in order and in pieces alike. ffmpeg itself cuts 128
// frames off the end of most of these Vorbis files and leaves padding in others.
TEST(OggReader, ReadsVorbisAndOpusToTheirGranuleLength) {
  TempFolder folder;
  struct Case {
    std::string name;
    int rate;
    int channels;
    int64_t frames;
    std::vector<std::string> synth;     // what sox synthesises
    std::vector<std::string> encoder;  // ffmpeg's options; empty: the kit's own Opus writer
    int64_t expectedFrames;            // -1: whatever the granules give (a resampled source)
    float tolerance;                   // against ffmpeg's decoder; 0: not compared
  };
  const std::vector<Case> cases{
      {"vorbis-sine.ogg", 44100, 2, 44100, {"sine", "440"}, {"-c:a", "libvorbis"}, 44100, 1e-4f},
      {"vorbis-noise.ogg", 44100, 2, 10000, {"pinknoise"}, {"-c:a", "libvorbis", "-q:a", "5"}, 10000, 1e-4f},
      {"vorbis-short-mono.ogg", 22050, 1, 1000, {"sine", "300"}, {"-c:a", "libvorbis"}, 1000, 1e-4f},
      {"vorbis-long-mono.ogg", 48000, 1, 200000, {"pinknoise"}, {"-c:a", "libvorbis", "-q:a", "2"}, 200000, 1e-4f},
      {"opus-stereo.opus", 48000, 2, 30000, {"pinknoise"}, {"-c:a", "libopus"}, 30000, 5e-3f},
      {"opus-from-44100.opus", 44100, 2, 44100, {"sine", "440"}, {"-c:a", "libopus"}, -1, 5e-3f},
      {"opus-writer.opus", 48000, 2, 48007, {"sine", "440"}, {}, 48007, 5e-3f},
      // SILK, whose decoders keep their own course after a seek, so that pieces would not meet.
      // ffmpeg's SILK decoder is not libopus's: its output lags by two frames.
      {"opus-speech.opus", 48000, 1, 100000, {"sine", "200"},
       {"-c:a", "libopus", "-b:a", "12k", "-application", "voip"}, 100000, 0},
  };
  std::vector<std::filesystem::path> files;
  for (const Case& c : cases) {
    const auto source = folder / (c.name + ".wav");
    synthesize(source, c.rate, c.channels, c.frames, c.synth);
    files.push_back(folder / c.name);
    if (c.encoder.empty()) {
      const auto decoded = AudioDecoder::decodeToArrays(source);
      AudioEncoder::write(ArraySource(decoded.channels, decoded.info.sampleRate), std::nullopt, files.back(),
                          EncodeSettings::defaults(ExportFormat::opus).normalized());
    } else {
      std::vector<std::string> arguments{"-i", source.string()};
      arguments.insert(arguments.end(), c.encoder.begin(), c.encoder.end());
      arguments.push_back(files.back().string());
      quar::testing::ffmpeg(arguments);
    }
  }
  const auto references = quar::testing::ffmpegSamples(files);
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.name);
    const bool opus = files[k].extension() == ".opus";
    const int64_t granule = granuleLength(files[k]);
    if (c.expectedFrames >= 0) {
      EXPECT_EQ(granule, c.expectedFrames) << "the encoder's own granule positions";
    }
    const Reading reading = readBothWays(files[k]);
    const AudioFileInfo& info = reading.inOrder.info;
    EXPECT_EQ(info.decoderName, "Native");
    EXPECT_EQ(info.containerName, "Ogg");
    EXPECT_EQ(info.codecName, opus ? "Opus" : "Vorbis");
    EXPECT_EQ(info.nativeExportFormat, opus ? std::optional(ExportFormat::opus) : std::nullopt);
    EXPECT_EQ(info.sampleRate, opus ? 48000 : c.rate);
    EXPECT_EQ(info.channelCount, c.channels);
    EXPECT_EQ(info.frameCount, granule);
    EXPECT_FALSE(info.damage);
    EXPECT_EQ(static_cast<int64_t>(reading.inOrder.channels.front().size()), granule);
    EXPECT_EQ(AudioDecoder::probe(files[k]), info);
    EXPECT_EQ(reading.blocksInfo, info);
    EXPECT_EQ(reading.blocks, reading.inOrder.channels) << "the pieces give the samples of the decode in order";
    // ffmpeg's samples, frame for frame where both have them: nothing was added or taken at the start.
    if (c.tolerance > 0) {
      EXPECT_LT(largestDifference(reading.inOrder.channels, references[k]), c.tolerance);
    }
    // Where ffmpeg stops short, what it cut is the audio's own end, not silence.
    const auto ffmpegFrames = static_cast<int64_t>(references[k].size()) / c.channels;
    if (ffmpegFrames < granule) {
      EXPECT_GT(peakOf(reading.inOrder.channels.front(), static_cast<size_t>(ffmpegFrames)), 0.1f);
    }
  }
}

// Channels arrive in canonical order (L R C LFE Ls Rs ...), as ffmpeg puts them, from Vorbis and
// Opus streams that store them in Vorbis order (L C R ...), each channel with a tone of its own.
TEST(OggReader, PutsSurroundChannelsInCanonicalOrder) {
  TempFolder folder;
  const struct {
    const char* name;
    int channels;
    const char* codec;
  } cases[] = {{"three.ogg", 3, "libvorbis"}, {"six.ogg", 6, "libvorbis"}, {"eight.ogg", 8, "libvorbis"},
               {"six.opus", 6, "libopus"}};
  std::vector<std::filesystem::path> files;
  for (const auto& c : cases) {
    const auto source = folder / (std::string(c.name) + ".wav");
    std::vector<std::string> tones;
    for (int channel = 0; channel < c.channels; ++channel)
      tones.insert(tones.end(), {"sine", std::to_string(200 + 150 * channel)});
    synthesize(source, 48000, c.channels, 20000, tones);
    files.push_back(folder / c.name);
    quar::testing::ffmpeg({"-i", source.string(), "-c:a", c.codec, files.back().string()});
  }
  const auto references = quar::testing::ffmpegSamples(files);
  for (size_t k = 0; k < files.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    const Reading reading = readBothWays(files[k]);
    ASSERT_EQ(reading.inOrder.info.channelCount, cases[k].channels);
    EXPECT_EQ(reading.inOrder.info.decoderName, "Native");
    EXPECT_LT(largestDifference(reading.inOrder.channels, references[k]), 1e-4f);
    EXPECT_EQ(reading.blocks, reading.inOrder.channels);
  }
}

// A page that is damaged (its checksum fails) or missing is skipped: the reading goes on after
// it, loses about that page's audio, and carries the damage notice with the length the file
// declares. A file cut inside its last page ends with the last whole page, which is all it
// declares, as ffmpeg reads it.
TEST(OggReader, ReadsPastDamagedPagesWithTheDamageNotice) {
  TempFolder folder;
  const auto source = folder / "source.wav";
  synthesize(source, 44100, 2, 200000, {"pinknoise"});
  const auto vorbis = folder / "sound.ogg";
  const auto opus = folder / "sound.opus";
  quar::testing::ffmpegOutputs({"-i", source.string()}, {{vorbis, {"-c:a", "libvorbis"}}, {opus, {"-c:a", "libopus"}}});

  enum class Damage { flipped, missing, cut };
  const struct {
    const char* name;
    Damage damage;
  } cases[] = {{"flipped", Damage::flipped}, {"missing", Damage::missing}, {"cut", Damage::cut}};
  for (const auto& sound : {vorbis, opus}) {
    const Reading whole = readBothWays(sound);
    const std::vector<uint8_t> original = bytesOf(sound);
    const std::vector<Page> pages = pagesOf(original);
    const int64_t preSkip = sound == opus ? 312 : 0;
    std::vector<std::filesystem::path> files;
    for (const auto& c : cases) {
      files.push_back(folder / (std::string(c.name) + sound.extension().string()));
      std::vector<uint8_t> bytes = original;
      const Page& middle = pages[pages.size() / 2];
      if (c.damage == Damage::flipped) bytes[middle.bodyOffset + 20] ^= 0x40;
      if (c.damage == Damage::missing)
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(middle.offset),
                    bytes.begin() + static_cast<std::ptrdiff_t>(middle.offset + middle.size));
      if (c.damage == Damage::cut) bytes.resize(pages.back().offset + 100);
      writeBytes(files.back(), bytes);
    }
    const auto references = quar::testing::ffmpegSamples(files);
    for (size_t k = 0; k < files.size(); ++k) {
      const auto& c = cases[k];
      SCOPED_TRACE(files[k].filename().string());
      const Reading reading = readBothWays(files[k]);
      const AudioFileInfo& info = reading.inOrder.info;
      EXPECT_EQ(info.decoderName, "Native");
      EXPECT_EQ(reading.blocksInfo, info);
      EXPECT_EQ(reading.blocks, reading.inOrder.channels);
      // The page before the one lost, and what it ends with: all that comes out as from the
      // sound file (less the packet that reaches into the lost page).
      const size_t lost = c.damage == Damage::cut ? pages.size() - 1 : pages.size() / 2;
      const int64_t kept = pages[lost - 1].granule - preSkip;
      for (size_t ch = 0; ch < 2; ++ch) {
        const std::vector<float>& intact = whole.inOrder.channels[ch];
        EXPECT_TRUE(std::equal(intact.begin(), intact.begin() + kept - 2048, reading.inOrder.channels[ch].begin()));
      }
      if (c.damage == Damage::cut) {
        EXPECT_FALSE(info.damage);
        EXPECT_EQ(info.frameCount, kept);
        EXPECT_NEAR(info.frameCount, static_cast<int64_t>(references[k].size() / 2), 1152);
      } else {
        ASSERT_TRUE(info.damage);
        EXPECT_EQ(info.damage->declaredFrames, whole.inOrder.info.frameCount);
        EXPECT_LT(info.frameCount, whole.inOrder.info.frameCount);
        // About the lost page's audio is missing (give or take the packets that span pages).
        const int64_t lostFrames = pages[lost].granule - pages[lost - 1].granule;
        EXPECT_GE(info.frameCount, whole.inOrder.info.frameCount - lostFrames - 2 * 2048);
      }
    }
  }
}

// The bytes, not the name, choose the reader: Ogg Vorbis and Opus under any name or behind an
// ID3 tag go to the Ogg reader, and other files are read as what they hold.
TEST(OggReader, TheBytesChooseTheReaderWhateverTheName) {
  TempFolder folder;
  const auto source = folder / "source.wav";
  synthesize(source, 44100, 2, 44100, {"sine", "440"});
  const auto vorbis = folder / "a.ogg";
  const auto opus = folder / "a.opus";
  const auto flac = folder / "a.flac";
  const auto m4a = folder / "a.m4a";
  quar::testing::ffmpegOutputs({"-i", source.string()}, {{vorbis, {"-c:a", "libvorbis"}},
                                                        {opus, {"-c:a", "libopus"}},
                                                        {flac, {"-c:a", "flac"}},
                                                        {m4a, {"-c:a", "aac"}}});
  // An ID3v2.4 tag of 20 bytes with one text frame, as taggers put before any file.
  const std::vector<uint8_t> id3{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20, 'T', 'I', 'T', '2', 0, 0, 0, 10, 0, 0,
                                 3,   'A', ' ', 't', 'i', 't', 'l', 'e', '!', '!'};
  const struct {
    const char* name;
    std::filesystem::path original;
    bool tagged;
  } cases[] = {
      {"vorbis.mp3", vorbis, false}, {"vorbis.wav", vorbis, false}, {"vorbis", vorbis, false},
      {"tagged-vorbis.mp3", vorbis, true}, {"opus.ogg", opus, false}, {"opus.m4a", opus, false},
      {"tagged-opus.opus", opus, true}, {"wav.flac", source, false}, {"flac.wav", flac, false},
      {"m4a.mp3", m4a, false}, {"flac.ogg", flac, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = folder / c.name;
    std::vector<uint8_t> bytes = c.tagged ? id3 : std::vector<uint8_t>{};
    const std::vector<uint8_t> original = bytesOf(c.original);
    bytes.insert(bytes.end(), original.begin(), original.end());
    writeBytes(file, bytes);
    const auto expected = AudioDecoder::decodeToArrays(c.original);
    const auto decoded = AudioDecoder::decodeToArrays(file);
    EXPECT_EQ(decoded.info.decoderName, "Native");
    EXPECT_EQ(decoded.info.containerName, expected.info.containerName);
    EXPECT_EQ(decoded.info.codecName, expected.info.codecName);
    EXPECT_EQ(decoded.info.frameCount, expected.info.frameCount);
    EXPECT_EQ(decoded.channels, expected.channels);
  }
}

// An Opus header's output gain applies to every sample, as ffmpeg applies it.
TEST(OggReader, AppliesTheOpusHeaderGain) {
  TempFolder folder;
  const auto source = folder / "source.wav";
  const auto plain = folder / "plain.opus";
  const auto louder = folder / "louder.opus";
  synthesize(source, 48000, 2, 60000, {"pinknoise"});
  quar::testing::ffmpeg({"-i", source.string(), "-c:a", "libopus", plain.string()});
  // +6 dB in the header (Q7.8 at bytes 16 and 17 of OpusHead), with the page's checksum made anew.
  std::vector<uint8_t> bytes = bytesOf(plain);
  const Page head = pagesOf(bytes).front();
  bytes[head.bodyOffset + 16] = 0x00;
  bytes[head.bodyOffset + 17] = 0x06;
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(head.offset + 22), 4, 0);
  const uint32_t crc = OggCRC::checksum({bytes.data() + head.offset, head.size});
  for (size_t i = 0; i < 4; ++i) bytes[head.offset + 22 + i] = static_cast<uint8_t>(crc >> (8 * i));
  writeBytes(louder, bytes);

  const Reading unchanged = readBothWays(plain);
  const Reading gained = readBothWays(louder);
  ASSERT_EQ(gained.inOrder.info.frameCount, unchanged.inOrder.info.frameCount);
  const float factor = std::pow(10.0f, 6.0f / 20.0f);
  float largest = 0;
  for (size_t c = 0; c < 2; ++c)
    for (size_t f = 0; f < unchanged.inOrder.channels[c].size(); ++f)
      largest = std::max(largest, std::fabs(gained.inOrder.channels[c][f] - factor * unchanged.inOrder.channels[c][f]));
  EXPECT_LT(largest, 1e-4f);
  EXPECT_EQ(gained.blocks, gained.inOrder.channels);
  EXPECT_LT(largestDifference(gained.inOrder.channels, quar::testing::ffmpegSamples(louder)), 1e-2f);
}

// Chained Ogg streams (files joined end to end) are read whole when their parts share rate and
// channel count; otherwise the FFmpeg tools read them.
TEST(OggReader, ReadsChainedStreamsWhole) {
  TempFolder folder;
  const auto source = [&](const std::string& name, int rate, int frames, const std::string& hertz) {
    const auto file = folder / name;
    synthesize(file, rate, 2, frames, {"sine", hertz});
    return file;
  };
  const auto first = source("first.wav", 48000, 30000, "440");
  const auto second = source("second.wav", 48000, 20000, "660");
  const auto otherRate = source("other-rate.wav", 22050, 20000, "660");
  // Each part with a serial number of its own, as a chain needs.
  const auto encode = [&](const std::filesystem::path& wav, const std::string& extension, const std::string& codec,
                          const std::string& serial) {
    const auto file = folder / (wav.stem().string() + extension);
    quar::testing::ffmpeg({"-i", wav.string(), "-c:a", codec, "-serial_offset", serial, file.string()});
    return file;
  };
  const auto join = [&](const std::filesystem::path& a, const std::filesystem::path& b, const std::string& name) {
    std::vector<uint8_t> bytes = bytesOf(a);
    const std::vector<uint8_t> tail = bytesOf(b);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    writeBytes(folder / name, bytes);
    return folder / name;
  };
  const struct {
    const char* name;
    std::filesystem::path first, second;
  } cases[] = {
      {"chained.ogg", encode(first, ".ogg", "libvorbis", "1"), encode(second, ".ogg", "libvorbis", "2")},
      {"chained.opus", encode(first, ".opus", "libopus", "1"), encode(second, ".opus", "libopus", "2")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reading reading = readBothWays(join(c.first, c.second, c.name));
    EXPECT_EQ(reading.inOrder.info.decoderName, "Native");
    EXPECT_EQ(reading.inOrder.info.frameCount, 50000);
    EXPECT_FALSE(reading.inOrder.info.damage);
    EXPECT_EQ(reading.blocks, reading.inOrder.channels);
    const auto firstAlone = AudioDecoder::decodeToArrays(c.first);
    const std::vector<float>& firstPart = firstAlone.channels[0];
    EXPECT_TRUE(std::equal(firstPart.begin(), firstPart.end(), reading.inOrder.channels[0].begin()));
  }
  const auto mixed = join(cases[0].first, encode(otherRate, ".ogg", "libvorbis", "3"), "mixed.ogg");
  EXPECT_EQ(AudioDecoder::decodeToArrays(mixed).info.decoderName, "ffmpeg");
}
