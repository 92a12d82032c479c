// An MP3 file is read as far as it holds audio: files joined end to end, a damaged frame in the
// middle, an info frame that miscounts and a cut-off end neither shorten nor end the decode. The
// decode is held against ffmpeg's own, and a file that differs from what it states is reported
// damaged with the length it states.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "io/AudioDecoder.h"
#include "io/IoTestSupport.h"

using namespace quar;
using quar::testing::TempFolder;
using quar::testing::bytesOf;
using quar::testing::bytesReadSoFar;
using quar::testing::interleavedInOrder;
using quar::testing::writeBytes;

namespace {

constexpr int64_t spf = 1152;
// LAME's encoder delay and, with the decoder's own, the samples gapless decoding trims first.
constexpr int64_t lameDelay = 576;
constexpr int64_t lameSkip = lameDelay + 529;
constexpr size_t channels = 2;

using Bytes = std::vector<uint8_t>;

// The offsets of the frames (the info frame first) of an MPEG-1 layer III file after its ID3v2 tag.
std::vector<size_t> frameOffsets(const Bytes& bytes) {
  constexpr int bitRates[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  constexpr int rates[] = {44100, 48000, 32000};
  size_t offset = 0;
  if (std::memcmp(bytes.data(), "ID3", 3) == 0)
    offset = 10 + (size_t{bytes[6]} << 21 | size_t{bytes[7]} << 14 | size_t{bytes[8]} << 7 | bytes[9]);
  std::vector<size_t> offsets;
  while (offset + 4 <= bytes.size()) {
    const uint8_t* header = bytes.data() + offset;
    offsets.push_back(offset);
    offset += static_cast<size_t>(144 * 1000 * bitRates[header[2] >> 4] / rates[(header[2] >> 2) & 3] + ((header[2] >> 1) & 1));
  }
  return offsets;
}

// Sets the frame count of the file's Xing/Info frame.
Bytes claimingFrames(Bytes bytes, uint32_t frames) {
  const auto info = std::search(bytes.begin(), bytes.end(), std::begin("Info"), std::end("Info") - 1);
  for (int i = 0; i < 4; ++i) info[8 + i] = static_cast<uint8_t>(frames >> (24 - 8 * i));
  return bytes;
}

Bytes concatenated(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

Bytes cut(Bytes bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

// `bytes` with the header of frame `frame` changed by `change`.
template <typename Change>
Bytes withHeader(Bytes bytes, size_t frame, Change change) {
  change(bytes.data() + frameOffsets(bytes).at(frame));
  return bytes;
}

using Decoded = quar::testing::InterleavedDecode;

// The editor's decode, in pieces of a few frames on the pool, joined in frame order.
Decoded decodeInPieces(const std::filesystem::path& file) { return quar::testing::interleavedInBlocks(file, 1024); }

bool bitIdentical(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// The first frame from which `decoded` (after skipping `lost` frames of `reference`, from frame
// `from` on) differs from `reference` by more than a codec's rounding; -1 when none does.
int64_t firstDifference(const std::vector<float>& decoded, const std::vector<float>& reference, int64_t from = 0,
                        int64_t lost = 0) {
  const auto frames = [](const std::vector<float>& samples) { return static_cast<int64_t>(samples.size() / channels); };
  for (int64_t f = from; f < frames(decoded) && f + lost < frames(reference); ++f)
    for (size_t c = 0; c < channels; ++c)
      if (std::fabs(decoded[static_cast<size_t>(f) * channels + c] - reference[static_cast<size_t>(f + lost) * channels + c]) > 1e-4f)
        return f;
  return -1;
}

} // namespace

TEST(MpegFileReader, ReadsAsFarAsTheFileHoldsAudio) {
  TempFolder folder;
  const auto first = folder / "first.wav";
  const auto second = folder / "second.wav";
  quar::testing::sox({"-R", "-n", "-r", "44100", "-c", "2", "-b", "16", first.string(), "synth", "5", "sine", "440",
                      "whitenoise", "gain", "-6"});
  quar::testing::sox({"-R", "-n", "-r", "44100", "-c", "2", "-b", "16", second.string(), "synth", "7", "sine", "660",
                      "pinknoise", "gain", "-6"});
  // LAME files with an ID3v2 tag and an Info frame.
  const auto valid = folder / "valid.mp3";
  const auto secondMp3 = folder / "second.mp3";
  quar::testing::ffmpegOutputs({"-i", first.string(), "-i", second.string()},
                               {{valid, {"-map", "0", "-c:a", "libmp3lame", "-b:a", "128k"}},
                                {secondMp3, {"-map", "1", "-c:a", "libmp3lame", "-b:a", "128k"}}});
  const Bytes bytes = bytesOf(valid);
  const Bytes joined = concatenated(bytes, bytesOf(secondMp3));
  const size_t frames = frameOffsets(bytes).size() - 1;  // audio frames
  constexpr int64_t length = 5 * 44100;
  const size_t middle = frames / 2;
  ASSERT_GT(frames, 100u);
  // The length an info frame counting `counted` frames states: less LAME's delay and padding.
  const auto stated = [&](int64_t counted) {
    const int64_t padding = static_cast<int64_t>(frames) * spf - lameDelay - length;
    return std::max<int64_t>(counted * spf - lameDelay - padding, 0);
  };
  const Bytes id3v1 = [] {
    Bytes tag{'T', 'A', 'G'};
    tag.resize(128, ' ');
    return tag;
  }();

  struct Case {
    std::string name;
    Bytes bytes;
    std::optional<int64_t> stated;  // the length the damaged file states; none when sound
    std::string reference;            // the file whose ffmpeg decoding holds the same audio
    // A frame of the reference lost there (its number among the audio frames), after which the
    // reference's samples come again one frame earlier.
    std::optional<size_t> lostFrame = std::nullopt;
  };
  const std::vector<Case> cases{
      {"valid", bytes, std::nullopt, "valid"},
      {"joined", joined, std::nullopt, "joined"},
      {"joined with ID3v1 tags", concatenated(concatenated(concatenated(bytes, id3v1), bytesOf(secondMp3)), id3v1),
       std::nullopt, "joined"},
      {"free-format frame", withHeader(bytes, 1 + middle, [](uint8_t* h) { h[2] &= 0x0F; }), length, "valid", middle},
      {"reserved layer", withHeader(bytes, 1 + middle, [](uint8_t* h) { h[1] &= 0xF9; }), length, "valid", middle},
      {"MPEG-2 header", withHeader(bytes, 1 + middle, [](uint8_t* h) { h[1] = (h[1] & 0xE7) | 0x10; }), length, "valid",
       middle},
      {"info frame claims 3 frames", claimingFrames(bytes, 3), stated(3), "valid"},
      {"info frame claims 1 frame", claimingFrames(bytes, 1), stated(1), "valid"},
      {"info frame claims 2^32 - 1 frames", claimingFrames(bytes, 0xFFFFFFFF), 0, "valid"},
      {"last byte missing", cut(bytes, bytes.size() - 1), length, "last byte missing"},
      {"cut inside a frame", cut(bytes, frameOffsets(bytes)[middle] + 100), length, "cut inside a frame"},
      {"cut between frames", cut(bytes, frameOffsets(bytes)[middle]), length, "cut between frames"},
  };
  std::map<std::string, std::filesystem::path> files;
  for (const Case& c : cases) {
    files[c.name] = folder / (c.name + ".mp3");
    writeBytes(files[c.name], c.bytes);
  }
  std::vector<std::filesystem::path> all;
  for (const auto& [name, file] : files) all.push_back(file);
  const std::vector<std::vector<float>> references = quar::testing::ffmpegSamples(all);
  std::map<std::string, const std::vector<float>*> ffmpeg;
  for (size_t i = 0; i < all.size(); ++i) ffmpeg[all[i].stem().string()] = &references[i];

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded decoded = interleavedInOrder(files[c.name]);
    EXPECT_EQ(decoded.info.decoderName, "Native");
    const auto frameCount = static_cast<int64_t>(decoded.interleaved.size() / channels);
    EXPECT_EQ(decoded.info.frameCount, frameCount);
    // Never shorter than ffmpeg's reading; where the file's frames are sound, within a frame of it.
    const auto ffmpegFrames = static_cast<int64_t>(ffmpeg[c.name]->size() / channels);
    EXPECT_GE(frameCount, ffmpegFrames);
    if (!c.lostFrame) {
      EXPECT_LE(frameCount, ffmpegFrames + spf);
    }
    // The damage declares what the file states.
    EXPECT_EQ(decoded.info.damage.has_value(), c.stated.has_value());
    if (c.stated && decoded.info.damage) {
      EXPECT_EQ(decoded.info.damage->declaredFrames, *c.stated > 0 ? c.stated : std::nullopt);
    }

    const std::vector<float>& reference = *ffmpeg[c.reference];
    if (c.lostFrame) {
      // Sound up to the lost frame; from the frames whose bit reservoir lay in it on, the rest.
      const auto lost = static_cast<int64_t>(*c.lostFrame) * spf - lameSkip;
      const int64_t differs = firstDifference(decoded.interleaved, reference);
      EXPECT_GE(differs, lost);
      EXPECT_LT(differs, lost + spf);
      EXPECT_EQ(firstDifference(decoded.interleaved, reference, lost + 4 * spf, spf), -1);
      EXPECT_EQ(frameCount, static_cast<int64_t>(frames - 1) * spf - lameSkip) << "all but the lost frame";
    } else {
      EXPECT_EQ(firstDifference(decoded.interleaved, reference), -1);
      EXPECT_GE(frameCount, static_cast<int64_t>(reference.size() / channels));
    }
    // The editor's decode in pieces gives the same.
    const Decoded pieces = decodeInPieces(files[c.name]);
    EXPECT_EQ(pieces.info, decoded.info);
    EXPECT_TRUE(bitIdentical(pieces.interleaved, decoded.interleaved));
  }
}

// Damage anywhere among the frames (flipped, random or zeroed bytes, garbage put in, bytes taken
// out) never ends the decode short of ffmpeg's reading, and every reading that differs from the
// length the file states carries the damage; the pieces give the samples of the decode in order.
TEST(MpegFileReader, DamageNeverEndsTheDecodeEarly) {
  TempFolder folder;
  const auto source = folder / "source.wav";
  quar::testing::sox({"-R", "-n", "-r", "44100", "-c", "2", "-b", "16", source.string(), "synth", "3", "sine", "440",
                      "whitenoise", "gain", "-6"});
  // MPEG-1 at a common rate, and MPEG-2 mono at a low one, whose bit reservoir reaches further back.
  const auto stereo = folder / "stereo.mp3";
  const auto mono = folder / "mono.mp3";
  quar::testing::ffmpegOutputs({"-i", source.string()},
                               {{stereo, {"-c:a", "libmp3lame", "-b:a", "128k"}},
                                {mono, {"-c:a", "libmp3lame", "-b:a", "24k", "-ac", "1", "-ar", "22050"}}});
  std::mt19937_64 random(69);
  const auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
  std::vector<std::filesystem::path> files;
  for (const auto& valid : {stereo, mono}) {
    const Bytes original = bytesOf(valid);
    // Past the tag and the info frame.
    const auto info = std::search(original.begin(), original.end(), std::begin("Info"), std::end("Info") - 1);
    const auto audio = static_cast<size_t>(info - original.begin()) + 500;
    for (int m = 0; m < 8; ++m) {
      Bytes bytes = original;
      for (int d = 0; d < 1 + m % 3; ++d) {
        const size_t at = audio + below(bytes.size() - audio - 64);
        switch ((m + d) % 5) {
        case 0: bytes[at] ^= static_cast<uint8_t>(1u << below(8)); break;
        case 1:
          for (size_t i = at; i < at + 8; ++i) bytes[i] = static_cast<uint8_t>(random());
          break;
        case 2: std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 1 + below(48), uint8_t{0}); break;
        case 3: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), 1 + below(40), static_cast<uint8_t>(random())); break;
        default: bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + 1 + below(40)));
        }
      }
      files.push_back(folder / (valid.stem().string() + "-" + std::to_string(m) + ".mp3"));
      writeBytes(files.back(), bytes);
    }
  }
  const std::vector<std::vector<float>> references = quar::testing::ffmpegSamples(files);
  const int64_t stated = 3 * 44100;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].filename().string());
    const Decoded decoded = interleavedInOrder(files[i]);
    const auto channelCount = static_cast<int64_t>(decoded.info.channelCount);
    EXPECT_EQ(decoded.info.decoderName, "Native");
    EXPECT_GE(decoded.info.frameCount, static_cast<int64_t>(references[i].size()) / channelCount - spf);
    const int64_t expected = decoded.info.sampleRate == 44100 ? stated : stated / 2;
    if (decoded.info.frameCount != expected) {
      ASSERT_TRUE(decoded.info.damage);
      EXPECT_EQ(decoded.info.damage->declaredFrames, expected);
    }
    // Past a frame libmpg123 makes nothing of, its filter bank's window may stand elsewhere in a
    // piece than in the decode in order: the samples then differ by rounding.
    const Decoded pieces = decodeInPieces(files[i]);
    EXPECT_EQ(pieces.info, decoded.info);
    ASSERT_EQ(pieces.interleaved.size(), decoded.interleaved.size());
    for (size_t k = 0; k < pieces.interleaved.size(); ++k)
      ASSERT_NEAR(pieces.interleaved[k], decoded.interleaved[k], 1e-6f) << k;
  }
}

