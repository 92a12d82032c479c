// A FLAC file with frames lost or damaged, or with junk between its frames, is read by the
// native reader past the damage, each frame's audio at the place its number gives and a lost
// frame's place as silence, by the decode in order and by the editor's decode in blocks alike,
// with the damage notice at the first damaged place. A file whose frames are all whole and meet
// is read frame after frame as its bytes hold them, whatever the frames' numbers say, with at
// most the note that its length is misstated.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "io/AudioDecoder.h"
#include "io/IoTestSupport.h"

using namespace quar;
using quar::testing::bytesOf;
using quar::testing::TempFolder;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int64_t sourceFrames = 132300;  // 3 s of stereo at 44.1 kHz

uint8_t crc8(const uint8_t* bytes, size_t count) {
  uint8_t crc = 0;
  for (size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

// The frame CRC-16 of `count` bytes.
uint16_t crc16(const uint8_t* bytes, size_t count) {
  uint16_t crc = 0;
  for (size_t i = 0; i < count; ++i) {
    crc ^= static_cast<uint16_t>(bytes[i] << 8);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
  }
  return crc;
}

// Where each audio frame of a FLAC file of one block size begins, with fewer than 128 frames:
// a sync code, the frame's number in one byte and a header whose CRC-8 holds.
std::vector<size_t> frameOffsets(const Bytes& flac) {
  std::vector<size_t> offsets;
  for (size_t at = quar::testing::flacAudioOffset(flac); at + 16 <= flac.size(); ++at) {
    if (flac[at] != 0xFF || flac[at + 1] != 0xF8 || flac[at + 4] != offsets.size()) continue;
    // Block sizes and rates not in the code table follow the number.
    const int blockCode = flac[at + 2] >> 4, rateCode = flac[at + 2] & 0xF;
    const size_t length = 5 + (blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0) + (rateCode == 12 ? 1 : rateCode > 12 ? 2 : 0);
    if (crc8(&flac[at], length) == flac[at + length]) offsets.push_back(at);
  }
  return offsets;
}

Bytes range(const Bytes& bytes, size_t from, size_t to) {
  return {bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to)};
}

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes noise(size_t count, uint32_t seed) {
  Bytes bytes(count);
  for (auto& byte : bytes) byte = static_cast<uint8_t>((seed = seed * 1664525 + 1013904223) >> 24);
  return bytes;
}

// A frame of fewer than 128 frames' stream (its number one byte) numbered `number`, its CRCs
// made right.
Bytes renumbered(Bytes frame, uint8_t number) {
  frame[4] = number;
  const int blockCode = frame[2] >> 4, rateCode = frame[2] & 0xF;
  const size_t length = 5 + (blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0) + (rateCode == 12 ? 1 : rateCode > 12 ? 2 : 0);
  frame[length] = crc8(frame.data(), length);
  const uint16_t crc = crc16(frame.data(), frame.size() - 2);
  frame[frame.size() - 2] = static_cast<uint8_t>(crc >> 8);
  frame[frame.size() - 1] = static_cast<uint8_t>(crc);
  return frame;
}

// Writes `head`, then `junkBytes` bytes of junk, then `tail`: noise where the junk begins and
// ends, and a hole between (read as zeros, and no disk space taken).
void writeWithJunk(const std::filesystem::path& file, const Bytes& head, size_t junkBytes, const Bytes& tail) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const size_t edge = std::min<size_t>(64 << 10, junkBytes / 2);
  const auto put = [fd](const Bytes& bytes, size_t at) {
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)), static_cast<ssize_t>(bytes.size()));
  };
  put(head, 0);
  put(noise(edge, 7), head.size());
  put(noise(edge, 11), head.size() + junkBytes - edge);
  put(tail, head.size() + junkBytes);
  ::close(fd);
}

} // namespace

