// MP4 files whose sample table or packets are damaged are read as far as they hold audio and
// carry the damage notice. A timing entry out of all proportion (which the demuxer clamps to one
// frame, or which pushes every later packet outside the edit list) misstates only the length: the
// audio is read whole. Packets the decoder refuses are damage from their time on: each becomes
// silence of its length so that the rest keeps its place, also when the decoder made a frame of
// part of it or the damage left it in another channel layout.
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
using testing::interleaved;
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

uint32_t bigEndian32(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
         static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

// Where each packet lies in a file of one track, whose packets follow one another from its first
// chunk on (as ffmpeg writes them).
struct Packet {
  size_t offset;
  size_t size;
};
std::vector<Packet> packetsOf(const std::vector<uint8_t>& bytes) {
  const size_t sizes = boxAt(bytes, "stsz");  // version and flags, one size for all, count, sizes
  EXPECT_EQ(bigEndian32(bytes, sizes + 8), 0u);
  const size_t count = bigEndian32(bytes, sizes + 12);
  size_t offset = bigEndian32(bytes, boxAt(bytes, "stco") + 12);  // after version, flags, count
  std::vector<Packet> packets;
  for (size_t i = 0; i < count; ++i) {
    const size_t size = bigEndian32(bytes, sizes + 16 + 4 * i);
    packets.push_back({offset, size});
    offset += size;
  }
  EXPECT_LE(offset, bytes.size());
  return packets;
}

// Bytes an AAC decoder refuses: each starts an LFE element with a tag a stereo stream has not.
constexpr uint8_t refusedAAC = 0x7C;

// The middle packet overwritten with `lead`, then the file's smallest packet, then `fill`.
std::vector<uint8_t> withMiddlePacket(std::vector<uint8_t> bytes, const std::vector<uint8_t>& lead, uint8_t fill) {
  const auto packets = packetsOf(bytes);
  const Packet middle = packets[packets.size() / 2];
  const Packet smallest = *std::min_element(packets.begin(), packets.end(),
                                            [](const Packet& a, const Packet& b) { return a.size < b.size; });
  EXPECT_LE(lead.size() + smallest.size, middle.size);
  std::vector<uint8_t> replacement = lead;
  replacement.insert(replacement.end(), bytes.begin() + static_cast<ptrdiff_t>(smallest.offset),
                     bytes.begin() + static_cast<ptrdiff_t>(smallest.offset + smallest.size));
  replacement.resize(middle.size, fill);
  std::copy(replacement.begin(), replacement.end(), bytes.begin() + static_cast<ptrdiff_t>(middle.offset));
  return bytes;
}

// A packet the decoder makes a whole frame of and then refuses the rest of.
std::vector<uint8_t> withFrameAndRefusedBytes(std::vector<uint8_t> bytes) {
  return withMiddlePacket(std::move(bytes), {}, refusedAAC);
}

// A packet that opens with a program configuration of two channel pairs (tags 0 and 1, AAC LC,
// 44.1 kHz, no comment), after which the decoder makes four channels of stereo packets.
std::vector<uint8_t> withFourChannelConfiguration(std::vector<uint8_t> bytes) {
  return withMiddlePacket(std::move(bytes), {0xA0, 0xA1, 0x00, 0x00, 0x04, 0x22, 0x00}, 0);
}

// The last `count` packets refused whole.
std::vector<uint8_t> withLastPacketsRefused(std::vector<uint8_t> bytes, size_t count) {
  const auto packets = packetsOf(bytes);
  for (size_t i = packets.size() - count; i < packets.size(); ++i)
    std::fill_n(bytes.begin() + static_cast<ptrdiff_t>(packets[i].offset), packets[i].size, refusedAAC);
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

TEST(DamagedMP4, ReadsAsFarAsTheFileHoldsAudioWithTheDamageNotice) {
  TempFolder folder;
  const auto source = folder / "source.wav";
  // Repeatable: sox seeds its dither at random otherwise.
  testing::sox({"-R", "-n", "-r", "44100", "-c", "2", "-b", "16", source.string(), "synth", "3", "sine", "440", "sine",
                "660", "gain", "-6"});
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
    // From this frame on, to `sameUntil`, the samples are the intact file's, within `tolerance`
    // (the AAC decoder's state after lost packets differs a little).
    int64_t sameFrom;
    float tolerance;
    int64_t sameUntil = frames;
  };
  // Audio is lost where the samples first differ from the intact file's: none for a table that
  // only misstates the length.
  const auto firstDifference = [&](const std::vector<float>& samples, const std::vector<float>& reference) {
    std::optional<int64_t> frame;
    for (size_t i = 0; i < samples.size() && !frame; ++i)
      if (samples[i] != reference[i]) frame = static_cast<int64_t>(i / 2);
    return frame;
  };
  const Case cases[] = {
      {"ALAC, a delta the demuxer clamps to one frame", alac, references[0], withFirstDelta(bytesOf(alac), 0xFFFFFFFF), 0, 0},
      {"AAC, a delta the demuxer clamps to one frame", aac, references[1], withFirstDelta(bytesOf(aac), 0xFFFFFFFF), 0, 0},
      {"ALAC, a delta past the edit list", alac, references[0], withFirstDelta(bytesOf(alac), 0x7FFFFFFF), 0, 0},
      {"AAC, a delta past the edit list", aac, references[1], withFirstDelta(bytesOf(aac), 0x7FFFFFFF), 0, 0},
      {"ALAC, a moderate delta", alac, references[0], withFirstDelta(bytesOf(alac), 0x10000), 0, 0},
      {"AAC, packets the decoder refuses", aac, references[1], withGarbledPackets(bytesOf(aac)), frames * 3 / 4, 1e-3f},
      {"AAC, a packet the decoder makes a frame of and then refuses", aac, references[1],
       withFrameAndRefusedBytes(bytesOf(aac)), frames * 3 / 4, 1e-3f},
      {"AAC, a packet that turns the decoder to four channels", aac, references[1],
       withFourChannelConfiguration(bytesOf(aac)), frames * 3 / 4, 1e-3f},
      // The intact file's samples up to the refused packets (two of 1024 frames and the last).
      {"AAC, the last packets refused", aac, references[1], withLastPacketsRefused(bytesOf(aac), 3), frames * 3 / 4,
       1e-3f, frames - 4 * 1024},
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
    const std::vector<float> samples = interleaved(decoded.channels);
    ASSERT_EQ(samples.size(), static_cast<size_t>(2 * frames));
    // Lost packets make whole frames of silence or of other audio: the first differs from its start.
    const std::optional<int64_t> lostFrom = firstDifference(samples, c.reference);
    EXPECT_EQ(decoded.info.damage->audioIntact, !lostFrom);
    EXPECT_EQ(decoded.info.damage->firstDamageFrame, lostFrom);
    float largest = 0;
    for (size_t i = static_cast<size_t>(2 * c.sameFrom); i < static_cast<size_t>(2 * c.sameUntil); ++i)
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
