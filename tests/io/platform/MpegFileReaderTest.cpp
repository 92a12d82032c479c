// An MP3 file is read as far as it holds audio: files joined end to end, a damaged frame in the
// middle, an info frame that miscounts, a cut-off end and a false tag in damaged bytes neither
// shorten nor end the decode. The decode is held against ffmpeg's own, and a file that differs
// from what it states carries the notice: the length its first info frame states, where audio
// was lost, or that only the length it states was wrong. A sound file (tags at its end, free-format
// frames) reads as libmpg123 reads it, with no notice and nothing on standard error.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/QuarError.h"
#include "io/AudioDecoder.h"
#include "io/IoTestSupport.h"
#include "io/LameLibrary.h"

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

// The offsets of the frames (the info frame first) of a layer III file (MPEG 1, 2 or 2.5) after
// its ID3v2 tag.
std::vector<size_t> frameOffsets(const Bytes& bytes) {
  constexpr int bitRates[2][15] = {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
                                   {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
  constexpr int rates[] = {44100, 48000, 32000};
  size_t offset = 0;
  if (std::memcmp(bytes.data(), "ID3", 3) == 0)
    offset = 10 + (size_t{bytes[6]} << 21 | size_t{bytes[7]} << 14 | size_t{bytes[8]} << 7 | bytes[9]);
  std::vector<size_t> offsets;
  while (offset + 4 <= bytes.size()) {
    const uint8_t* header = bytes.data() + offset;
    const int version = (header[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int rate = rates[(header[2] >> 2) & 3] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    const int bitRate = bitRates[version == 3 ? 0 : 1][header[2] >> 4];
    offsets.push_back(offset);
    offset += static_cast<size_t>((version == 3 ? 144 : 72) * 1000 * bitRate / rate + ((header[2] >> 1) & 1));
  }
  return offsets;
}

// Where the Xing/Info tag of the file's info frame begins (the frame's first "Xing" or "Info").
size_t infoTag(const Bytes& bytes) {
  size_t at = bytes.size();
  for (const std::string tag : {"Xing", "Info"})
    at = std::min(at, static_cast<size_t>(std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end()) - bytes.begin()));
  EXPECT_LT(at, bytes.size()) << "no info frame";
  return at;
}

void setBigEndian32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Sets the frame count of the file's Xing/Info frame (whose flags state one).
Bytes claimingFrames(Bytes bytes, uint32_t frames) {
  setBigEndian32(bytes.data() + infoTag(bytes) + 8, frames);
  return bytes;
}

// Sets the byte count of the file's Xing/Info frame (whose flags state a frame count and one).
Bytes claimingBytes(Bytes bytes, uint32_t count) {
  setBigEndian32(bytes.data() + infoTag(bytes) + 12, count);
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

// A stereo MP3 of `seconds` of a tone under white noise at `rate`, as ffmpeg writes it with LAME
// at `quality` (128 kb/s: an ID3v2 tag and an Info frame first; a VBR quality such as
// {"-q:a", "4"}: a Xing frame).
std::filesystem::path lameEncoded(const TempFolder& folder, const std::string& name, int rate, int seconds,
                                  const std::vector<std::string>& quality = {"-b:a", "128k"}) {
  const auto source = folder / (name + ".wav");
  const auto encoded = folder / name;
  quar::testing::sox({"-n", "-r", std::to_string(rate), "-c", "2", "-b", "16", source.string(), "synth",
                      std::to_string(seconds), "sine", "440", "whitenoise", "gain", "-6"});
  std::vector<std::string> arguments{"-i", source.string(), "-c:a", "libmp3lame"};
  arguments.insert(arguments.end(), quality.begin(), quality.end());
  arguments.push_back(encoded.string());
  quar::testing::ffmpeg(arguments);
  return encoded;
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
  // LAME's padding after the first file's audio, past the decoder's delay: what gapless decoding
  // trims off its end.
  const int64_t firstPadding = static_cast<int64_t>(frames) * spf - lameDelay - length - (lameSkip - lameDelay);
  const Bytes id3v1 = [] {
    Bytes tag{'T', 'A', 'G'};
    tag.resize(128, ' ');
    return tag;
  }();

  // The output frame where audio frame `frame` begins.
  const auto startOf = [](size_t frame) { return static_cast<int64_t>(frame) * spf - lameSkip; };
  // Read whole, the file stating `declared` frames (none: a length it cannot hold).
  const auto misstated = [](std::optional<int64_t> declared) {
    DecodeDamage damage;
    damage.declaredFrames = declared > 0 ? declared : std::nullopt;
    damage.audioIntact = true;
    return damage;
  };
  // Audio lost from `frame` on, the file stating `length` frames.
  const auto lostFrom = [&](int64_t frame) {
    DecodeDamage damage;
    damage.declaredFrames = length;
    damage.firstDamageFrame = frame;
    return damage;
  };

  struct Case {
    std::string name;
    Bytes bytes;
    // The notice; none when sound. Its first damaged frame may lie up to a frame before the one
    // given: the frame before lost bytes may have lost some of its own.
    std::optional<DecodeDamage> damage;
    std::string reference;  // the file whose ffmpeg decoding holds the same audio
    // A frame of the reference lost there (its number among the audio frames), after which the
    // reference's samples come again one frame earlier.
    std::optional<size_t> lostFrame = std::nullopt;
    // Frames the reference keeps after the first file's audio (its padding, as ffmpeg keeps it)
    // that the reading leaves out, as libmpg123 does.
    int64_t paddingCut = 0;
  };
  const std::vector<Case> cases{
      {"valid", bytes, std::nullopt, "valid"},
      // The first info frame counts the first file's frames: its padding comes off there.
      {"joined", joined, misstated(length), "joined", std::nullopt, firstPadding},
      {"joined with ID3v1 tags", concatenated(concatenated(concatenated(bytes, id3v1), bytesOf(secondMp3)), id3v1),
       misstated(length), "joined", std::nullopt, firstPadding},
      {"free-format frame", withHeader(bytes, 1 + middle, [](uint8_t* h) { h[2] &= 0x0F; }), lostFrom(startOf(middle)),
       "valid", middle},
      {"reserved layer", withHeader(bytes, 1 + middle, [](uint8_t* h) { h[1] &= 0xF9; }), lostFrom(startOf(middle)),
       "valid", middle},
      {"MPEG-2 header", withHeader(bytes, 1 + middle, [](uint8_t* h) { h[1] = (h[1] & 0xE7) | 0x10; }),
       lostFrom(startOf(middle)), "valid", middle},
      {"info frame claims 2^32 - 1 frames", claimingFrames(bytes, 0xFFFFFFFF), misstated(std::nullopt), "valid"},
      {"last byte missing", cut(bytes, bytes.size() - 1), lostFrom(startOf(frames - 1)), "last byte missing"},
      // Frame offsets count the info frame: the cut falls in audio frame middle - 1, or after it.
      {"cut inside a frame", cut(bytes, frameOffsets(bytes)[middle] + 100), lostFrom(startOf(middle - 1)),
       "cut inside a frame"},
      {"cut between frames", cut(bytes, frameOffsets(bytes)[middle]), lostFrom(startOf(middle - 1)),
       "cut between frames"},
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
    EXPECT_GE(frameCount + c.paddingCut, ffmpegFrames);
    if (!c.lostFrame) {
      EXPECT_LE(frameCount + c.paddingCut, ffmpegFrames + spf);
    }
    EXPECT_EQ(decoded.info.damage.has_value(), c.damage.has_value());
    if (c.damage && decoded.info.damage) {
      const DecodeDamage& damage = *decoded.info.damage;
      EXPECT_EQ(damage.declaredFrames, c.damage->declaredFrames);
      EXPECT_EQ(damage.audioIntact, c.damage->audioIntact);
      EXPECT_EQ(damage.firstDamageFrame.has_value(), c.damage->firstDamageFrame.has_value());
      if (damage.firstDamageFrame && c.damage->firstDamageFrame) {
        EXPECT_LE(*damage.firstDamageFrame, *c.damage->firstDamageFrame);
        EXPECT_GE(*damage.firstDamageFrame, *c.damage->firstDamageFrame - spf);
      }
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
      const int64_t differs = firstDifference(decoded.interleaved, reference);
      EXPECT_TRUE(differs == -1 || (c.paddingCut > 0 && differs >= length)) << differs;
      EXPECT_EQ(firstDifference(decoded.interleaved, reference, length, c.paddingCut), -1);
      EXPECT_GE(frameCount + c.paddingCut, static_cast<int64_t>(reference.size() / channels));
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
    // Audio lost somewhere in what was read.
    if (decoded.info.damage && !decoded.info.damage->audioIntact) {
      ASSERT_TRUE(decoded.info.damage->firstDamageFrame);
      EXPECT_LE(*decoded.info.damage->firstDamageFrame, decoded.info.frameCount);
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

// A tag header in damaged bytes (bytes put in, or bytes overwritten) whose length runs over the
// frames after the damage, to a frame further on, the end of the file or past it, hides none of
// them: the frames after the damage are read, in order and in pieces, with the samples ffmpeg
// reads of the valid file, at least as much as ffmpeg reads of the damaged one, and the notice
// says where audio was lost.
TEST(MpegFileReader, AFalseTagInDamagedBytesHidesNoFrame) {
  TempFolder folder;
  const auto source = folder / "source.wav";
  const auto valid = folder / "valid.mp3";
  quar::testing::sox({"-R", "-n", "-r", "44100", "-c", "2", "-b", "16", source.string(), "synth", "6", "sine", "440",
                      "pinknoise", "gain", "-6"});
  quar::testing::ffmpeg({"-i", source.string(), "-c:a", "libmp3lame", "-b:a", "128k", valid.string()});
  constexpr int64_t length = 6 * 44100;
  const Bytes bytes = bytesOf(valid);
  const std::vector<size_t> offsets = frameOffsets(bytes);  // the info frame first
  // The damage starts inside this audio frame.
  const size_t damaged = (offsets.size() - 1) / 2;
  const size_t at = offsets[1 + damaged] + 200;
  const int64_t damageFrame = static_cast<int64_t>(damaged) * spf - lameSkip;

  std::mt19937 random(75);
  const auto noise = [&](size_t count) {
    Bytes block(count);
    for (auto& byte : block) byte = static_cast<uint8_t>(random());
    return block;
  };
  const auto holding = [](Bytes block, size_t where, const Bytes& header) {
    std::copy(header.begin(), header.end(), block.begin() + static_cast<std::ptrdiff_t>(where));
    return block;
  };
  const auto id3v2 = [](uint32_t body) {
    Bytes header{'I', 'D', '3', 4, 0, 0};
    for (int shift = 21; shift >= 0; shift -= 7) header.push_back(static_cast<uint8_t>((body >> shift) & 0x7F));
    return header;
  };
  // An APEv2 header (it has a header, and is one) of `size` bytes of items and footer.
  const auto apeV2 = [](uint32_t size) {
    Bytes header{'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 0x07, 0, 0};
    for (const uint32_t value : {size, 1u, 0xA0000000u})
      for (int i = 0; i < 4; ++i) header.push_back(static_cast<uint8_t>(value >> (8 * i)));
    header.resize(32, 0);
    return header;
  };
  const auto inserted = [&](const Bytes& block) {
    Bytes damagedBytes = bytes;
    damagedBytes.insert(damagedBytes.begin() + static_cast<std::ptrdiff_t>(at), block.begin(), block.end());
    return damagedBytes;
  };
  const auto overwritten = [&](const Bytes& block) {
    Bytes damagedBytes = bytes;
    std::copy(block.begin(), block.end(), damagedBytes.begin() + static_cast<std::ptrdiff_t>(at));
    return damagedBytes;
  };
  // A tag at `at` + 100 that ends where the 20th frame after the damage begins.
  const auto upToLaterFrame = static_cast<uint32_t>(offsets[1 + damaged + 20] - (at + 100) - 10);

  struct Case {
    std::string name;
    Bytes bytes;
  };
  const std::vector<Case> cases{
      {"4 MiB of noise put in, holding an ID3v2 header of 238 MB",
       inserted(holding(noise(4 << 20), 1 << 20, id3v2(238'000'000)))},
      {"an ID3v2 header of 256 MiB in overwritten bytes",
       overwritten(holding(noise(600), 100, {'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}))},
      {"an APEv2 header of 2 GiB in overwritten bytes", overwritten(holding(noise(600), 100, apeV2(0x7FFFFFFF)))},
      {"an ID3v2 header up to a later frame in overwritten bytes",
       overwritten(holding(noise(600), 100, id3v2(upToLaterFrame)))},
  };
  std::vector<std::filesystem::path> files{valid};
  for (size_t i = 0; i < cases.size(); ++i) {
    files.push_back(folder / ("damaged-" + std::to_string(i) + ".mp3"));
    writeBytes(files.back(), cases[i].bytes);
  }
  const std::vector<std::vector<float>> references = quar::testing::ffmpegSamples(files);
  const std::vector<float>& validSamples = references.front();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Decoded decoded = interleavedInOrder(files[1 + i]);
    const auto frameCount = static_cast<int64_t>(decoded.interleaved.size() / channels);
    // At least what ffmpeg reads of the damaged file: all but the frames the damage hit.
    EXPECT_GE(frameCount, static_cast<int64_t>(references[1 + i].size() / channels) - spf);
    EXPECT_GE(frameCount, length - 2 * spf);
    // The samples of the valid file up to the damage, and from a few frames after it on, where
    // the valid file has them: the frame whose header the damage hit is lost.
    const int64_t differs = firstDifference(decoded.interleaved, validSamples);
    EXPECT_TRUE(differs == -1 || differs >= damageFrame - spf) << differs;
    const int64_t resumed = damageFrame + 4 * spf;
    EXPECT_TRUE(firstDifference(decoded.interleaved, validSamples, resumed, 0) == -1 ||
                firstDifference(decoded.interleaved, validSamples, resumed, spf) == -1)
        << "the frames after the damage are not the file's";

    EXPECT_TRUE(decoded.info.damage);
    if (decoded.info.damage) {
      const DecodeDamage& damage = *decoded.info.damage;
      EXPECT_EQ(damage.declaredFrames, length);
      EXPECT_FALSE(damage.audioIntact);
      EXPECT_GE(damage.firstDamageFrame.value_or(-1), damageFrame - spf);
      EXPECT_LE(damage.firstDamageFrame.value_or(-1), damageFrame + spf);
    }

    const Decoded pieces = decodeInPieces(files[1 + i]);
    EXPECT_EQ(pieces.info, decoded.info);
    EXPECT_TRUE(bitIdentical(pieces.interleaved, decoded.interleaved));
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

// A file that goes on with a stream of another kind (MPEG-2 or 2.5 at a lower rate, layer II, one
// channel where the first has two), as two files joined end to end do, is read up to it: every
// frame of the first stream, with the samples ffmpeg reads of that stream alone, and the notice
// says where the other begins and what it is. A stream of the first kind after it is not read
// either: the reading is the first stream's.
TEST(MpegFileReader, AStreamOfAnotherKindEndsTheReading) {
  TempFolder folder;
  const auto first = folder / "first.wav";
  const auto second = folder / "second.wav";
  quar::testing::sox({"-n", "-r", "44100", "-c", "2", "-b", "16", first.string(), "synth", "4", "sine", "440",
                      "whitenoise", "gain", "-6"});
  quar::testing::sox({"-n", "-r", "44100", "-c", "2", "-b", "16", second.string(), "synth", "3", "sine", "660",
                      "pinknoise", "gain", "-6"});
  // LAME files have an ID3v2 tag and an Info frame; the layer II file is bare frames.
  const auto mp3 = folder / "first.mp3";
  const auto mpeg2 = folder / "mpeg2.mp3";
  const auto mpeg25 = folder / "mpeg25.mp3";
  const auto layer2 = folder / "layer2.mp2";
  const auto mono = folder / "mono.mp3";
  quar::testing::ffmpegOutputs({"-i", first.string(), "-i", second.string()},
                               {{mp3, {"-map", "0", "-c:a", "libmp3lame", "-b:a", "128k"}},
                                {mpeg2, {"-map", "1", "-c:a", "libmp3lame", "-b:a", "64k", "-ar", "22050"}},
                                {mpeg25, {"-map", "1", "-c:a", "libmp3lame", "-b:a", "32k", "-ar", "11025"}},
                                {layer2, {"-map", "1", "-c:a", "mp2", "-b:a", "192k"}},
                                {mono, {"-map", "1", "-c:a", "libmp3lame", "-b:a", "128k", "-ac", "1"}}});
  const Bytes head = bytesOf(mp3);
  const Bytes id3v1 = [] {
    Bytes tag{'T', 'A', 'G'};
    tag.resize(128, ' ');
    return tag;
  }();
  constexpr int64_t length = 4 * 44100;

  struct Case {
    std::string name;
    Bytes bytes;
    std::string codec;  // of the other stream
    double sampleRate;
    int channels;
  };
  const std::vector<Case> cases{
      {"MPEG-2 at 22.05 kHz", concatenated(head, bytesOf(mpeg2)), "MP3", 22050, 2},
      {"MPEG-2.5 at 11.025 kHz", concatenated(head, bytesOf(mpeg25)), "MP3", 11025, 2},
      {"layer II", concatenated(head, bytesOf(layer2)), "MPEG Layer II", 44100, 2},
      {"mono", concatenated(head, bytesOf(mono)), "MP3", 44100, 1},
      {"MPEG-2 after an ID3v1 tag", concatenated(concatenated(head, id3v1), bytesOf(mpeg2)), "MP3", 22050, 2},
      {"layer II, then the first kind again", concatenated(concatenated(head, bytesOf(layer2)), head),
       "MPEG Layer II", 44100, 2},
  };
  const std::vector<float> reference = quar::testing::ffmpegSamples(mp3);
  ASSERT_EQ(static_cast<int64_t>(reference.size() / channels), length);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto file = folder / ("joined-" + std::to_string(i) + ".mp3");
    writeBytes(file, c.bytes);
    const Decoded decoded = interleavedInOrder(file);
    EXPECT_EQ(decoded.info.decoderName, "Native");
    EXPECT_EQ(decoded.info.sampleRate, 44100);
    EXPECT_EQ(decoded.info.channelCount, 2);
    EXPECT_EQ(decoded.info.frameCount, length);
    EXPECT_EQ(static_cast<int64_t>(decoded.interleaved.size() / channels), length);
    EXPECT_EQ(firstDifference(decoded.interleaved, reference), -1);
    DecodeDamage expected;
    expected.declaredFrames = length;
    expected.otherStream = DecodeDamage::OtherStream{c.codec, c.sampleRate, c.channels};
    EXPECT_EQ(decoded.info.damage, expected);

    const Decoded pieces = decodeInPieces(file);
    EXPECT_EQ(pieces.info, decoded.info);
    EXPECT_TRUE(bitIdentical(pieces.interleaved, decoded.interleaved));
  }
}

// Whole frames taken out of the middle leave the stream's frames in step, but the frame after them
// may reach back into its bit reservoir further than the frames before them leave room for: its
// audio would be made of theirs. The notice then says where: at that frame, which comes out
// silent; the frames after it have the samples ffmpeg reads of the valid file, the frames taken
// out short of them.
TEST(MpegFileReader, FramesTakenOutAreToldWhereTheFrameAfterThemShowsIt) {
  TempFolder folder;
  const auto source = folder / "source.wav";
  quar::testing::sox({"-n", "-r", "44100", "-c", "2", "-b", "16", source.string(), "synth", "4", "sine", "440",
                      "whitenoise", "gain", "-6"});
  const auto stereo = folder / "stereo.mp3";
  const auto mono = folder / "mono.mp3";
  quar::testing::ffmpegOutputs({"-i", source.string()},
                               {{stereo, {"-c:a", "libmp3lame", "-b:a", "128k"}},
                                {mono, {"-c:a", "libmp3lame", "-b:a", "24k", "-ac", "1", "-ar", "22050"}}});
  constexpr size_t taken = 3;
  for (const auto& valid : {stereo, mono}) {
    SCOPED_TRACE(valid.filename().string());
    const Bytes bytes = bytesOf(valid);
    // The offsets of the audio frames, and how far back into the bytes before it each one's audio
    // begins (its main_data_begin, right after the 4-byte header).
    std::vector<size_t> offsets = frameOffsets(bytes);
    offsets.erase(offsets.begin());  // the Info frame
    const bool mpeg1 = (bytes[offsets.front() + 1] & 0x18) == 0x18;
    const int64_t frameSamples = mpeg1 ? 1152 : 576;
    const auto reachesBack = [&](size_t frame) {
      const uint8_t* side = bytes.data() + offsets[frame] + 4;
      return mpeg1 ? (side[0] << 1 | side[1] >> 7) : side[0];
    };
    // The first frame past the middle before which `taken` frames go, the frame after them
    // reaching back 8 bytes further than it.
    size_t from = offsets.size() / 2;
    while (from + taken + 4 < offsets.size() && reachesBack(from + taken) < reachesBack(from) + 8) ++from;
    ASSERT_LT(from + taken + 4, offsets.size());
    Bytes damaged(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(offsets[from]));
    damaged.insert(damaged.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offsets[from + taken]), bytes.end());
    const auto file = folder / ("taken-out-" + valid.filename().string());
    writeBytes(file, damaged);

    const std::vector<float> reference = quar::testing::ffmpegSamples(valid);
    const auto channelCount = static_cast<size_t>(mpeg1 ? 2 : 1);
    const Decoded decoded = interleavedInOrder(file);
    const int64_t skip = lameDelay + 529;
    const int64_t junction = static_cast<int64_t>(from) * frameSamples - skip;
    const int64_t length = 4 * static_cast<int64_t>(decoded.info.sampleRate);
    EXPECT_EQ(decoded.info.decoderName, "Native");
    EXPECT_EQ(decoded.info.frameCount, static_cast<int64_t>(offsets.size() - taken) * frameSamples - skip)
        << "all but the frames taken out";
    ASSERT_TRUE(decoded.info.damage);
    EXPECT_EQ(decoded.info.damage->declaredFrames, length);
    EXPECT_FALSE(decoded.info.damage->audioIntact);
    EXPECT_EQ(decoded.info.damage->firstDamageFrame, junction);

    // The file's samples up to the frames taken out; past the frames whose bit reservoir lay in
    // them (the frames that follow them at a low bit rate reach back a few frames), the valid
    // file's from `taken` frames later.
    const auto sample = [&](const std::vector<float>& samples, int64_t frame, size_t c) {
      return samples[static_cast<size_t>(frame) * channelCount + c];
    };
    const int64_t shift = static_cast<int64_t>(taken) * frameSamples;
    for (int64_t f = 0; f < decoded.info.frameCount; ++f) {
      for (size_t c = 0; c < channelCount; ++c) {
        const float got = sample(decoded.interleaved, f, c);
        if (f < junction) {
          ASSERT_NEAR(got, sample(reference, f, c), 1e-4f) << f;
        } else if (f < junction + frameSamples) {
          ASSERT_EQ(got, 0.0f) << f;
        } else if (f >= junction + 8 * frameSamples && f + shift < length) {
          ASSERT_NEAR(got, sample(reference, f + shift, c), 1e-4f) << f;
        }
      }
    }
    const Decoded pieces = decodeInPieces(file);
    EXPECT_EQ(pieces.info, decoded.info);
    EXPECT_TRUE(bitIdentical(pieces.interleaved, decoded.interleaved));
  }
}

namespace {

// The MPEG audio CRC-16 of a layer III frame: over the last two bytes of its header and its side
// information.
uint16_t frameCrc(const uint8_t* header, size_t sideInfoBytes) {
  uint16_t crc = 0xFFFF;
  const auto add = [&](uint8_t byte) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool feedback = ((crc >> 15) ^ (byte >> bit)) & 1;
      crc = static_cast<uint16_t>(crc << 1);
      if (feedback) crc ^= 0x8005;
    }
  };
  add(header[2]);
  add(header[3]);
  for (size_t i = 0; i < sideInfoBytes; ++i) add(header[6 + i]);
  return crc;
}

// The frames of an MPEG 1 stereo layer III file whose frames hold their own audio (no bit
// reservoir) and end with bytes they do not use, each protected by a checksum: the two bytes
// after its header, for which it gives up its last two.
Bytes protectedFrames(const Bytes& bytes) {
  constexpr size_t sideInfoBytes = 32;
  const std::vector<size_t> offsets = frameOffsets(bytes);
  Bytes result;
  for (size_t i = 0; i < offsets.size(); ++i) {
    const size_t end = i + 1 < offsets.size() ? offsets[i + 1] : bytes.size();
    Bytes frame(bytes.begin() + static_cast<std::ptrdiff_t>(offsets[i]), bytes.begin() + static_cast<std::ptrdiff_t>(end));
    frame[1] &= 0xFE;
    frame.insert(frame.begin() + 4, {0, 0});
    frame.resize(frame.size() - 2);
    const uint16_t crc = frameCrc(frame.data(), sideInfoBytes);
    frame[4] = static_cast<uint8_t>(crc >> 8);
    frame[5] = static_cast<uint8_t>(crc);
    result.insert(result.end(), frame.begin(), frame.end());
  }
  return result;
}

} // namespace

// Two files joined, one of whose frames a checksum protects, with damage between them: the frames
// after the damage decode afresh as their own headers lay them out, whichever file comes first,
// and give the audio of their file read alone, in pieces as in order.
TEST(MpegFileReader, FramesAfterDamageDecodeAsTheirOwnHeadersSay) {
  TempFolder folder;
  const auto source = folder / "source.wav";
  quar::testing::sox({"-R", "-n", "-r", "44100", "-c", "2", "-b", "16", source.string(), "synth", "1", "sine", "440",
                      "sine", "660"});
  const auto plainFile = folder / "plain.mp3";
  quar::testing::ffmpeg({"-i", source.string(), "-c:a", "libmp3lame", "-b:a", "320k", "-reservoir", "0",
                         "-write_xing", "0", "-id3v2_version", "0", plainFile.string()});
  const Bytes plain = bytesOf(plainFile);
  const Bytes crc = protectedFrames(plain);
  const auto crcFile = folder / "crc.mp3";
  writeBytes(crcFile, crc);
  const Decoded plainAlone = interleavedInOrder(plainFile);
  // The frames gave up bytes they did not use.
  ASSERT_TRUE(bitIdentical(interleavedInOrder(crcFile).interleaved, plainAlone.interleaved));

  Bytes junk(1000);
  uint32_t state = 5;
  for (uint8_t& byte : junk) byte = static_cast<uint8_t>((state = state * 1664525 + 1013904223) >> 24);
  for (const bool crcFirst : {true, false}) {
    SCOPED_TRACE(crcFirst ? "protected frames first" : "plain frames first");
    const auto file = folder / "joined.mp3";
    writeBytes(file, concatenated(concatenated(crcFirst ? crc : plain, junk), crcFirst ? plain : crc));
    const Decoded joined = interleavedInOrder(file);
    ASSERT_GT(joined.interleaved.size(), plainAlone.interleaved.size());
    const std::vector<float> after(joined.interleaved.end() - static_cast<std::ptrdiff_t>(plainAlone.interleaved.size()),
                                   joined.interleaved.end());
    EXPECT_TRUE(bitIdentical(after, plainAlone.interleaved));
    EXPECT_TRUE(bitIdentical(decodeInPieces(file).interleaved, joined.interleaved));
  }
}

namespace {

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes id3v1Tag() {
  Bytes tag = textBytes("TAG");
  tag.resize(128, ' ');
  return tag;
}

// A Lyrics3 tag of version 1 (the lyrics between its markers) or 2 (fields, then their size in six
// digits and its own end marker).
Bytes lyrics3Tag(int version) {
  if (version == 1) return textBytes("LYRICSBEGIN[00:01]la la la\r\n[00:02]la la\r\nLYRICSEND");
  const auto field = [](const std::string& id, const std::string& text) {
    char size[6];
    std::snprintf(size, sizeof size, "%05zu", text.size());
    return id + size + text;
  };
  const std::string fields = "LYRICSBEGIN" + field("IND", "11") + field("LYR", "[00:01]la la la\r\n[00:02]la la");
  char size[7];
  std::snprintf(size, sizeof size, "%06zu", fields.size());
  return textBytes(fields + size + "LYRICS200");
}

// An APE tag of two items: its footer, and its header where it has one (APEv2 only).
Bytes apeTag(uint32_t version, bool withHeader) {
  Bytes items;
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"Title", "A title"}, {"Artist", "Someone"}}) {
    for (const uint32_t word : {static_cast<uint32_t>(value.size()), 0u})
      for (int i = 0; i < 4; ++i) items.push_back(static_cast<uint8_t>(word >> (8 * i)));
    items.insert(items.end(), key.begin(), key.end());
    items.push_back(0);
    items.insert(items.end(), value.begin(), value.end());
  }
  const auto block = [&](uint32_t flags) {
    Bytes bytes = textBytes("APETAGEX");
    for (const uint32_t word : {version, static_cast<uint32_t>(items.size() + 32), 2u, flags})
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
    bytes.resize(32, 0);
    return bytes;
  };
  Bytes tag = withHeader ? block(0xA0000000) : Bytes{};
  tag.insert(tag.end(), items.begin(), items.end());
  const Bytes footer = block(withHeader ? 0x80000000 : 0);
  tag.insert(tag.end(), footer.begin(), footer.end());
  return tag;
}

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes bytes;
  for (const Bytes& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

} // namespace

// Tags the libraries know hold no audio and cost nothing: Lyrics3 v1 and v2, APE v1 and v2 and
// ID3v1 at the end in any order, and an APE tag in front. The reading is libmpg123's, with no
// notice, in order and in pieces, and the length described is the one the file states.
TEST(MpegFileReader, TagsTheLibrariesKnowCostNothing) {
  TempFolder folder;
  const auto valid = lameEncoded(folder, "valid.mp3", 44100, 3);
  constexpr int64_t length = 3 * 44100;
  const Bytes audio = bytesOf(valid);

  struct Case {
    std::string name;
    Bytes bytes;
  };
  const std::vector<Case> cases{
      {"Lyrics3 v1 before ID3v1", joined({audio, lyrics3Tag(1), id3v1Tag()})},
      {"Lyrics3 v2 before ID3v1", joined({audio, lyrics3Tag(2), id3v1Tag()})},
      {"Lyrics3 v2 alone", joined({audio, lyrics3Tag(2)})},
      {"APEv2 before ID3v1", joined({audio, apeTag(2000, false), id3v1Tag()})},
      {"APEv2 alone", joined({audio, apeTag(2000, false)})},
      {"APEv1 before ID3v1", joined({audio, apeTag(1000, false), id3v1Tag()})},
      {"APEv2 with a header, Lyrics3 v2, ID3v1", joined({audio, apeTag(2000, true), lyrics3Tag(2), id3v1Tag()})},
      {"Lyrics3 v1, APEv2, ID3v1", joined({audio, lyrics3Tag(1), apeTag(2000, false), id3v1Tag()})},
      {"APEv2 in front", joined({apeTag(2000, true), audio})},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto file = folder / ("tagged-" + std::to_string(i) + ".mp3");
    writeBytes(file, c.bytes);
    const Decoded decoded = interleavedInOrder(file);
    EXPECT_EQ(decoded.info.decoderName, "Native");
    EXPECT_EQ(decoded.info.damage, std::nullopt);
    EXPECT_EQ(decoded.info.frameCount, length);
    EXPECT_TRUE(bitIdentical(decoded.interleaved, quar::testing::mpg123Samples(file)));
    const Decoded pieces = decodeInPieces(file);
    EXPECT_EQ(pieces.info, decoded.info);
    EXPECT_TRUE(bitIdentical(pieces.interleaved, decoded.interleaved));
    EXPECT_EQ(AudioDecoder::probe(file).frameCount, length);
  }
}

// An info frame that counts fewer frames than the file holds (all but one, half, three, one): the
// encoder's padding that its LAME tag states comes off where the counted frames end, and the
// frames after them are read whole, as libmpg123 reads a stream with more after its stated end
// (and as ffmpeg does). The reading is the mpg123 tool's, bit for bit, in order and in pieces,
// with the note that the file states another length.
TEST(MpegFileReader, AnInfoFrameThatCountsTooFewFramesTrimsWhereItsCountEnds) {
  TempFolder folder;
  const auto valid = lameEncoded(folder, "valid.mp3", 44100, 3);
  const Bytes bytes = bytesOf(valid);
  const auto frames = static_cast<uint32_t>(frameOffsets(bytes).size() - 1);
  constexpr int64_t length = 3 * 44100;
  const int64_t padding = int64_t{frames} * spf - lameDelay - length;
  for (const uint32_t counted : {frames - 1, frames / 2, 3u, 1u}) {
    SCOPED_TRACE(counted);
    const auto file = folder / ("counts-" + std::to_string(counted) + ".mp3");
    writeBytes(file, claimingFrames(bytes, counted));
    const std::vector<float> reference = quar::testing::mpg123Samples(file);
    const Decoded decoded = interleavedInOrder(file);
    EXPECT_EQ(decoded.info.decoderName, "Native");
    EXPECT_EQ(decoded.info.frameCount, static_cast<int64_t>(reference.size() / channels));
    EXPECT_TRUE(bitIdentical(decoded.interleaved, reference));
    ASSERT_TRUE(decoded.info.damage);
    EXPECT_TRUE(decoded.info.damage->audioIntact);
    EXPECT_FALSE(decoded.info.damage->firstDamageFrame);
    const int64_t stated = int64_t{counted} * spf - lameDelay - padding;
    EXPECT_EQ(decoded.info.damage->declaredFrames, stated > 0 ? std::optional(stated) : std::nullopt);
    const Decoded pieces = decodeInPieces(file);
    EXPECT_EQ(pieces.info, decoded.info);
    EXPECT_TRUE(bitIdentical(pieces.interleaved, decoded.interleaved));
  }
}

namespace {

// The file's info frame as a recording that ffmpeg was killed in leaves it (flags 15, frame and
// byte counts 0, table and quality zeros, a LAME tag with only its encoder named), and the file
// cut after `frames` audio frames.
Bytes interruptedRecording(Bytes bytes, size_t frames) {
  const size_t tag = infoTag(bytes);
  std::memcpy(bytes.data() + tag, "Xing", 4);
  setBigEndian32(bytes.data() + tag + 4, 15);
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(tag + 8), 8 + 100 + 4, uint8_t{0});
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(tag + 120 + 9), 36 - 9, uint8_t{0});
  return cut(std::move(bytes), frameOffsets(bytes).at(1 + frames));
}

// The file with a Xing/Info frame whose flags state no frame count (the fields after it moved up,
// the frame as long as before).
Bytes withoutFrameCount(Bytes bytes) {
  const auto tag = static_cast<std::ptrdiff_t>(infoTag(bytes));
  bytes[static_cast<size_t>(tag) + 7] &= 0xFE;
  const auto end = static_cast<std::ptrdiff_t>(frameOffsets(bytes).at(1));
  std::rotate(bytes.begin() + tag + 8, bytes.begin() + tag + 12, bytes.begin() + end);
  std::fill(bytes.begin() + end - 4, bytes.begin() + end, uint8_t{0});
  return bytes;
}

// The file with another encoder delay and padding (samples, below 4096) in its LAME tag (after a
// Xing/Info tag with flags 15).
Bytes withLameGapless(Bytes bytes, uint32_t delay, uint32_t padding) {
  uint8_t* field = bytes.data() + infoTag(bytes) + 120 + 21;
  field[0] = static_cast<uint8_t>(delay >> 4);
  field[1] = static_cast<uint8_t>((delay & 15) << 4 | padding >> 8);
  field[2] = static_cast<uint8_t>(padding);
  return bytes;
}

} // namespace

// An info frame that counts no frames (a count of 0, as a recording cut off leaves it, or none),
// more than the file holds, or a wrong byte count: every frame is read as the mpg123 tool reads it,
// bit for bit, in order and in pieces, with at most the note that the file states another length
// (or, counting more, that audio was lost where it ends). The encoder delay and padding are
// trimmed only where a count can be trusted: a count of 0 trims nothing. Described before the
// decode, the file has about the length the decode gives.
TEST(MpegFileReader, AnInfoFrameThatCountsNothingOrTooMuchReadsEveryFrame) {
  TempFolder folder;
  const Bytes cbr = bytesOf(lameEncoded(folder, "cbr.mp3", 44100, 5));
  const Bytes vbr = bytesOf(lameEncoded(folder, "vbr.mp3", 44100, 5, {"-q:a", "4"}));
  ASSERT_EQ(std::string(cbr.begin() + static_cast<std::ptrdiff_t>(infoTag(cbr)),
                        cbr.begin() + static_cast<std::ptrdiff_t>(infoTag(cbr)) + 4), "Info");
  ASSERT_EQ(std::string(vbr.begin() + static_cast<std::ptrdiff_t>(infoTag(vbr)),
                        vbr.begin() + static_cast<std::ptrdiff_t>(infoTag(vbr)) + 4), "Xing");
  const auto frames = static_cast<uint32_t>(frameOffsets(cbr).size() - 1);
  const auto misstated = [](std::optional<int64_t> declared) {
    DecodeDamage damage;
    damage.declaredFrames = declared;
    damage.audioIntact = true;
    return damage;
  };
  // Counting more: the file may have been cut after the frames it holds.
  const auto cutAtItsEnd = [](int64_t declared) {
    DecodeDamage damage;
    damage.declaredFrames = declared;
    return damage;
  };
  struct Case {
    std::string name;
    Bytes bytes;
    std::optional<DecodeDamage> damage;  // its first damaged frame: the end of the reading
  };
  const std::vector<Case> cases{
      {"Info counts 0", claimingFrames(cbr, 0), misstated(std::nullopt)},
      {"Xing counts 0", claimingFrames(vbr, 0), misstated(std::nullopt)},
      {"recording cut off", interruptedRecording(cbr, frames / 2), misstated(std::nullopt)},
      {"Xing counts no frames", withoutFrameCount(vbr), std::nullopt},
      {"Info counts twice the frames", claimingFrames(cbr, 2 * frames),
       cutAtItsEnd(int64_t{2 * frames} * spf - lameDelay - (int64_t{frames} * spf - lameDelay - 5 * 44100))},
      {"Info counts 0 bytes", claimingBytes(cbr, 0), std::nullopt},
      {"Xing counts too few bytes", claimingBytes(vbr, 1000), std::nullopt},
      // A LAME tag that states more than the frames counted hold. The padding ends past them,
      // within the frame after them: nothing is cut.
      {"Info counts half the frames, padding shorter than the decoder's delay",
       withLameGapless(claimingFrames(cbr, frames / 2), lameDelay, 100),
       misstated(int64_t{frames / 2} * spf - lameDelay - 100)},
      // The padding begins before the first frame: nothing is cut but the delay.
      {"Info counts 1 frame, padding longer than it", withLameGapless(claimingFrames(cbr, 1), 0, 2000),
       misstated(std::nullopt)},
      // The delay ends past the frames counted: the frames before the one it ends in are left out.
      {"Info counts 1 frame, delay longer than it", withLameGapless(claimingFrames(cbr, 1), 2500, 0),
       misstated(std::nullopt)},
      // The padding begins within the delay: the frames counted are left out.
      {"Info counts 2 frames, padding longer than them less the delay", withLameGapless(claimingFrames(cbr, 2), 1000, 1800),
       misstated(std::nullopt)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = folder / (c.name + ".mp3");
    writeBytes(file, c.bytes);
    const std::vector<float> reference = quar::testing::mpg123Samples(file);
    const auto length = static_cast<int64_t>(reference.size() / channels);
    ASSERT_GT(length, 0);
    const Decoded decoded = interleavedInOrder(file);
    EXPECT_EQ(decoded.info.decoderName, "Native");
    EXPECT_EQ(decoded.info.frameCount, length);
    EXPECT_TRUE(bitIdentical(decoded.interleaved, reference));
    EXPECT_EQ(decoded.info.damage.has_value(), c.damage.has_value());
    if (c.damage && decoded.info.damage) {
      EXPECT_EQ(decoded.info.damage->declaredFrames, c.damage->declaredFrames);
      EXPECT_EQ(decoded.info.damage->audioIntact, c.damage->audioIntact);
      EXPECT_EQ(decoded.info.damage->firstDamageFrame, c.damage->audioIntact ? std::nullopt : std::optional(length));
    }
    const Decoded pieces = decodeInPieces(file);
    EXPECT_EQ(pieces.info, decoded.info);
    EXPECT_TRUE(bitIdentical(pieces.interleaved, decoded.interleaved));
    // The length the file states, else what its size holds at the bit rate of its first frames.
    const int64_t described = AudioDecoder::probe(file).frameCount;
    if (c.damage && c.damage->declaredFrames) {
      EXPECT_EQ(described, *c.damage->declaredFrames);
    } else {
      EXPECT_GT(described, length * 9 / 10);
      EXPECT_LT(described, length * 11 / 10);
    }
  }
}

namespace {

// `seconds` of two tones in noise at `rate` Hz, encoded by libmp3lame as a free-format stream
// (bit rate index 0 in every header) of `kbps` kbit/s, with LAME's Info frame first where its frames
// can hold one.
Bytes lameFreeFormat(int rate, int channelCount, int kbps, double seconds) {
  const LameLibrary* lame = LameLibrary::shared();
  void* library = lame ? ::dlopen(lame->path().c_str(), RTLD_NOW | RTLD_NOLOAD) : nullptr;
  const auto setFreeFormat =
      reinterpret_cast<LameLibrary::SetInt>(library ? ::dlsym(library, "lame_set_free_format") : nullptr);
  if (!setFreeFormat) {
    ADD_FAILURE() << "libmp3lame is not installed";
    return {};
  }
  LameEncoder* encoder = lame->lame_init();
  lame->lame_set_in_samplerate(encoder, rate);
  lame->lame_set_out_samplerate(encoder, rate);
  lame->lame_set_num_channels(encoder, channelCount);
  setFreeFormat(encoder, 1);
  lame->lame_set_brate(encoder, kbps);
  lame->lame_set_bWriteVbrTag(encoder, 1);
  EXPECT_GE(lame->lame_init_params(encoder), 0);
  const auto frames = static_cast<size_t>(seconds * rate);
  std::vector<float> left(frames);
  std::vector<float> right(frames);
  uint32_t state = 7;
  const auto noise = [&] {
    state = state * 1664525 + 1013904223;
    return static_cast<float>(static_cast<int32_t>(state)) / 2e10f;
  };
  for (size_t f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / rate;
    left[f] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * t)) + noise();
    right[f] = static_cast<float>(0.3 * std::sin(2 * M_PI * 660 * t)) + noise();
  }
  Bytes out(frames * 5 / 4 + 7200);
  const auto size = static_cast<int>(out.size());
  Bytes bytes;
  const auto take = [&](int count) {
    EXPECT_GE(count, 0);
    bytes.insert(bytes.end(), out.begin(), out.begin() + std::max(count, 0));
  };
  take(lame->lame_encode_buffer_ieee_float(encoder, left.data(), right.data(), static_cast<int>(frames), out.data(),
                                           size));
  take(lame->lame_encode_flush(encoder, out.data(), size));
  // The Info frame, where LAME writes one (not where a frame is too short to hold it).
  const size_t tag = lame->lame_get_lametag_frame(encoder, out.data(), out.size());
  EXPECT_LE(tag, bytes.size());
  std::copy_n(out.begin(), std::min(tag, bytes.size()), bytes.begin());
  lame->lame_close(encoder);
  ::dlclose(library);
  return bytes;
}

// A layer III stream of fixed bit rates with every header's bit rate index made 0: free format,
// its frames of one length (but for the padding byte).
Bytes withFreeFormatHeaders(Bytes bytes) {
  for (const size_t offset : frameOffsets(bytes)) bytes[offset + 2] &= 0x0F;
  return bytes;
}

} // namespace

// A free-format stream (bit rate index 0: its frames of one length, found from the distance to the
// next header, plus a padding byte where a header says) is read natively as libmpg123 reads it:
// LAME's own at MPEG 1 with its Info frame and at MPEG 2, a fixed-rate stream's headers made free,
// one with tags at the end; in order and in pieces, with no notice. Described, it has the stream's
// rate, channels and length. Bytes lost in the middle are read past, with the notice.
TEST(MpegFileReader, FreeFormatStreamsAreReadAsLibmpg123ReadsThem) {
  TempFolder folder;
  const auto source = folder / "source.wav";
  const auto fixed = folder / "fixed.mp3";
  quar::testing::sox({"-n", "-r", "48000", "-c", "2", "-b", "16", source.string(), "synth", "3", "sine", "440",
                      "pinknoise", "gain", "-6"});
  quar::testing::ffmpeg({"-i", source.string(), "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0",
                         "-id3v2_version", "0", fixed.string()});
  const Bytes stereo = lameFreeFormat(44100, 2, 200, 3);
  struct Case {
    std::string name;
    Bytes bytes;
    double sampleRate;
    int channels;
  };
  const std::vector<Case> cases{
      {"LAME, MPEG 1 stereo at 200 kbit/s", stereo, 44100, 2},
      {"LAME, MPEG 2 mono at 40 kbit/s", lameFreeFormat(22050, 1, 40, 3), 22050, 1},
      {"fixed-rate headers made free", withFreeFormatHeaders(bytesOf(fixed)), 48000, 2},
      {"LAME with Lyrics3 v2 and ID3v1", joined({stereo, lyrics3Tag(2), id3v1Tag()}), 44100, 2},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto file = folder / ("free-" + std::to_string(i) + ".mp3");
    writeBytes(file, c.bytes);
    const std::vector<float> reference = quar::testing::mpg123Samples(file);
    ASSERT_GT(reference.size(), static_cast<size_t>(2 * c.sampleRate * c.channels));
    const Decoded decoded = interleavedInOrder(file);
    EXPECT_EQ(decoded.info.decoderName, "Native");
    EXPECT_EQ(decoded.info.sampleRate, c.sampleRate);
    EXPECT_EQ(decoded.info.channelCount, c.channels);
    EXPECT_EQ(decoded.info.damage, std::nullopt);
    EXPECT_TRUE(bitIdentical(decoded.interleaved, reference));
    const Decoded pieces = decodeInPieces(file);
    EXPECT_EQ(pieces.info, decoded.info);
    EXPECT_TRUE(bitIdentical(pieces.interleaved, decoded.interleaved));
    const AudioFileInfo described = AudioDecoder::probe(file);
    EXPECT_EQ(described.sampleRate, c.sampleRate);
    EXPECT_EQ(described.channelCount, c.channels);
    EXPECT_NEAR(static_cast<double>(described.frameCount), static_cast<double>(decoded.info.frameCount), 2.0 * spf);
  }

  // Junk in place of bytes in the middle: the frames after it are found again at the stream's
  // length, and the notice says where audio was lost.
  const auto valid = folder / "valid.mp3";
  writeBytes(valid, stereo);
  const std::vector<float> reference = quar::testing::mpg123Samples(valid);
  const std::vector<size_t> headers = [&] {
    std::vector<size_t> found;
    for (size_t at = 0; at + 1 < stereo.size(); ++at)
      if (stereo[at] == 0xFF && stereo[at + 1] == 0xFB) found.push_back(at);
    return found;
  }();
  const size_t middle = headers.size() / 2;
  Bytes damaged = stereo;
  std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(headers[middle] + 100), 900, uint8_t{0x55});
  const auto file = folder / "damaged.mp3";
  writeBytes(file, damaged);
  const Decoded decoded = interleavedInOrder(file);
  EXPECT_EQ(decoded.info.decoderName, "Native");
  const auto frameCount = static_cast<int64_t>(decoded.interleaved.size() / channels);
  EXPECT_GE(frameCount, static_cast<int64_t>(reference.size() / channels) - 3 * spf);
  const int64_t damageFrame = static_cast<int64_t>(middle - 1) * spf - lameSkip;  // the Info frame counts none
  ASSERT_TRUE(decoded.info.damage);
  EXPECT_FALSE(decoded.info.damage->audioIntact);
  EXPECT_NEAR(static_cast<double>(decoded.info.damage->firstDamageFrame.value_or(-1)), static_cast<double>(damageFrame),
              static_cast<double>(spf));
  const int64_t differs = firstDifference(decoded.interleaved, reference);
  EXPECT_TRUE(differs == -1 || differs >= damageFrame - spf) << differs;
}

namespace {

// What the process writes to its standard error while it lives: the descriptor is redirected to a
// file, and given back on destruction.
class StandardErrorCapture {
public:
  explicit StandardErrorCapture(std::filesystem::path file) : file_(std::move(file)) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StandardErrorCapture() { restore(); }
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

  // Gives the descriptor back; what was written.
  std::string text() {
    restore();
    const Bytes bytes = bytesOf(file_);
    return {bytes.begin(), bytes.end()};
  }

private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }

  std::filesystem::path file_;
  int saved_ = -1;
};

} // namespace

// libmpg123 writes none of its notes to standard error (a header it finds illegal, a frame it
// makes nothing of), whatever the MPEG file holds: free-format frames with an Info frame, frames
// with random bytes, junk between frames, a cut-off end.
TEST(MpegFileReader, Libmpg123KeepsItsNotesOffStandardError) {
  TempFolder folder;
  const auto withInfo = lameEncoded(folder, "info.mp3", 48000, 2);
  const Bytes bytes = bytesOf(withInfo);
  std::mt19937 random(85);
  Bytes noisy = bytes;
  for (int k = 0; k < 40; ++k) noisy[2000 + random() % (noisy.size() - 4000)] = static_cast<uint8_t>(random());
  Bytes junk = bytes;
  junk.insert(junk.begin() + static_cast<std::ptrdiff_t>(frameOffsets(bytes)[20]), 300, uint8_t{0xFF});
  std::vector<std::filesystem::path> files;
  for (const Bytes& variant : {withFreeFormatHeaders(bytes), noisy, junk, cut(bytes, bytes.size() - 200)}) {
    files.push_back(folder / ("file-" + std::to_string(files.size()) + ".mp3"));
    writeBytes(files.back(), variant);
  }
  StandardErrorCapture capture(folder / "stderr.txt");
  for (const auto& file : files) {
    // Whether a file is read is for the tests above; here only what reaches standard error.
    try {
      AudioDecoder::decodeToArrays(file);
      decodeInPieces(file);
      AudioDecoder::probe(file);
    } catch (const QuarError&) {
    }
  }
  EXPECT_EQ(capture.text(), "");
}