TEST(FlacDamage, EachFrameIsReadAtItsPlacePastTheDamageWithTheNotice) {
  TempFolder folder;
  const auto wav = folder / "source.wav";
  quar::testing::sox({"-r", "44100", "-c", "2", "-n", "-b", "16", wav.string(), "synth", "3", "pinknoise", "gain", "-3"});
  // sox writes frames of 4096 samples, ffmpeg of 4608. The editor's decode below reads pieces of
  // 4 × 4096 frames, so that frame 8 of sox's file begins a piece.
  const auto soxFile = folder / "sox.flac", ffmpegFile = folder / "ffmpeg.flac";
  quar::testing::sox({wav.string(), soxFile.string()});
  quar::testing::ffmpeg({"-i", wav.string(), "-c:a", "flac", ffmpegFile.string()});
  struct Source {
    Bytes bytes;
    std::vector<size_t> frames;  // offsets, and the end of the last frame
    int64_t blockSize;
  };
  const auto source = [](const std::filesystem::path& file, int64_t blockSize) {
    Source s{bytesOf(file), {}, blockSize};
    s.frames = frameOffsets(s.bytes);
    EXPECT_EQ(static_cast<int64_t>(s.frames.size()), (sourceFrames + blockSize - 1) / blockSize) << file;
    s.frames.push_back(s.bytes.size());
    return s;
  };
  const Source sox = source(soxFile, 4096), ffmpeg = source(ffmpegFile, 4608);
  // The bytes before frame `i`, and from frame `i` on.
  const auto before = [](const Source& s, size_t i) { return range(s.bytes, 0, s.frames[i]); };
  const auto from = [](const Source& s, size_t i) { return range(s.bytes, s.frames[i], s.bytes.size()); };

  struct Case {
    std::string name;
    Bytes bytes;
    // Frames read as silence where the file lost their audio: [first, first + count) of the source.
    int64_t silentFrom = 0, silentFrames = 0;
    // Where the notice places the first damage.
    int64_t firstDamage;
    // ffmpeg's frame count less ours, where ffmpeg's reading is known: it drops what was lost and
    // reads a repeated frame twice.
    std::optional<int64_t> ffmpegMore;
    // Whether the decode reads the file's bytes little more than once: no search goes through the
    // junk again and again.
    bool readOnce = false;
  };
  const auto flipped = [&](const Source& s, size_t i) {
    Bytes bytes = s.bytes;
    for (size_t at = s.frames[i] + 100; at < s.frames[i] + 140; ++at) bytes[at] ^= 0x55;
    return bytes;
  };
  std::vector<Case> cases{
      {"one-lost.flac", joined({before(ffmpeg, 10), from(ffmpeg, 11)}), 10 * 4608, 4608, 10 * 4608, -4608},
      {"five-lost.flac", joined({before(ffmpeg, 12), from(ffmpeg, 17)}), 12 * 4608, 5 * 4608, 12 * 4608,
       -5 * 4608},
      {"lost-at-a-piece.flac", joined({before(sox, 8), from(sox, 9)}), 8 * 4096, 4096, 8 * 4096, -4096},
      {"damaged-frame.flac", flipped(ffmpeg, 10), 10 * 4608, 4608, 10 * 4608, std::nullopt},
      {"little-junk-at-a-piece.flac", joined({before(sox, 8), noise(3000, 3), from(sox, 8)}), 0, 0, 8 * 4096, 0},
  };

  std::vector<std::filesystem::path> files{wav};
  for (const Case& c : cases) {
    files.push_back(folder / c.name);
    quar::testing::writeBytes(files.back(), c.bytes);
  }
  // Random junk, which holds false frame headers, where the editor's first piece reads its first
  // frames: 3 MiB outlasts the bytes that piece may read, and 32 MiB is much more than the pieces
  // read before they give up on it.
  for (const size_t mib : {3, 32}) {
    cases.push_back({"random-junk-" + std::to_string(mib) + "mib.flac",
                     joined({before(ffmpeg, 2), noise(mib << 20, 5), from(ffmpeg, 2)}), 0, 0, 2 * 4608, 0, mib > 3});
    files.push_back(folder / cases.back().name);
    quar::testing::writeBytes(files.back(), cases.back().bytes);
  }
  // 50 MB of junk, most of it a hole in the file.
  cases.push_back({"much-junk.flac", {}, 0, 0, 10 * 4608, 0, true});
  files.push_back(folder / cases.back().name);
  writeWithJunk(files.back(), before(ffmpeg, 10), 50 << 20, from(ffmpeg, 10));

  const std::vector<std::vector<float>> ffmpegReads = quar::testing::ffmpegSamples(files);
  const std::vector<float>& original = ffmpegReads.front();
  ASSERT_EQ(static_cast<int64_t>(original.size()), sourceFrames * 2);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::vector<float> expected = original;
    std::fill_n(expected.begin() + c.silentFrom * 2, c.silentFrames * 2, 0.0f);
    DecodeDamage damage;
    damage.declaredFrames = sourceFrames;
    damage.firstDamageFrame = c.firstDamage;
    for (const auto& [path, decode] : {std::pair{"in order", &quar::testing::interleavedInOrder},
                                       std::pair{"in blocks", +[](const std::filesystem::path& file) {
                                                   return quar::testing::interleavedInBlocks(file, 4096);
                                                 }}}) {
      SCOPED_TRACE(path);
      quar::testing::InterleavedDecode decoded;
      try {
        const int64_t before = quar::testing::bytesReadSoFar();
        decoded = decode(files[i + 1]);
        if (c.readOnce && before >= 0) {
          EXPECT_LT(quar::testing::bytesReadSoFar() - before, 2 * static_cast<int64_t>(std::filesystem::file_size(files[i + 1])));
        }
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
        continue;
      }
      EXPECT_EQ(decoded.info.decoderName, "Native");
      EXPECT_EQ(decoded.info.frameCount, sourceFrames);
      EXPECT_TRUE(decoded.interleaved == expected) << "the samples differ";
      EXPECT_EQ(decoded.info.damage, damage);
      if (c.ffmpegMore) {
        EXPECT_EQ(static_cast<int64_t>(ffmpegReads[i + 1].size()) / 2 - decoded.info.frameCount, *c.ffmpegMore);
      }
    }
  }
}