// Describing an MP3 (as the editor does on its window's thread before the decode) reads its first
// frames, whatever the file's size: the length its info frame states, or, without one, what its
// size holds at the rate of those frames. The decode then gives what the file holds.
TEST(MpegFileReader, DescribingAFileReadsItsFirstFramesOnly) {
  if (bytesReadSoFar() < 0) GTEST_SKIP() << "/proc/self/io is not readable here";
  TempFolder folder;
  const auto source = folder / "source.wav";
  const auto other = folder / "other.wav";
  quar::testing::sox({"-R", "-n", "-r", "44100", "-c", "2", "-b", "16", source.string(), "synth", "5", "sine", "440",
                      "whitenoise", "gain", "-6"});
  quar::testing::sox({"-R", "-n", "-r", "44100", "-c", "2", "-b", "16", other.string(), "synth", "7", "sine", "660",
                      "gain", "-6"});
  const auto lame = folder / "lame.mp3";
  const auto second = folder / "second.mp3";
  const auto plain = folder / "plain.mp3";
  quar::testing::ffmpegOutputs({"-i", source.string(), "-i", other.string()},
                               {{lame, {"-map", "0", "-c:a", "libmp3lame", "-b:a", "128k"}},
                                {second, {"-map", "1", "-c:a", "libmp3lame", "-b:a", "128k"}},
                                {plain, {"-map", "0", "-c:a", "libmp3lame", "-b:a", "320k", "-write_xing", "0",
                                         "-id3v2_version", "0"}}});
  // Plain frames joined end to end make one long stream without an info frame: about 8 MB.
  const Bytes plainBytes = bytesOf(plain);
  Bytes longer;
  int64_t copies = 0;
  for (; longer.size() < (size_t{8} << 20); ++copies) longer = concatenated(std::move(longer), plainBytes);
  const auto joined = folder / "joined.mp3";
  const auto longFile = folder / "long.mp3";
  writeBytes(joined, concatenated(bytesOf(lame), bytesOf(second)));
  writeBytes(longFile, longer);
  const int64_t plainFrames = interleavedInOrder(plain).info.frameCount;

  struct Case {
    std::filesystem::path file;
    int64_t frames;
    bool stated;  // by the info frame; otherwise estimated from the size, to a frame or two
  };
  for (const Case& c : {Case{lame, 5 * 44100, true}, Case{joined, 5 * 44100, true}, Case{plain, plainFrames, false},
                        Case{longFile, copies * plainFrames, false}}) {
    SCOPED_TRACE(c.file.filename().string());
    const int64_t before = bytesReadSoFar();
    const AudioFileInfo described = AudioDecoder::probe(c.file);
    EXPECT_LT(bytesReadSoFar() - before, int64_t{256} << 10);
    EXPECT_FALSE(described.damage);
    EXPECT_EQ(described.sampleRate, 44100);
    EXPECT_EQ(described.channelCount, 2);
    if (c.stated) {
      EXPECT_EQ(described.frameCount, c.frames);
    } else {
      EXPECT_NEAR(static_cast<double>(described.frameCount), static_cast<double>(c.frames), 2.0 * spf);
    }
  }
}
