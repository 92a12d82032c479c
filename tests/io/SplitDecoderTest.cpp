#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <opus/opus.h>
#include <opus/opus_multistream.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>
#include <utility>

#include "base/QuarError.h"
#include "dsp/ParallelFor.h"
#include "io/AudioDecoder.h"
#include "io/FFmpegTestSupport.h"
#include "io/IoTestSupport.h"
#include "io/OggPages.h"
#include "io/SplitDecoder.h"
#include "io/platform/MpegFrameIndex.h"

using namespace quar;
using quar::testing::errorOf;
using quar::testing::TempFolder;
using quar::testing::arrayRooms;
using quar::testing::bytesOf;
using quar::testing::bytesReadSoFar;
using quar::testing::decodeJoined;
using quar::testing::JoinedDecode;
using quar::testing::writeBytes;

namespace {

// Small blocks make pieces of a few MPEG frames, so that a short file has many splits.
constexpr int64_t blockFrames = 1024;
constexpr int64_t pieceFrames = blockFrames * SplitDecoder::pieceBlocks;

// The pieces an Opus stream of `frames` frames is decoded in, in blocks of `blockFrames`.
int64_t opusPieces(int64_t frames, int64_t blockFrames) {
  const int64_t piece =
      std::max(SplitDecoder::pieceBlocks, (SplitDecoder::opusPieceFrames + blockFrames - 1) / blockFrames) * blockFrames;
  return (frames + piece - 1) / piece;
}

// The decode in order, one chunk after another on the calling thread.
AudioDecoder::Decoded decodeInOrder(const std::filesystem::path& file) { return AudioDecoder::decodeToArrays(file); }

// The frame index of `bytes`, written to `file` and read back through a descriptor.
std::optional<MpegFrameIndex> indexOf(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
  writeBytes(file, bytes);
  return quar::testing::mpegIndexOf(file);
}

// How a test stream is made by libopus.
struct OpusSettings {
  int channels = 2;
  int application = OPUS_APPLICATION_AUDIO;
  int bitrate = 64000;  // b/s
  // Discontinuous transmission: where the sound is quiet enough beside the loudest so far, a
  // packet of a byte stands for a frame, which the decoder conceals.
  bool dtx = false;
  int maxBandwidth = OPUS_BANDWIDTH_FULLBAND;
  // The header's output gain, in 1/256 dB.
  int16_t outputGain = 0;
  // From this frame on, this bitrate (b/s), where set.
  std::optional<std::pair<int64_t, int>> bitrateFrom = std::nullopt;
};

// What libopus made of a stream, by packet.
struct OpusPackets {
  int count = 0;
  int silk = 0;   // coded by SILK alone
  int hybrid = 0;  // by SILK and CELT
  int small = 0;  // of at most two bytes: DTX
};

// Writes `samples` (at 48000 Hz, interleaved) to `file` as Ogg Opus in packets of 20 ms: more than
// two channels as a stream of one channel each (mapping family 255).
OpusPackets writeOpus(const std::filesystem::path& file, const std::vector<float>& samples,
                      const OpusSettings& settings) {
  constexpr int frame = 960;
  const int channels = settings.channels;
  int error = OPUS_OK;
  OpusEncoder* encoder = nullptr;
  OpusMSEncoder* multistream = nullptr;
  std::vector<uint8_t> mapping(static_cast<size_t>(channels));
  std::iota(mapping.begin(), mapping.end(), uint8_t{0});
  if (channels > 2)
    multistream =
        opus_multistream_encoder_create(48000, channels, channels, 0, mapping.data(), settings.application, &error);
  else
    encoder = opus_encoder_create(48000, channels, settings.application, &error);
  EXPECT_EQ(error, OPUS_OK);
  const auto set = [&](int request, opus_int32 value) {
    return multistream ? opus_multistream_encoder_ctl(multistream, request, value)
                       : opus_encoder_ctl(encoder, request, value);
  };
  set(OPUS_SET_BITRATE_REQUEST, settings.bitrate);
  set(OPUS_SET_DTX_REQUEST, settings.dtx ? 1 : 0);
  set(OPUS_SET_MAX_BANDWIDTH_REQUEST, settings.maxBandwidth);
  opus_int32 preSkip = 0;
  if (multistream)
    opus_multistream_encoder_ctl(multistream, OPUS_GET_LOOKAHEAD(&preSkip));
  else
    opus_encoder_ctl(encoder, OPUS_GET_LOOKAHEAD(&preSkip));
  ogg_stream_state stream;
  ogg_stream_init(&stream, 91);
  std::vector<uint8_t> bytes;
  const auto put = [&](bool flush) {
    ogg_page page;
    while (flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) {
      bytes.insert(bytes.end(), page.header, page.header + page.header_len);
      bytes.insert(bytes.end(), page.body, page.body + page.body_len);
    }
  };
  int64_t number = 0;
  const auto packetIn = [&](std::vector<uint8_t> data, int64_t granule, bool last) {
    ogg_packet packet{data.data(), static_cast<long>(data.size()), number == 0, last, granule, number};
    ++number;
    ogg_stream_packetin(&stream, &packet);
  };
  std::vector<uint8_t> head{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, static_cast<uint8_t>(channels),
                            static_cast<uint8_t>(preSkip & 0xFF), static_cast<uint8_t>(preSkip >> 8), 0x80, 0xBB, 0,
                            0, static_cast<uint8_t>(settings.outputGain & 0xFF),
                            static_cast<uint8_t>(static_cast<uint16_t>(settings.outputGain) >> 8),
                            static_cast<uint8_t>(multistream ? 255 : 0)};
  if (multistream) {
    head.insert(head.end(), {static_cast<uint8_t>(channels), 0});
    head.insert(head.end(), mapping.begin(), mapping.end());
  }
  packetIn(head, 0, false);
  put(true);
  packetIn({'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 0, 0, 0, 0, 0, 0, 0, 0}, 0, false);
  put(true);
  const int64_t frames = static_cast<int64_t>(samples.size()) / channels;
  OpusPackets made;
  std::vector<float> padded(static_cast<size_t>(channels * frame));
  for (int64_t at = 0; at < frames; at += frame) {
    const int64_t count = std::min<int64_t>(frame, frames - at);
    std::fill(padded.begin(), padded.end(), 0.0f);
    std::copy_n(samples.begin() + channels * at, channels * count, padded.begin());
    if (settings.bitrateFrom && at == settings.bitrateFrom->first)
      set(OPUS_SET_BITRATE_REQUEST, settings.bitrateFrom->second);
    std::vector<uint8_t> packet(8000);
    const auto room = static_cast<opus_int32>(packet.size());
    const int size = multistream ? opus_multistream_encode_float(multistream, padded.data(), frame, packet.data(), room)
                              : opus_encode_float(encoder, padded.data(), frame, packet.data(), room);
    EXPECT_GT(size, 0);
    packet.resize(static_cast<size_t>(std::max(size, 0)));
    ++made.count;
    made.small += size <= 2;
    made.silk += size > 0 && (packet[0] >> 3) < 12;
    made.hybrid += size > 0 && (packet[0] >> 3) >= 12 && (packet[0] >> 3) < 16;
    packetIn(packet, preSkip + at + count, at + frame >= frames);
    put(false);
  }
  put(true);
  ogg_stream_clear(&stream);
  if (multistream)
    opus_multistream_encoder_destroy(multistream);
  else
    opus_encoder_destroy(encoder);
  writeBytes(file, bytes);
  return made;
}

// Music-like stereo at 48000 Hz: a faint start, then chords held for 3 to 8 s, between which drums
// roll for 2 to 4 s, a stroke every 30 ms (each of CELT's frames a transient). A roll also passes
// over every seam of the Opus pieces, from 1.5 s before it.
std::vector<float> musicLike(double seconds, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const auto frames = static_cast<int64_t>(seconds * 48000);
  std::vector<float> samples;
  samples.reserve(static_cast<size_t>(2 * frames));
  for (int64_t f = 0; f < 96000; ++f)
    for (int c = 0; c < 2; ++c) samples.push_back(0.0001f * (2 * unit(random) - 1));
  std::array<double, 3> pitches{};
  float level = 0.1f;
  while (std::ssize(samples) < 2 * frames) {
    const int64_t at = std::ssize(samples) / 2;
    const int64_t seam = SplitDecoder::opusPieceFrames;
    const int64_t toSeam = (at / seam + 1) * seam - at;
    // A roll over the next seam, else a chord, then a roll.
    const bool roll = toSeam < 8 * 48000;
    const auto held = roll ? std::max<int64_t>(toSeam - 72000, 0) : static_cast<int64_t>((3 + 5 * unit(random)) * 48000);
    const auto rolled = roll ? int64_t{3 * 48000} : static_cast<int64_t>((2 + 2 * unit(random)) * 48000);
    level = 0.02f + 0.2f * unit(random);
    for (double& pitch : pitches) pitch = 110 * std::pow(2.0, std::floor(36 * unit(random)) / 12);
    for (int64_t f = 0; f < held + rolled; ++f) {
      const double t = static_cast<double>(f) / 48000;
      const int64_t sinceStroke = (f - held) % 1440;
      const float stroke = f >= held && sinceStroke < 240
                               ? 0.7f * (1 - static_cast<float>(sinceStroke) / 240) * (2 * unit(random) - 1)
                               : 0.0f;
      for (int c = 0; c < 2; ++c) {
        double tone = 0;
        for (size_t k = 0; k < pitches.size(); ++k)
          tone += std::sin(2 * M_PI * pitches[k] * (1 + 0.002 * c) * t + static_cast<double>(k)) / (1 + k);
        samples.push_back(stroke + level * static_cast<float>(tone));
      }
    }
  }
  samples.resize(static_cast<size_t>(2 * frames));
  return samples;
}

// Speech-like mono at 48000 Hz: voiced syllables (a glottal pulse train of a gliding pitch through
// two formants) in words, with pauses between words and faint noise throughout.
std::vector<float> speechLike(double seconds, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const auto frames = static_cast<int64_t>(seconds * 48000);
  std::vector<float> samples;
  samples.reserve(static_cast<size_t>(frames));
  double phase = 0;
  std::array<double, 4> state{};  // of the two resonators
  const auto resonate = [](double x, double frequency, double& y1, double& y2) {
    const double r = std::exp(-M_PI * 80.0 / 48000);
    const double y = (1 - r) * x + 2 * r * std::cos(2 * M_PI * frequency / 48000) * y1 - r * r * y2;
    y2 = y1;
    y1 = y;
    return y;
  };
  while (std::ssize(samples) < frames) {
    const int syllables = 1 + static_cast<int>(4 * unit(random));
    for (int s = 0; s < syllables; ++s) {
      const auto length = static_cast<int64_t>((0.12 + 0.25 * unit(random)) * 48000);
      const double f0 = 90 + 130 * unit(random), glide = 0.7 + 0.6 * unit(random);
      const double f1 = 300 + 500 * unit(random), f2 = 900 + 1400 * unit(random);
      for (int64_t f = 0; f < length; ++f) {
        const double x = static_cast<double>(f) / static_cast<double>(length);
        phase += f0 * (1 + (glide - 1) * x) / 48000;
        const double pulse = phase >= 1 ? 1.0 : 0.0;
        phase -= std::floor(phase);
        const double voiced = resonate(pulse, f1, state[0], state[1]) + 0.6 * resonate(pulse, f2, state[2], state[3]);
        samples.push_back(static_cast<float>(3 * std::sin(M_PI * x) * voiced) + 0.001f * (2 * unit(random) - 1));
      }
    }
    const auto pause = static_cast<int64_t>((0.05 + 0.5 * unit(random)) * 48000);
    for (int64_t f = 0; f < pause; ++f) samples.push_back(0.001f * (2 * unit(random) - 1));
  }
  samples.resize(static_cast<size_t>(frames));
  return samples;
}

// Plucked notes in stereo at 48000 Hz: one every 0.15 to 0.6 s, of a random pitch (with two
// overtones) that dies away, over faint noise.
std::vector<float> plucks(double seconds, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const auto frames = static_cast<int64_t>(seconds * 48000);
  std::vector<float> samples;
  samples.reserve(static_cast<size_t>(2 * frames));
  while (std::ssize(samples) < 2 * frames) {
    const auto length = static_cast<int64_t>((0.15 + 0.45 * unit(random)) * 48000);
    const double pitch = 110 * std::pow(2.0, std::floor(36 * unit(random)) / 12);
    const double level = 0.1 + 0.3 * unit(random);
    for (int64_t f = 0; f < length; ++f) {
      const double t = static_cast<double>(f) / 48000;
      double tone = 0;
      for (int k = 1; k <= 3; ++k) tone += std::sin(2 * M_PI * pitch * k * t) / k;
      const auto sample = static_cast<float>(level * std::exp(-t / 0.2) * tone);
      for (int c = 0; c < 2; ++c) samples.push_back(sample + 0.001f * (2 * unit(random) - 1));
    }
  }
  samples.resize(static_cast<size_t>(2 * frames));
  return samples;
}

// `seconds` of a 200 Hz sine at half scale in Opus's speech mode (SILK, 12 kbit/s): decoders begun
// apart never meet in it.
std::filesystem::path silkTone(const TempFolder& folder, double seconds) {
  const auto source = folder / "tone.wav";
  const auto file = folder / "tone.opus";
  quar::testing::sox({"-r", "48000", "-c", "1", "-n", "-b", "16", source.string(), "synth", std::to_string(seconds),
                      "sine", "200", "vol", "0.5"});
  quar::testing::ffmpeg({"-i", source.string(), "-c:a", "libopus", "-b:a", "12k", "-application", "voip", file.string()});
  return file;
}

bool bitIdentical(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t c = 0; c < a.size(); ++c)
    if (a[c].size() != b[c].size() || std::memcmp(a[c].data(), b[c].data(), a[c].size() * sizeof(float)) != 0)
      return false;
  return true;
}

} // namespace

// Decoded in pieces on the pool, every file gives the samples of the decode in order bit for
// bit, with MP3's gapless trimming: LAME header or none, MPEG 1 and 2, layer II, low bit rates
// (whose bit reservoir reaches many frames back), Ogg Vorbis and Opus (whose pieces start
// before their first frame) of two channels and of six, and files shorter than one piece.
TEST(SplitDecoder, PiecesGiveTheSamplesOfTheDecodeInOrder) {
  TempFolder folder;
  const auto stereo = folder / "stereo.wav";
  const auto mono = folder / "mono.wav";
  const auto shortSource = folder / "short.wav";
  quar::testing::sox({"-r", "44100", "-c", "2", "-n", "-b", "24", stereo.string(), "synth", "50000s", "pinknoise",
                      "sine", "440", "gain", "-6"});
  quar::testing::sox({"-r", "22050", "-c", "1", "-n", "-b", "16", mono.string(), "synth", "30000s", "pinknoise", "gain",
                      "-6"});
  quar::testing::sox({"-r", "44100", "-c", "2", "-n", "-b", "16", shortSource.string(), "synth", "3000s", "sine", "300"});
  const auto six = folder / "six.wav";
  quar::testing::sox({"-r", "48000", "-c", "6", "-n", "-b", "16", six.string(), "synth", "60000s", "pinknoise", "sine",
                      "300", "sine", "500", "sine", "700", "sine", "900", "sine", "1100", "gain", "-6"});
  struct Case {
    std::string name;
    std::filesystem::path source;
    std::vector<std::string> options;
    std::optional<int64_t> frames;  // the source's length, when gapless trimming restores it
    // One FLAC frame has no frame before it to find the stream's end by: it is decoded in order.
    bool inPieces = true;
  };
  const std::vector<Case> cases{
      {"stereo24.flac", stereo, {}, 50000},
      {"mono16.flac", mono, {}, 30000},
      {"short.flac", shortSource, {}, 3000, false},
      {"lame.mp3", stereo, {"-c:a", "libmp3lame", "-q:a", "2"}, 50000},
      {"plain.mp3", stereo, {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"}, std::nullopt},
      {"low.mp3", stereo, {"-c:a", "libmp3lame", "-b:a", "32k", "-ar", "48000"}, std::nullopt},
      {"mpeg2.mp3", mono, {"-c:a", "libmp3lame", "-b:a", "8k"}, 30000},
      {"mpeg2-24k.mp3", mono, {"-c:a", "libmp3lame", "-b:a", "24k"}, 30000},
      {"layer2.mp2", mono, {"-c:a", "mp2", "-b:a", "64k"}, std::nullopt},
      {"short.mp3", shortSource, {"-c:a", "libmp3lame"}, 3000},
      {"stereo.ogg", stereo, {"-c:a", "libvorbis"}, 50000},
      {"mono.ogg", mono, {"-c:a", "libvorbis", "-q:a", "1"}, 30000},
      {"short.ogg", shortSource, {"-c:a", "libvorbis"}, 3000},
      {"stereo.opus", stereo, {"-c:a", "libopus"}, std::nullopt},
      {"mono.opus", mono, {"-c:a", "libopus", "-b:a", "32k"}, std::nullopt},
      {"six.opus", six, {"-c:a", "libopus"}, std::nullopt},
      {"six.ogg", six, {"-c:a", "libvorbis"}, 60000},
  };
  for (const Case& c : cases) {
    const auto file = folder / c.name;
    if (file.extension() == ".flac") {
      quar::testing::sox({c.source.string(), file.string()});
    } else {
      std::vector<std::string> arguments{"-i", c.source.string()};
      arguments.insert(arguments.end(), c.options.begin(), c.options.end());
      arguments.push_back(file.string());
      quar::testing::ffmpeg(arguments);
    }
    const AudioDecoder::Decoded inOrder = decodeInOrder(file);
    const JoinedDecode split = decodeJoined(file, blockFrames);
    const int64_t frames = inOrder.info.frameCount;
    if (c.frames) {
      EXPECT_EQ(frames, *c.frames) << c.name;
    }
    const int64_t pieces = file.extension() == ".opus" ? opusPieces(frames, blockFrames)
                                                       : (frames + pieceFrames - 1) / pieceFrames;
    EXPECT_EQ(split.stages.pieces, c.inPieces ? pieces : 0) << c.name;
    EXPECT_EQ(split.info, inOrder.info) << c.name;
    EXPECT_TRUE(bitIdentical(split.channels, inOrder.channels)) << c.name;
  }
}

// Bytes between frames are skipped and decoding starts afresh after them, in pieces as in order.
TEST(SplitDecoder, AnMpegStreamWithJunkBetweenFramesRestartsAfterIt) {
  TempFolder folder;
  const auto source = folder / "source.wav";
  const auto clean = folder / "clean.mp3";
  const auto junk = folder / "junk.mp3";
  quar::testing::sox({"-r", "44100", "-c", "2", "-n", "-b", "16", source.string(), "synth", "20000s", "sine", "440"});
  quar::testing::ffmpeg({"-i", source.string(), "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0",
                         "-id3v2_version", "0", clean.string()});
  std::vector<uint8_t> bytes = bytesOf(clean);
  const auto index = indexOf(folder / "index.mp3", bytes);
  ASSERT_TRUE(index);
  EXPECT_FALSE(index->infoFrameOffset);
  EXPECT_FALSE(index->firstDamagedFrame);
  EXPECT_TRUE(index->restarts.empty());
  EXPECT_EQ(index->frames.front().offset, 0);
  EXPECT_EQ(index->frames.back().offset + index->frames.back().length, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(index->frameCount() * index->samplesPerFrame, decodeInOrder(clean).info.frameCount);

  // An ID3v1 tag after the last frame is no frame.
  std::vector<uint8_t> tagged = bytes;
  tagged.insert(tagged.end(), {'T', 'A', 'G'});
  tagged.resize(tagged.size() + 125, ' ');
  const auto taggedIndex = indexOf(folder / "tagged.mp3", tagged);
  ASSERT_TRUE(taggedIndex);
  EXPECT_EQ(taggedIndex->frames, index->frames);
  EXPECT_FALSE(taggedIndex->firstDamagedFrame);

  bytes.insert(bytes.begin() + index->frames[5].offset, 3, uint8_t{1});
  const auto junkIndex = indexOf(junk, bytes);
  ASSERT_TRUE(junkIndex);
  EXPECT_EQ(junkIndex->frameCount(), index->frameCount());
  EXPECT_EQ(junkIndex->restarts, std::vector<int64_t>{5});
  EXPECT_EQ(junkIndex->firstDamagedFrame, 4);
  const JoinedDecode split = decodeJoined(junk, blockFrames);
  EXPECT_EQ(split.stages.pieces, (split.info.frameCount + pieceFrames - 1) / pieceFrames);
  EXPECT_TRUE(split.info.damage);
  EXPECT_TRUE(bitIdentical(split.channels, decodeInOrder(junk).channels));
}

// A steady tone in Opus's speech mode leaves the decoder of a piece that started early on a
// course of its own for ever: the decoder from the start decodes every piece itself, in order, the
// last one's end included, and the samples are the file's.
TEST(SplitDecoder, OpusPiecesThatNeverMeetAreDecodedInOrder) {
  TempFolder folder;
  const auto file = silkTone(folder, 100);
  const AudioDecoder::Decoded inOrder = decodeInOrder(file);
  for (const int64_t frames : {int64_t{24000}, int64_t{1} << 16}) {
    SCOPED_TRACE(frames);
    const JoinedDecode split = decodeJoined(file, frames);
    EXPECT_EQ(split.stages.pieces, opusPieces(inOrder.info.frameCount, frames));
    EXPECT_GT(split.stages.pieces, 2);
    EXPECT_EQ(split.info, inOrder.info);
    EXPECT_TRUE(bitIdentical(split.channels, inOrder.channels));
  }
}

// Noise beating 30 times a second makes a long run of transient frames, through which CELT keeps
// the band energies of the last steady frame: a piece that started a second early carries other
// ones, which show only later, at a frame that conceals a collapsed band. Pieces meet only where
// their whole states are equal, and the samples are the file's.
TEST(SplitDecoder, OpusPiecesWhoseDecodersDifferUnseenGiveTheFilesSamples) {
  TempFolder folder;
  const auto source = folder / "beating.wav";
  const auto file = folder / "beating.opus";
  quar::testing::sox({"-r", "48000", "-c", "2", "-n", "-b", "16", source.string(), "synth", "100", "pinknoise", "tremolo",
                      "30", "100", "vol", "0.5"});
  // Pages of one packet, so that a piece starts decoding just a second early.
  quar::testing::ffmpeg(
      {"-i", source.string(), "-c:a", "libopus", "-b:a", "48k", "-page_duration", "20000", file.string()});
  const AudioDecoder::Decoded inOrder = decodeInOrder(file);
  const JoinedDecode split = decodeJoined(file, 45000);
  EXPECT_EQ(split.stages.pieces, 3);
  EXPECT_EQ(split.info, inOrder.info);
  EXPECT_TRUE(bitIdentical(split.channels, inOrder.channels));
}

// CELT with discontinuous transmission: quiet noise sent as packets of a byte, which libopus
// conceals with noise at its estimate of the background noise. That estimate rises slowly from
// faint noise and settles at once on louder noise, so that a piece that started decoding in the
// loud noise carries another one than the decode from the start, though all else it carries is
// the same: pieces meet only where that estimate is the same too, and the samples are
// libopusfile's, bit for bit.
TEST(SplitDecoder, OpusPiecesWithSilencesSentAsNothingGiveLibopusfilesSamples) {
  TempFolder folder;
  // Faint noise for 1 s, then loud noise to 3.5 s, quiet noise to 4.6 s and loud noise to 6 s,
  // sixteen times: the pieces start decoding in the loud noise.
  std::vector<float> samples;
  std::mt19937 random(91);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  for (int round = 0; round < 16; ++round)
    for (const auto& [tenths, level] :
         {std::pair{10, 0.00001f}, std::pair{25, 0.1f}, std::pair{11, 0.001f}, std::pair{14, 0.1f}})
      for (int s = 0; s < 2 * 4800 * tenths; ++s) samples.push_back(level * noise(random));
  const auto file = folder / "dtx.opus";
  EXPECT_GT(writeOpus(file, samples, {.dtx = true}).small, 10);

  const quar::testing::OggReading reference = quar::testing::opusFileReading(file);
  const JoinedDecode split = decodeJoined(file, 24000);
  EXPECT_EQ(split.stages.pieces, 3);
  EXPECT_EQ(split.info.decoderName, "Native");
  EXPECT_FALSE(split.info.damage);
  EXPECT_TRUE(bitIdentical(split.channels, reference.channels));
  EXPECT_TRUE(bitIdentical(decodeInOrder(file).channels, reference.channels));
}

// Real sound does not let a decoder that started a second early carry the state of the decode
// from the start right at a seam: through a roll of drums CELT keeps the band energies of the
// last steady frame before it, its estimate of the background noise rises slowly, and SILK in
// speech keeps its own course. Decoded in pieces of their own size (here three), streams of two
// channels, of one and of six give libopusfile's samples, bit for bit.
TEST(SplitDecoder, OpusPiecesOfMusicAndSpeechGiveLibopusfilesSamples) {
  TempFolder folder;
  struct Case {
    std::string name;
    std::vector<float> samples;
    OpusSettings settings;
  };
  const OpusSettings silk{.channels = 1, .application = OPUS_APPLICATION_VOIP, .bitrate = 16000,
                          .maxBandwidth = OPUS_BANDWIDTH_WIDEBAND};
  const std::vector<Case> cases{
      {"music128", musicLike(100, 1), {.bitrate = 128000}},
      {"music64", musicLike(100, 2), {.bitrate = 64000}},
      {"speech", speechLike(100, 3), silk},
  };
  std::vector<std::filesystem::path> files;
  for (const Case& c : cases) {
    files.push_back(folder / (c.name + ".opus"));
    const OpusPackets made = writeOpus(files.back(), c.samples, c.settings);
    if (c.name == "speech") {
      EXPECT_EQ(made.silk, made.count);
    }
  }
  const auto six = folder / "six.wav";
  quar::testing::sox({"-r", "48000", "-c", "6", "-n", "-b", "16", six.string(), "synth", "95", "pinknoise", "sine",
                      "300", "sine", "500", "sine", "700", "sine", "900", "tremolo", "0.3", "90", "gain", "-6"});
  files.push_back(folder / "six.opus");
  quar::testing::ffmpeg({"-i", six.string(), "-c:a", "libopus", files.back().string()});
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    const JoinedDecode split = decodeJoined(file, 24000);
    EXPECT_EQ(split.stages.pieces, 3);
    EXPECT_EQ(split.info.decoderName, "Native");
    EXPECT_FALSE(split.info.damage);
    // libopusfile gives six channels in another order.
    const auto reference =
        file.filename() == "six.opus" ? decodeInOrder(file).channels : quar::testing::opusFileReading(file).channels;
    EXPECT_TRUE(bitIdentical(split.channels, reference));
  }
}

// However the threads run, pieces that meet late, rest past their end waiting for the piece after
// them and are taken on later, or are decoded by the piece before, give libopusfile's samples, each
// block once: the first piece late to begin its blocks (the others meet without it), the third
// later than the second's end too (the second rests there until the first meets it), all but the
// first late (the first decodes them), and blocks slowed at random.
TEST(SplitDecoder, OpusPiecesGiveTheFilesSamplesWhateverOrderTheyRunIn) {
  TempFolder folder;
  const auto file = folder / "music.opus";
  writeOpus(file, musicLike(100, 1), {.bitrate = 128000});
  const quar::testing::OggReading reference = quar::testing::opusFileReading(file);
  constexpr int64_t block = 24000;
  const int64_t piece = SplitDecoder::opusPieceFrames;
  struct Case {
    std::string name;
    // Milliseconds waited before a room is given, by the first frame of the first room the thread
    // asked for (its piece's) and whether this is that room.
    std::function<int(int64_t first, bool isFirst)> wait;
  };
  const std::vector<Case> cases{
      {"first late", [](int64_t first, bool isFirst) { return isFirst && first == 0 ? 1500 : 0; }},
      {"first and third late",
       [&](int64_t first, bool isFirst) { return !isFirst ? 0 : first == 0 ? 2500 : first == 2 * piece ? 1000 : 0; }},
      {"all but the first late", [](int64_t first, bool isFirst) { return isFirst && first != 0 ? 1500 : 0; }},
      {"at random", [](int64_t first, bool) { return static_cast<int>(std::hash<int64_t>{}(first * 7919) % 3) * 7; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    std::map<std::thread::id, int64_t> firsts;
    std::map<int64_t, std::vector<std::vector<float>>> blocks;
    const DecodeRoomHandler arrays = arrayRooms([&](std::vector<std::vector<float>>&& channels, int64_t start) {
      const std::lock_guard lock(mutex);
      EXPECT_TRUE(blocks.emplace(start, std::move(channels)).second) << "block at " << start << " twice";
    });
    DecodeStages stages;
    AudioDecoder::decodeBlocks(
        file, {}, [](const AudioFileInfo&) {},
        [&](int channels, int64_t start, int64_t frames) {
          std::unique_lock lock(mutex);
          const auto [first, isFirst] = firsts.emplace(std::this_thread::get_id(), start);
          const int wait = c.wait(first->second, isFirst);
          lock.unlock();
          std::this_thread::sleep_for(std::chrono::milliseconds(wait));
          return arrays(channels, start, frames);
        },
        block, &stages);
    EXPECT_EQ(stages.pieces, 3);
    std::vector<std::vector<float>> joined(2);
    for (const auto& [start, channels] : blocks)
      for (size_t k = 0; k < 2; ++k) joined[k].insert(joined[k].end(), channels[k].begin(), channels[k].end());
    EXPECT_TRUE(bitIdentical(joined, reference.channels));
  }
}

// Opus of every channel mapping the reader takes (0: one or two channels, 1: up to eight, 2:
// ambisonics, 255: channels of no stated kind) in pieces of half a second, so that a few seconds
// have several seams: each block once, the channels where the decode in order puts them and its
// samples, bit for bit.
TEST(SplitDecoder, OpusPiecesOfEveryChannelMappingGiveTheSamplesOfTheDecodeInOrder) {
  TempFolder folder;
  struct Case {
    int channels;
    int family;
    std::string layout;  // the one libopus's encoder asks for
  };
  const std::vector<Case> cases{
      {1, 0, "mono"}, {2, 0, "stereo"}, {3, 1, "3.0"}, {4, 1, "quad"}, {5, 1, "5.0"},
      {6, 1, "5.1"},  {7, 1, "6.1"},    {8, 1, "7.1"}, {4, 2, "4.0"},  {3, 255, "3.0"},
  };
  for (const auto& [channels, family, layout] : cases) {
    const std::string name = std::to_string(channels) + "-family" + std::to_string(family);
    SCOPED_TRACE(name);
    const auto source = folder / (name + ".wav");
    const auto file = folder / (name + ".opus");
    quar::testing::sox({"-r", "48000", "-c", std::to_string(channels), "-n", "-b", "16", source.string(), "synth", "4",
                        "pinknoise", "tremolo", "3", "80", "vol", "0.5"});
    quar::testing::ffmpeg({"-i", source.string(), "-af", "aformat=channel_layouts=" + layout, "-c:a", "libopus", "-b:a",
                           std::to_string(16 * channels) + "k", "-mapping_family", std::to_string(family),
                           file.string()});
    const AudioDecoder::Decoded inOrder = decodeInOrder(file);

    const CoreAudioFileReader reader(file);
    const auto split = SplitDecoder::open(reader);
    ASSERT_TRUE(split);
    split->setOpusPieceFrames(24000);
    std::mutex mutex;
    std::map<int64_t, std::vector<std::vector<float>>> blocks;
    DecodeStages stages;
    const AudioFileInfo info = split->decode(
        {}, [](const AudioFileInfo&) {},
        arrayRooms([&](std::vector<std::vector<float>>&& block, int64_t start) {
          const std::lock_guard lock(mutex);
          EXPECT_TRUE(blocks.emplace(start, std::move(block)).second) << "block at " << start << " twice";
        }),
        1000, &stages);
    EXPECT_EQ(stages.pieces, (inOrder.info.frameCount + 23999) / 24000);
    EXPECT_EQ(info, inOrder.info);
    std::vector<std::vector<float>> joined(static_cast<size_t>(channels));
    for (const auto& [start, block] : blocks)
      for (size_t c = 0; c < joined.size(); ++c) joined[c].insert(joined[c].end(), block[c].begin(), block[c].end());
    EXPECT_TRUE(bitIdentical(joined, inOrder.channels));
  }
}

TEST(SplitDecoder, ReportsProgressOnTheCallingThreadAndCancels) {
  TempFolder folder;
  const auto source = folder / "source.wav";
  const auto file = folder / "tone.flac";
  quar::testing::sox({"-r", "44100", "-c", "2", "-n", "-b", "16", source.string(), "synth", "200000s", "sine", "440"});
  quar::testing::sox({source.string(), file.string()});
  const auto caller = std::this_thread::get_id();
  std::vector<double> fractions;
  const JoinedDecode split = decodeJoined(file, blockFrames, [&](double fraction) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    fractions.push_back(fraction);
    return true;
  });
  EXPECT_GT(split.stages.pieces, 1);
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_EQ(fractions.front(), 0.0);
  EXPECT_EQ(fractions.back(), 1.0);

  // A cancel at the start, or while pieces are left, ends the decode. The other threads wait in
  // their first block until the calling thread has reported its first piece (it always decodes
  // the first), so that pieces are always left then.
  EXPECT_EQ(errorOf([&] { decodeJoined(file, blockFrames, [](double) { return false; }); }), QuarError::cancelled());
  std::mutex gateMutex;
  std::condition_variable gateOpened;
  bool open = false;
  int calls = 0;
  const auto cancel = [&](double fraction) {
    if (fraction == 0.0) return true;
    {
      const std::lock_guard lock(gateMutex);
      open = true;
    }
    gateOpened.notify_all();
    ++calls;
    return false;
  };
  const auto gated = arrayRooms([&](std::vector<std::vector<float>>&&, int64_t) {
    if (std::this_thread::get_id() == caller) return;
    std::unique_lock lock(gateMutex);
    gateOpened.wait(lock, [&] { return open; });
  });
  EXPECT_EQ(errorOf([&] { AudioDecoder::decodeBlocks(file, cancel, [](const AudioFileInfo&) {}, gated, blockFrames); }),
            QuarError::cancelled());
  EXPECT_EQ(calls, 1);
  // A handler's error ends the decode, whichever thread met it.
  EXPECT_THROW(AudioDecoder::decodeBlocks(
                   file, {}, [](const AudioFileInfo&) {},
                   arrayRooms([](std::vector<std::vector<float>>&&, int64_t start) {
                     if (start == 10 * blockFrames) throw std::runtime_error("full");
                   }),
                   blockFrames),
               std::runtime_error);
}

// A FLAC file whose audio ends before its stated length fails the decode in pieces and is read
// again in order, damaged from its last frame, which was cut off and keeps its place as silence;
// the tools are not needed.
TEST(SplitDecoder, ATruncatedFlacFileIsReadAsDamaged) {
  TempFolder folder;
  const auto source = folder / "source.wav";
  const auto file = folder / "cut.flac";
  quar::testing::sox({"-r", "44100", "-c", "2", "-n", "-b", "16", source.string(), "synth", "100000s", "pinknoise"});
  quar::testing::sox({source.string(), file.string()});
  std::vector<uint8_t> bytes = bytesOf(file);
  bytes.resize(bytes.size() / 2);
  writeBytes(file, bytes);
  const AudioDecoder::Decoded inOrder = decodeInOrder(file);
  EXPECT_EQ(inOrder.info.decoderName, "Native");
  ASSERT_TRUE(inOrder.info.damage);
  EXPECT_EQ(inOrder.info.damage->declaredFrames, 100000);
  // sox writes frames of 4096 samples: the cut one is the last read.
  ASSERT_TRUE(inOrder.info.damage->firstDamageFrame);
  const int64_t cutFrame = *inOrder.info.damage->firstDamageFrame;
  EXPECT_EQ(cutFrame % 4096, 0);
  EXPECT_EQ(inOrder.info.frameCount, cutFrame + 4096);
  for (const auto& channel : inOrder.channels)
    EXPECT_TRUE(std::all_of(channel.begin() + cutFrame, channel.end(), [](float sample) { return sample == 0; }));
  const AudioDecoder::Decoded whole = decodeInOrder(source);
  for (size_t c = 0; c < 2; ++c)
    EXPECT_TRUE(std::equal(inOrder.channels[c].begin(), inOrder.channels[c].begin() + cutFrame,
                           whole.channels[c].begin()));

  const JoinedDecode split = decodeJoined(file, blockFrames);
  EXPECT_EQ(split.info, inOrder.info);
  EXPECT_TRUE(bitIdentical(split.channels, inOrder.channels));
  const auto alone = AudioDecoder::decodeToArrays(file, {std::nullopt, std::nullopt});
  EXPECT_EQ(alone.info, inOrder.info);
}

// A FLAC header may state a wrong total. The editor's decode in pieces and the decode in order
// read every frame of the stream all the same, the probe tells the true length, and a total that
// differs from it (not one that is unknown) marks the file damaged.
TEST(SplitDecoder, AFlacHeaderThatMiscountsItsFramesLosesNone) {
  TempFolder folder;
  const auto stereo = folder / "stereo.flac";
  const auto streams = folder / "streams.flac";
  quar::testing::sox({"-r", "44100", "-c", "2", "-n", "-b", "16", stereo.string(), "synth", "88200s", "pinknoise"});
  quar::testing::sox({"-r", "44100", "-c", "3", "-n", "-b", "16", streams.string(), "synth", "30000s", "pinknoise"});
  const AudioDecoder::Decoded whole = decodeInOrder(stereo);
  ASSERT_EQ(whole.info.frameCount, 88200);
  ASSERT_FALSE(whole.info.damage);

  for (const uint64_t declared : {uint64_t{1000}, uint64_t{88199}, uint64_t{0}, uint64_t{8820000}}) {
    SCOPED_TRACE(declared);
    const bool misstated = declared != 0;
    const auto file = folder / ("declares-" + std::to_string(declared) + ".flac");
    std::filesystem::copy_file(stereo, file);
    quar::testing::setFlacTotal(file, declared);
    const JoinedDecode split = decodeJoined(file, blockFrames);
    EXPECT_EQ(split.info.frameCount, 88200);
    EXPECT_EQ(split.info.damage.has_value(), misstated);
    EXPECT_TRUE(bitIdentical(split.channels, whole.channels));
    const AudioDecoder::Decoded inOrder = decodeInOrder(file);
    EXPECT_EQ(inOrder.info.frameCount, 88200);
    EXPECT_EQ(inOrder.info.damage, split.info.damage);
    EXPECT_TRUE(bitIdentical(inOrder.channels, whole.channels));
    EXPECT_EQ(AudioDecoder::probe(file).frameCount, 88200);
    EXPECT_EQ(split.stages.pieces, (88200 + pieceFrames - 1) / pieceFrames);
  }

  // More than two channels are not decoded in pieces.
  const JoinedDecode streamsWhole = decodeJoined(streams, blockFrames);
  quar::testing::setFlacTotal(streams, 1000);
  const JoinedDecode streamsCut = decodeJoined(streams, blockFrames);
  EXPECT_EQ(streamsCut.info.frameCount, 30000);
  EXPECT_TRUE(streamsCut.info.damage);
  EXPECT_TRUE(bitIdentical(streamsCut.channels, streamsWhole.channels));
}

namespace {

// A FLAC file of `channels` channels and 132300 frames followed by 4 MiB of other bytes, and the
// file without them.
std::pair<std::filesystem::path, std::filesystem::path> flacFollowedByOtherBytes(const TempFolder& folder,
                                                                                 int channels) {
  const auto clean = folder / "clean.flac";
  const auto file = folder / "followed.flac";
  quar::testing::sox({"-r", "44100", "-c", std::to_string(channels), "-n", "-b", "16", clean.string(), "synth",
                      "132300s", "pinknoise"});
  std::vector<uint8_t> bytes = bytesOf(clean);
  uint32_t state = 69;
  for (int i = 0; i < (4 << 20); ++i)
    bytes.push_back(static_cast<uint8_t>((state = state * 1664525 + 1013904223) >> 24));
  writeBytes(file, bytes);
  return {file, clean};
}

} // namespace

// Bytes after a FLAC stream's audio (a long tag, other bytes) do not lead the pieces' seeks astray:
// the decode reads them no more than the search for the stream's last frames does.
TEST(SplitDecoder, FlacPiecesSeekWithinTheAudio) {
  if (bytesReadSoFar() < 0) GTEST_SKIP() << "/proc/self/io is not readable here";
  TempFolder folder;
  const auto [file, clean] = flacFollowedByOtherBytes(folder, 2);

  const int64_t before = bytesReadSoFar();
  const JoinedDecode split = decodeJoined(file, blockFrames);
  const int64_t read = bytesReadSoFar() - before;
  EXPECT_GT(split.stages.pieces, 1);
  EXPECT_EQ(split.info.frameCount, 132300);
  EXPECT_TRUE(bitIdentical(split.channels, decodeInOrder(clean).channels));
  EXPECT_LT(read, 3 * static_cast<int64_t>(std::filesystem::file_size(file)));
}

// A FLAC file's metadata blocks beyond STREAMINFO (a cover picture of megabytes, a seek table)
// are read once, not by every piece, and the pieces give the audio of the file without them.
TEST(SplitDecoder, FlacPiecesReadNoMetadataButStreamInfo) {
  if (bytesReadSoFar() < 0) GTEST_SKIP() << "/proc/self/io is not readable here";
  TempFolder folder;
  const auto clean = folder / "clean.flac";
  const auto file = folder / "picture.flac";
  quar::testing::sox({"-r", "44100", "-c", "2", "-n", "-b", "16", clean.string(), "synth", "132300s", "pinknoise"});
  std::vector<uint8_t> bytes = bytesOf(clean);
  // A block of 2 MiB (padding here, as large as a cover picture may be), then a seek table of
  // one point, after STREAMINFO.
  constexpr size_t streamInfoEnd = 4 + 4 + 34;
  const bool streamInfoLast = bytes[4] & 0x80;
  bytes[4] &= 0x7F;
  std::vector<uint8_t> blocks{1, 0x20, 0x00, 0x00};
  blocks.resize(blocks.size() + (size_t{2} << 20), 0);
  const std::vector<uint8_t> seekTable{static_cast<uint8_t>(3 | (streamInfoLast ? 0x80 : 0)), 0, 0, 18,
                                       0,  0,    0,    0,    0, 0, 0, 0,  // sample 0
                                       0,  0,    0,    0,    0, 0, 0, 0,  // at the first frame
                                       0x10, 0x00};                        // of 4096 samples
  blocks.insert(blocks.end(), seekTable.begin(), seekTable.end());
  bytes.insert(bytes.begin() + streamInfoEnd, blocks.begin(), blocks.end());
  writeBytes(file, bytes);

  const int64_t before = bytesReadSoFar();
  const JoinedDecode split = decodeJoined(file, blockFrames);
  const int64_t read = bytesReadSoFar() - before;
  EXPECT_GT(split.stages.pieces, 10);
  EXPECT_EQ(split.info.frameCount, 132300);
  EXPECT_TRUE(bitIdentical(split.channels, decodeInOrder(clean).channels));
  EXPECT_LT(read, 3 * static_cast<int64_t>(std::filesystem::file_size(file)));
}

// A file the editor's decode does not split (here FLAC of three channels, whose opening searches
// the bytes after its audio) is read in order by the reader the decode opened: it reads no more
// than the decode in order does.
TEST(SplitDecoder, AFileNotSplitIsOpenedOnce) {
  if (bytesReadSoFar() < 0) GTEST_SKIP() << "/proc/self/io is not readable here";
  TempFolder folder;
  const auto [file, clean] = flacFollowedByOtherBytes(folder, 3);

  int64_t before = bytesReadSoFar();
  const AudioDecoder::Decoded inOrder = decodeInOrder(file);
  const int64_t readInOrder = bytesReadSoFar() - before;
  before = bytesReadSoFar();
  const JoinedDecode joined = decodeJoined(file, blockFrames);
  const int64_t read = bytesReadSoFar() - before;
  EXPECT_EQ(joined.stages.pieces, 0);
  EXPECT_EQ(joined.info, inOrder.info);
  EXPECT_TRUE(bitIdentical(joined.channels, inOrder.channels));
  EXPECT_LT(read, readInOrder + readInOrder / 4);
}


// A stream that starts in SILK (speech at a low rate) and goes on in CELT alone (music at a high
// one): a piece's decoder that started in the CELT part carries another SILK state than the decode
// from the start, one no later sample depends on, since libopus starts SILK afresh when a packet
// leaves CELT. The decode from the start meets it all the same, in one channel and in four (a
// stream each), and the samples are libopusfile's (or, for four channels of no stated kind, which
// libopusfile does not read, the decode in order's), bit for bit.
TEST(SplitDecoder, OpusPiecesMeetWhereOnlySilksStateDiffers) {
  TempFolder folder;
  // Six seconds of speech at a low rate, then music.
  std::vector<float> stereo = musicLike(100, 4);
  const std::vector<float> speech = speechLike(6, 5);
  for (size_t f = 0; f < speech.size(); ++f) stereo[2 * f] = stereo[2 * f + 1] = speech[f];
  std::vector<float> mono(stereo.size() / 2);
  for (size_t f = 0; f < mono.size(); ++f) mono[f] = 0.5f * (stereo[2 * f] + stereo[2 * f + 1]);
  // Four channels: the music's two, their sum, and it fainter.
  std::vector<float> four;
  for (size_t f = 0; f < mono.size(); ++f)
    for (const float sample : {stereo[2 * f], stereo[2 * f + 1], mono[f], 0.3f * mono[f]}) four.push_back(sample);
  const int64_t afterSpeech = std::ssize(speech);
  struct Case {
    std::string name;
    const std::vector<float>& samples;
    OpusSettings settings;
  };
  const std::vector<Case> cases{
      {"mono", mono, {.channels = 1, .bitrate = 12000, .bitrateFrom = std::pair{afterSpeech, 96000}}},
      {"four", four, {.channels = 4, .bitrate = 48000, .bitrateFrom = std::pair{afterSpeech, 384000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = folder / (c.name + ".opus");
    const OpusPackets made = writeOpus(file, c.samples, c.settings);
    EXPECT_GE(made.silk, 300);  // the speech's
    const JoinedDecode split = decodeJoined(file, 24000);
    EXPECT_EQ(split.stages.pieces, 3);
    // The first seam, where only the SILK state differs. The third piece begins once that seam
    // has met, which the decoder from the start may have passed by then, decoding it itself.
    EXPECT_GE(split.stages.seamsMet, 1);
    const auto reference =
        c.settings.channels > 2 ? decodeInOrder(file).channels : quar::testing::opusFileReading(file).channels;
    EXPECT_TRUE(bitIdentical(split.channels, reference));
  }
}

// Opus pieces whose seams never meet: what undecided pieces keep, and progress and cancellation
// while another thread carries the file's state.
namespace {

// Rooms out at once (asked for and neither finished nor dropped yet), the most there were, and
// all asked for.
struct RoomsOut {
  std::atomic<int64_t> now{0};
  std::atomic<int64_t> peak{0};
  std::atomic<int64_t> asked{0};
};

// Rooms from `rooms`, counted in `out` while they are out.
DecodeRoomHandler countedRooms(DecodeRoomHandler rooms, RoomsOut& out) {
  class Room final : public BlockRoom {
  public:
    Room(std::unique_ptr<BlockRoom> room, RoomsOut& out) : room_(std::move(room)), out_(out) {
      ++out_.asked;
      const int64_t now = ++out_.now;
      for (int64_t peak = out_.peak.load(); now > peak && !out_.peak.compare_exchange_weak(peak, now);) {
      }
    }
    ~Room() override {
      if (!finished_) --out_.now;
    }
    std::span<float* const> channels() override { return room_->channels(); }
    void finish(int64_t frames) override {
      room_->finish(frames);
      finished_ = true;
      --out_.now;
    }

  private:
    std::unique_ptr<BlockRoom> room_;
    RoomsOut& out_;
    bool finished_ = false;
  };
  return [rooms = std::move(rooms), &out](int channels, int64_t start, int64_t frames) -> std::unique_ptr<BlockRoom> {
    return std::make_unique<Room>(rooms(channels, start, frames), out);
  };
}

// `seconds` of a 200 Hz sine at half scale, mono at 48000 Hz.
std::vector<float> sine(double seconds) {
  std::vector<float> samples(static_cast<size_t>(seconds * 48000));
  for (size_t f = 0; f < samples.size(); ++f)
    samples[f] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 200 * static_cast<double>(f) / 48000));
  return samples;
}

} // namespace

// A steady tone in SILK's speech mode, in pieces of 4 s and of their own size, none of whose
// seams meet, nor the decoder begun a few seconds into the first piece: the pieces ahead of the
// decoder from the start keep at most a few pieces' blocks unfinished (not the whole file, as they
// would running ahead on every thread), and the samples are the decode in order's. The first seam
// failing, no more pieces are begun: one piece's decode (and the half piece its decoder goes on
// past its end) is all that is spent besides the decode in order.
TEST(SplitDecoder, OpusPiecesThatNeverMeetKeepFewBlocksUnfinished) {
  TempFolder folder;
  const auto file = silkTone(folder, 200);
  const AudioDecoder::Decoded inOrder = decodeInOrder(file);
  constexpr int64_t block = 4800;
  for (const int64_t piece : {int64_t{4 * 48000}, SplitDecoder::opusPieceFrames}) {
    SCOPED_TRACE(piece);
    const CoreAudioFileReader reader(file);
    const auto split = SplitDecoder::open(reader);
    ASSERT_TRUE(split);
    split->setOpusPieceFrames(piece);
    std::mutex mutex;
    std::map<int64_t, std::vector<std::vector<float>>> blocks;
    RoomsOut out;
    DecodeStages stages;
    split->decode({}, [](const AudioFileInfo&) {},
                  countedRooms(arrayRooms([&](std::vector<std::vector<float>>&& channels, int64_t start) {
                                 const std::lock_guard lock(mutex);
                                 EXPECT_TRUE(blocks.emplace(start, std::move(channels)).second) << "block at " << start;
                               }),
                               out),
                  block, &stages);
    EXPECT_EQ(stages.pieces, (inOrder.info.frameCount + piece - 1) / piece);
    EXPECT_GT(stages.pieces, 2);
    EXPECT_EQ(stages.seamsMet, 0);
    EXPECT_EQ(out.now, 0);
    // The pieces' worth kept, and the rooms the decoders write in: one piece more at most.
    EXPECT_LE(out.peak, (SplitDecoder::opusKeptPieces * parallelForWidth() + 1) * (piece / block));
    EXPECT_LE(out.asked, static_cast<int64_t>(blocks.size()) + 2 * (piece / block));
    std::vector<std::vector<float>> joined(1);
    for (const auto& [start, channels] : blocks)
      joined[0].insert(joined[0].end(), channels[0].begin(), channels[0].end());
    EXPECT_TRUE(bitIdentical(joined, inOrder.channels));
  }
}

// Speech, whose first seam meets, then a steady tone, whose seams never do: the second piece's
// decoder, on another thread, carries the file's state to the end while the calling thread has
// nothing left to decode. With a slow consumer, the calling thread still reports progress as the
// blocks are finished, never back, and a cancel there stops the decode within a few blocks and
// fails it as cancelled.
TEST(SplitDecoder, TheCallingThreadReportsAndCancelsWhileAnotherCarriesTheFilesState) {
  TempFolder folder;
  const auto file = folder / "speech-then-tone.opus";
  std::vector<float> samples = speechLike(8, 5);
  const std::vector<float> tone = sine(60);
  samples.insert(samples.end(), tone.begin(), tone.end());
  writeOpus(file, samples, {.channels = 1, .application = OPUS_APPLICATION_VOIP, .bitrate = 12000});
  const AudioDecoder::Decoded inOrder = decodeInOrder(file);
  constexpr int64_t block = 4800;
  const auto caller = std::this_thread::get_id();

  struct Report {
    double fraction;
    int64_t blocks;  // finished before it
  };
  // Decodes with `progress`, counting the blocks finished, those on the calling thread too; rooms
  // come slowly, more slowly on the other threads, so that the second piece's decoder is still in
  // its piece when the first one's meets it.
  std::atomic<int64_t> finished{0};
  int64_t onCaller = 0;
  const auto decode = [&](const std::function<bool(double, int64_t blocks)>& progress,
                          std::vector<std::vector<float>>& joined) {
    finished = 0;
    onCaller = 0;
    const CoreAudioFileReader reader(file);
    const auto split = SplitDecoder::open(reader);
    split->setOpusPieceFrames(4 * 48000);
    std::mutex mutex;
    std::map<int64_t, std::vector<float>> blocks;
    const DecodeRoomHandler arrays = arrayRooms([&](std::vector<std::vector<float>>&& channels, int64_t start) {
      const std::lock_guard lock(mutex);
      EXPECT_TRUE(blocks.emplace(start, std::move(channels[0])).second) << "block at " << start;
      onCaller += std::this_thread::get_id() == caller;
      ++finished;
    });
    try {
      split->decode([&](double fraction) { return progress(fraction, finished.load()); },
                    [](const AudioFileInfo&) {},
                    [&](int channels, int64_t start, int64_t frames) {
                      std::this_thread::sleep_for(std::chrono::milliseconds(std::this_thread::get_id() == caller ? 1 : 4));
                      return arrays(channels, start, frames);
                    },
                    block);
    } catch (...) {
      joined.clear();
      throw;
    }
    joined.assign(1, {});
    for (const auto& [start, channel] : blocks) joined[0].insert(joined[0].end(), channel.begin(), channel.end());
  };

  std::vector<Report> reports;
  std::vector<std::vector<float>> joined;
  decode(
      [&](double fraction, int64_t blocks) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        reports.push_back({fraction, blocks});
        return true;
      },
      joined);
  EXPECT_TRUE(bitIdentical(joined, inOrder.channels));
  const auto blocks = static_cast<int64_t>((inOrder.info.frameCount + block - 1) / block);
  if (parallelForWidth() > 1) {
    EXPECT_LT(onCaller, blocks / 2) << "the calling thread decoded most of the file itself";
  }
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front().fraction, 0.0);
  EXPECT_EQ(reports.back().fraction, 1.0);
  // Between two reports, threads each finish a block every 4 ms or so, and a line found to carry
  // the file's state finishes the blocks it kept at once (a piece's, 40): far fewer than a fifth of
  // the file.
  for (size_t i = 1; i < reports.size(); ++i) {
    EXPECT_GE(reports[i].fraction, reports[i - 1].fraction) << "report " << i;
    EXPECT_LE(reports[i].blocks - reports[i - 1].blocks, blocks / 5) << "report " << i;
  }

  // A cancel halfway: no report after it, and each thread finishes a block or two at most.
  int64_t blocksAtTheCancel = -1;
  int afterTheCancel = 0;
  const std::optional<QuarError> error = quar::testing::errorOf([&] {
    decode(
        [&](double fraction, int64_t blocks) {
          if (blocksAtTheCancel >= 0) ++afterTheCancel;
          if (fraction < 0.5 || blocksAtTheCancel >= 0) return true;
          blocksAtTheCancel = blocks;
          return false;
        },
        joined);
  });
  EXPECT_EQ(error, QuarError::cancelled());
  EXPECT_EQ(afterTheCancel, 0);
  ASSERT_GE(blocksAtTheCancel, 0);
  EXPECT_LE(finished - blocksAtTheCancel, 2 * parallelForWidth());
}

namespace {

// What SplitDecoder made of an Opus file, the blocks joined in frame order.
struct SplitOpus {
  AudioFileInfo info;
  DecodeStages stages;
  std::vector<std::vector<float>> channels;
};

// `file` decoded by SplitDecoder in pieces of `pieceFrames` and blocks of `blockFrames`, each block
// once, under the memory budget `budget` where given. `beforeRoom` (optional) learns of each room
// asked for, on the thread that asks, before it is given.
SplitOpus decodeOpusPieces(const std::filesystem::path& file, int64_t pieceFrames, int64_t blockFrames,
                           std::optional<int64_t> budget = std::nullopt,
                           const std::function<void(int64_t start)>& beforeRoom = {}) {
  const CoreAudioFileReader reader(file);
  const auto split = SplitDecoder::open(reader);
  if (!split) {
    ADD_FAILURE() << file << " is not decoded in pieces";
    return {};
  }
  split->setOpusPieceFrames(pieceFrames);
  if (budget) split->setMemoryBudget(*budget);
  std::mutex mutex;
  std::map<int64_t, std::vector<std::vector<float>>> blocks;
  const DecodeRoomHandler arrays = arrayRooms([&](std::vector<std::vector<float>>&& channels, int64_t start) {
    const std::lock_guard lock(mutex);
    EXPECT_TRUE(blocks.emplace(start, std::move(channels)).second) << "block at " << start << " twice";
  });
  SplitOpus decoded;
  decoded.info = split->decode(
      {}, [](const AudioFileInfo&) {},
      [&](int channels, int64_t start, int64_t frames) {
        if (beforeRoom) beforeRoom(start);
        return arrays(channels, start, frames);
      },
      blockFrames, &decoded.stages);
  decoded.channels.resize(static_cast<size_t>(decoded.info.channelCount));
  for (const auto& [start, block] : blocks)
    for (size_t c = 0; c < decoded.channels.size(); ++c)
      decoded.channels[c].insert(decoded.channels[c].end(), block[c].begin(), block[c].end());
  return decoded;
}

int64_t subnormalCount(const std::vector<std::vector<float>>& channels) {
  int64_t count = 0;
  for (const auto& channel : channels)
    count += std::count_if(channel.begin(), channel.end(),
                           [](float sample) { return std::fpclassify(sample) == FP_SUBNORMAL; });
  return count;
}

} // namespace

// Noise in bursts between digital silence under an output gain of -120 dB: the faint floor libopus
// decodes silence to comes out subnormal. Pieces keep those samples as the decode in order and
// libopusfile do, bit for bit, in pieces of a second and in the editor's decode.
TEST(SplitDecoder, OpusPiecesKeepSubnormalSamples) {
  TempFolder folder;
  const auto file = folder / "faint.opus";
  std::vector<float> samples(10 * 48000);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
  for (size_t f = 0; f < samples.size(); ++f)
    if (f % 96000 < 19200) samples[f] = noise(random);
  writeOpus(file, samples, {.channels = 1, .outputGain = -120 * 256});
  const AudioDecoder::Decoded inOrder = decodeInOrder(file);
  EXPECT_GT(subnormalCount(inOrder.channels), 100000);
  EXPECT_TRUE(bitIdentical(inOrder.channels, quar::testing::opusFileReading(file).channels));

  const SplitOpus split = decodeOpusPieces(file, 48000, 4800);
  EXPECT_EQ(split.stages.pieces, 10);
  EXPECT_TRUE(bitIdentical(split.channels, inOrder.channels));
  EXPECT_TRUE(bitIdentical(decodeJoined(file, 4800).channels, inOrder.channels));
}

// Half the memory budget holds less than a piece: the last piece's line keeps its whole piece and
// so rests at the end of the file, every checkpoint recorded. The line from the start, which never
// meets it (a steady tone in SILK), decodes that piece itself and ends: the decode ends too, with
// the decode in order's samples. The line from the start waits in its first block until the last
// piece's line has asked for its last block, so that it comes late.
TEST(SplitDecoder, OpusPiecesUnderASmallBudgetEndWithTheLineFromTheStart) {
  if (parallelForWidth() < 2) GTEST_SKIP() << "one thread decodes every piece in order";
  TempFolder folder;
  const auto file = silkTone(folder, 7.5);
  const AudioDecoder::Decoded inOrder = decodeInOrder(file);
  constexpr int64_t piece = 4 * 48000, block = 4800;
  const int64_t total = inOrder.info.frameCount;
  const int64_t lastBlock = (total - 1) / block * block;
  const int64_t lastPieceBytes = (total - piece) * static_cast<int64_t>(sizeof(float));

  const auto caller = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable lastAsked;
  bool asked = false;
  const SplitOpus split = decodeOpusPieces(file, piece, block, 2 * lastPieceBytes, [&](int64_t start) {
    std::unique_lock lock(mutex);
    if (std::this_thread::get_id() != caller) {
      asked = asked || start == lastBlock;
      lastAsked.notify_all();
    } else if (start == 0) {
      // At most 30 s, so that a decode that never asks for it still goes on.
      lastAsked.wait_for(lock, std::chrono::seconds(30), [&] { return asked; });
    }
  });
  EXPECT_TRUE(asked);
  EXPECT_EQ(split.stages.pieces, 2);
  EXPECT_EQ(split.stages.seamsMet, 0);
  EXPECT_TRUE(bitIdentical(split.channels, inOrder.channels));
}

// Plucked notes, whose decoders meet a few seconds after they begin, in ten pieces of 30 s: the
// decoder begun a few seconds into the first piece meets the decode from the start long before
// that piece ends, and lines then begin on every thread; each line that meets the next makes room
// for another. The last piece's line asks for its rooms while the decode from the start waits at
// the first piece's last block, and the samples are libopusfile's.
TEST(SplitDecoder, OpusPiecesBeginOnEveryThreadLongBeforeTheFirstSeam) {
  if (parallelForWidth() < 3) GTEST_SKIP() << "one line at most runs beside the line from the start";
  TempFolder folder;
  const auto file = folder / "plucks.opus";
  constexpr int64_t piece = 30 * 48000, block = 24000;
  writeOpus(file, plucks(295, 3), {.bitrate = 128000});

  const auto caller = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable lastAsked;
  bool asked = false;
  bool askedInTime = false;
  const SplitOpus split = decodeOpusPieces(file, piece, block, std::nullopt, [&](int64_t start) {
    std::unique_lock lock(mutex);
    if (std::this_thread::get_id() != caller) {
      asked = asked || start >= 9 * piece;
      lastAsked.notify_all();
    } else if (start == piece - block) {
      // At most 30 s, so that a decode that never asks for it still goes on.
      askedInTime = lastAsked.wait_for(lock, std::chrono::seconds(30), [&] { return asked; });
    }
  });
  EXPECT_TRUE(askedInTime) << "the last piece's line did not begin before the first seam";
  EXPECT_EQ(split.stages.pieces, 10);
  EXPECT_TRUE(bitIdentical(split.channels, quar::testing::opusFileReading(file).channels));
}