TEST(FlacDamage, WholeFramesAreReadInTheOrderOfTheBytesWhateverTheirNumbers) {
  TempFolder folder;
  const auto wav = folder / "source.wav";
  // Noise fading in, so that frames grow: a seek, which guesses where a frame lies by its share of
  // the bytes, comes upon the later of two copies of a frame.
  quar::testing::sox({"-r", "44100", "-c", "2", "-n", "-b", "16", wav.string(), "synth", "3", "pinknoise", "gain", "-3",
                      "fade", "t", "2"});
  // sox writes frames of 4096 samples: 33 of them. The editor's decode below reads pieces of
  // 4 × 4096 frames, so that frame 8 begins a piece.
  constexpr int64_t blockSize = 4096;
  const auto flacFile = folder / "source.flac";
  quar::testing::sox({wav.string(), flacFile.string()});
  const Bytes flac = bytesOf(flacFile);
  std::vector<size_t> offsets = frameOffsets(flac);
  ASSERT_EQ(std::ssize(offsets), (sourceFrames + blockSize - 1) / blockSize);
  offsets.push_back(flac.size());
  const auto frame = [&](size_t i) { return range(flac, offsets[i], offsets[i + 1]); };
  // The bytes of frames [first, last).
  const auto frames = [&](size_t first, size_t last) { return range(flac, offsets[first], offsets[last]); };
  const Bytes head = range(flac, 0, offsets[0]);
  const size_t count = offsets.size() - 1;
  Bytes allNumbered0 = head;
  for (size_t i = 0; i < count; ++i) {
    const Bytes renumberedFrame = renumbered(frame(i), 0);
    allNumbered0.insert(allNumbered0.end(), renumberedFrame.begin(), renumberedFrame.end());
  }

  // Each piece of the editor's decode begins with a frame that comes twice, and the last frame,
  // which begins the last piece, comes twice too.
  Bytes firstOfEachPieceRepeated = head;
  std::vector<size_t> firstOfEachPieceOrder;
  for (size_t i = 0; i < count; ++i) {
    const Bytes once = frame(i);
    for (int copies = i > 0 && i % 4 == 0 ? 2 : 1; copies > 0; --copies) {
      firstOfEachPieceRepeated.insert(firstOfEachPieceRepeated.end(), once.begin(), once.end());
      firstOfEachPieceOrder.push_back(i);
    }
  }

  // A last metadata block of padding holding frames 5 to 14, which are no audio.
  Bytes paddedHead = head;
  for (size_t at = 4, last = 0; !last;) {
    last = paddedHead[at] & 0x80;
    paddedHead[at] &= 0x7F;
    at += 4 + (size_t{paddedHead[at + 1]} << 16 | size_t{paddedHead[at + 2]} << 8 | paddedHead[at + 3]);
  }
  const Bytes padding = frames(5, 15);
  for (const int shift : {-1, 16, 8, 0})
    paddedHead.push_back(shift < 0 ? uint8_t{0x81} : static_cast<uint8_t>(padding.size() >> shift));
  paddedHead.insert(paddedHead.end(), padding.begin(), padding.end());

  // Frames whole and meeting: read as the bytes hold them, the misstated total noted calmly.
  DecodeDamage misstated;
  misstated.declaredFrames = sourceFrames;
  misstated.audioIntact = true;
  // After bytes that hold no frame, a stray or repeated frame is left out, with the notice.
  const auto lostFrom = [](int64_t frame) {
    DecodeDamage damage;
    damage.declaredFrames = sourceFrames;
    damage.firstDamageFrame = frame;
    return damage;
  };
  struct Case {
    std::string name;
    Bytes bytes;
    // The source's frames the reading holds, in order.
    std::vector<size_t> order;
    std::optional<DecodeDamage> damage;
  };
  // Frames [first, last) of the source, in order.
  const auto run = [](size_t first, size_t last) {
    std::vector<size_t> order(last - first);
    std::iota(order.begin(), order.end(), first);
    return order;
  };
  const auto concat = [](std::initializer_list<std::vector<size_t>> parts) {
    std::vector<size_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  const std::vector<Case> cases{
      {"stray-late-frame-first.flac", joined({head, frame(23), frames(0, count)}), concat({{23}, run(0, count)}),
       misstated},
      {"two-strays-first.flac", joined({head, frame(23), frame(24), frames(0, count)}),
       concat({{23, 24}, run(0, count)}), misstated},
      {"stray-before-a-piece.flac", joined({head, frames(0, 8), frame(28), frames(8, count)}),
       concat({run(0, 8), {28}, run(8, count)}), misstated},
      {"stray-within-a-piece.flac", joined({head, frames(0, 10), frame(28), frames(10, count)}),
       concat({run(0, 10), {28}, run(10, count)}), misstated},
      {"repeated.flac", joined({head, frames(0, 11), frame(10), frames(11, count)}),
       concat({run(0, 11), {10}, run(11, count)}), misstated},
      {"repeated-at-a-piece.flac", joined({head, frames(0, 8), frame(7), frames(8, count)}),
       concat({run(0, 8), {7}, run(8, count)}), misstated},
      {"repeated-first-of-a-piece.flac", joined({head, frames(0, 9), frame(8), frames(9, count)}),
       concat({run(0, 9), {8}, run(9, count)}), misstated},
      {"first-of-each-piece-repeated.flac", firstOfEachPieceRepeated, firstOfEachPieceOrder, misstated},
      {"frames-in-padding.flac", joined({paddedHead, frames(0, count)}), run(0, count), std::nullopt},
      {"all-numbered-0.flac", allNumbered0, run(0, count), std::nullopt},
      // A stream of the same rate, channels and bits joined on: read on into it.
      {"joined-to-itself.flac", joined({flac, flac}), concat({run(0, count), run(0, count)}), misstated},
      {"stray-after-junk.flac", joined({head, frames(0, 10), Bytes(3000, 0), frame(28), frames(10, count)}),
       run(0, count), lostFrom(10 * blockSize)},
      {"run-repeated-after-junk.flac", joined({head, frames(0, 3), Bytes(3000, 0), frames(0, count)}), run(0, count),
       lostFrom(3 * blockSize)},
      {"repeated-after-junk.flac", joined({head, frames(0, 11), Bytes(3000, 0), frame(10), frames(11, count)}),
       run(0, count), lostFrom(11 * blockSize)},
  };

  std::vector<std::filesystem::path> files;
  for (const Case& c : cases) {
    files.push_back(folder / c.name);
    quar::testing::writeBytes(files.back(), c.bytes);
  }
  const std::vector<float> source = quar::testing::ffmpegSamples(wav);
  ASSERT_EQ(std::ssize(source), sourceFrames * 2);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::vector<float> expected;
    for (const size_t f : c.order) {
      const auto from = static_cast<int64_t>(f) * blockSize, to = std::min(from + blockSize, sourceFrames);
      expected.insert(expected.end(), source.begin() + from * 2, source.begin() + to * 2);
    }
    for (const auto& [path, decode] : {std::pair{"in order", &quar::testing::interleavedInOrder},
                                       std::pair{"in blocks", +[](const std::filesystem::path& file) {
                                                   return quar::testing::interleavedInBlocks(file, blockSize);
                                                 }}}) {
      SCOPED_TRACE(path);
      quar::testing::InterleavedDecode decoded;
      try {
        decoded = decode(files[i]);
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
        continue;
      }
      EXPECT_EQ(decoded.info.decoderName, "Native");
      EXPECT_EQ(decoded.info.frameCount * 2, std::ssize(expected));
      EXPECT_TRUE(decoded.interleaved == expected) << "the samples differ";
      EXPECT_EQ(decoded.info.damage, c.damage);
    }
  }
}
