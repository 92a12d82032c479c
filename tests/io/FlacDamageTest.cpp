// A FLAC file is read by the native reader as its own evidence says, by the decode in order and by
// the editor's decode in blocks alike: frames lost or damaged keep their place as silence, with the
// damage notice at the first damaged place. That silence never takes the stream past STREAMINFO's
// total, or past libFLAC's 5 s or 50 frames for a gap where it states none. Junk between frames
// whose numbers run on across it brings only the note that the file holds other data. Whole
// frames that meet are read as the bytes hold them from the first frame on, whatever their
// numbers say, unless a jump in them shows frames taken out that STREAMINFO's MD5 and total do not
// rule out. Files joined end to end are read on across.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <FLAC/stream_decoder.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "base/QuarError.h"
#include "io/AudioDecoder.h"
#include "io/IoTestSupport.h"

using namespace quar;
using quar::testing::bytesOf;
using quar::testing::TempFolder;
using quar::testing::withFlacTotal;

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

// The length of the frame header at `frame`, its CRC-8 not counted, and where its number begins
// and ends: the number is coded as UTF-8 is.
struct HeaderLayout {
  size_t numberEnd;
  size_t length;
};
HeaderLayout headerLayout(const uint8_t* frame) {
  const uint8_t lead = frame[4];
  const size_t more =
      lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF8 ? 3 : lead < 0xFC ? 4 : lead < 0xFE ? 5 : 6;
  const int blockCode = frame[2] >> 4, rateCode = frame[2] & 0xF;
  const size_t numberEnd = 5 + more;
  return {numberEnd,
          numberEnd + (blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0) + (rateCode == 12 ? 1 : rateCode > 12 ? 2 : 0)};
}

// A frame of a stream of one block size numbered `number` (below 2^31), its CRCs made right.
Bytes renumbered(const Bytes& frame, uint32_t number) {
  const HeaderLayout layout = headerLayout(frame.data());
  Bytes coded;
  if (number < 0x80) {
    coded.push_back(static_cast<uint8_t>(number));
  } else {
    size_t more = 1;
    while (more < 5 && number >= uint32_t{1} << (5 * more + 6)) ++more;
    for (size_t i = 0; i < more; ++i)
      coded.insert(coded.begin(), static_cast<uint8_t>(0x80 | ((number >> (6 * i)) & 0x3F)));
    coded.insert(coded.begin(), static_cast<uint8_t>((0xFF << (7 - more)) | (number >> (6 * more))));
  }
  Bytes out(frame.begin(), frame.begin() + 4);
  out.insert(out.end(), coded.begin(), coded.end());
  out.insert(out.end(), frame.begin() + static_cast<std::ptrdiff_t>(layout.numberEnd),
             frame.begin() + static_cast<std::ptrdiff_t>(layout.length));
  out.push_back(crc8(out.data(), out.size()));
  out.insert(out.end(), frame.begin() + static_cast<std::ptrdiff_t>(layout.length + 1), frame.end() - 2);
  const uint16_t crc = crc16(out.data(), out.size());
  out.push_back(static_cast<uint8_t>(crc >> 8));
  out.push_back(static_cast<uint8_t>(crc));
  return out;
}

// The audio frames of a FLAC file, whatever their numbers: each begins with a header whose CRC-8
// holds and runs, its CRC-16 intact, up to the next such header or the end of the file.
std::vector<Bytes> framesOf(const Bytes& flac) {
  std::vector<size_t> headers;
  for (size_t at = quar::testing::flacAudioOffset(flac); at + 16 <= flac.size(); ++at)
    if (flac[at] == 0xFF && (flac[at + 1] & 0xFE) == 0xF8) {
      const size_t length = headerLayout(&flac[at]).length;
      if (crc8(&flac[at], length) == flac[at + length]) headers.push_back(at);
    }
  headers.push_back(flac.size());
  std::vector<Bytes> frames;
  for (size_t i = 0, at = headers.front(); at < flac.size();) {
    while (i + 1 < headers.size() && (headers[i] <= at || crc16(&flac[at], headers[i] - at) != 0)) ++i;
    frames.push_back(range(flac, at, headers[i]));
    at = headers[i];
  }
  return frames;
}

// A FLAC file's bytes with STREAMINFO's MD5 all `byte`: 0 unsets it, as an encoder writing to a
// pipe leaves it; another is the MD5 of no reading.
Bytes withMd5Of(Bytes flac, uint8_t byte) {
  std::fill_n(flac.begin() + 8 + 18, 16, byte);
  return flac;
}

Bytes withoutMd5(Bytes flac) { return withMd5Of(std::move(flac), 0); }

// Tags that may lie between two files joined end to end: an ID3v1 tag, an ID3v2 tag with a title,
// an APEv2 tag with a header and a title.
Bytes id3v1Tag() {
  Bytes tag(128, 0);
  std::memcpy(tag.data(), "TAGjoined", 9);
  return tag;
}

// An ID3v2 tag of `padding` bytes besides its title (as a cover picture's would take).
Bytes id3v2Tag(size_t padding) {
  const std::string title = "joined";
  Bytes body{'T', 'I', 'T', '2', 0, 0, 0, static_cast<uint8_t>(title.size() + 1), 0, 0, 0};
  body.insert(body.end(), title.begin(), title.end());
  body.resize(body.size() + padding);
  Bytes tag{'I', 'D', '3', 4, 0, 0};
  for (const int shift : {21, 14, 7, 0}) tag.push_back(static_cast<uint8_t>((body.size() >> shift) & 0x7F));
  tag.insert(tag.end(), body.begin(), body.end());
  return tag;
}

Bytes apeTag() {
  const std::string key = "Title", value = "joined";
  Bytes item{static_cast<uint8_t>(value.size()), 0, 0, 0, 0, 0, 0, 0};
  item.insert(item.end(), key.begin(), key.end());
  item.push_back(0);
  item.insert(item.end(), value.begin(), value.end());
  // "APETAGEX", version 2000, the size of the items and footer, one item, flags (a header is
  // present; this is it, or the footer), 8 bytes reserved.
  const auto headerOrFooter = [&](bool header) {
    const size_t size = item.size() + 32;
    Bytes bytes{'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 0x07, 0, 0, static_cast<uint8_t>(size), 0, 0, 0,
                1,   0,   0,   0,   0,   0,   0,   static_cast<uint8_t>(header ? 0xA0 : 0x80)};
    bytes.resize(32);
    return bytes;
  };
  return joined({headerOrFooter(true), item, headerOrFooter(false)});
}

// libFLAC's reading of a file: each frame's samples, interleaved, as floats the way the reader
// scales them.
std::vector<std::vector<float>> libflacFrames(const std::filesystem::path& file) {
  std::vector<std::vector<float>> frames;
  const auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[],
                        void* data) {
    auto& into = *static_cast<std::vector<std::vector<float>>*>(data);
    const float scale = std::ldexp(1.0f, 1 - static_cast<int>(frame->header.bits_per_sample));
    std::vector<float>& samples = into.emplace_back();
    for (uint32_t f = 0; f < frame->header.blocksize; ++f)
      for (uint32_t c = 0; c < frame->header.channels; ++c) samples.push_back(static_cast<float>(buffer[c][f]) * scale);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  };
  const auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void*) {
    ADD_FAILURE() << "libFLAC: " << FLAC__StreamDecoderErrorStatusString[status];
  };
  FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
  EXPECT_EQ(FLAC__stream_decoder_init_file(decoder, file.c_str(), write, nullptr, error, &frames),
            FLAC__STREAM_DECODER_INIT_STATUS_OK);
  EXPECT_TRUE(FLAC__stream_decoder_process_until_end_of_stream(decoder));
  FLAC__stream_decoder_delete(decoder);
  return frames;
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

// The source's frames read whole, its total misstated: the calm note.
DecodeDamage misstatedLength() {
  DecodeDamage damage;
  damage.declaredFrames = sourceFrames;
  damage.audioIntact = true;
  return damage;
}

// Audio lost from `frame` on: the damage notice.
DecodeDamage lostFrom(int64_t frame) {
  DecodeDamage damage;
  damage.declaredFrames = sourceFrames;
  damage.firstDamageFrame = frame;
  return damage;
}

// A native reading that delivered `expected` (interleaved stereo) with the notice `damage`.
void expectReading(const quar::testing::InterleavedDecode& decoded, const std::vector<float>& expected,
                   const std::optional<DecodeDamage>& damage) {
  EXPECT_EQ(decoded.info.decoderName, "Native");
  EXPECT_EQ(decoded.info.frameCount * 2, std::ssize(expected));
  EXPECT_TRUE(decoded.interleaved == expected) << "the samples differ";
  EXPECT_EQ(decoded.info.damage, damage);
}

// Frames [first, last) of a source, in order: a reading's expected frames are joined from these.
std::vector<size_t> run(size_t first, size_t last) {
  std::vector<size_t> order(last - first);
  std::iota(order.begin(), order.end(), first);
  return order;
}

// `seconds` of stereo pink noise at 44100 Hz, 16-bit, as source.wav in `folder`.
std::filesystem::path pinkNoise(const TempFolder& folder, const std::string& seconds) {
  const auto wav = folder / "source.wav";
  quar::testing::sox({"-r", "44100", "-c", "2", "-n", "-b", "16", wav.string(), "synth", seconds, "pinknoise", "gain", "-3"});
  return wav;
}

// A file of a source's frames, the source's frames its reading holds in order and the notice.
struct OrderCase {
  std::string name;
  Bytes bytes;
  std::vector<size_t> order;
  std::optional<DecodeDamage> damage;
};

std::vector<size_t> concat(std::initializer_list<std::vector<size_t>> parts) {
  std::vector<size_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

} // namespace

TEST(FlacDamage, EachFrameIsReadAtItsPlacePastTheDamageWithTheNotice) {
  TempFolder folder;
  const auto wav = pinkNoise(folder, "3");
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
    // Where the notice places the first damage; none where nothing was lost (junk between frames
    // whose numbers run on across it), which brings the note that the file holds other data.
    std::optional<int64_t> firstDamage;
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
      {"little-junk-at-a-piece.flac", joined({before(sox, 8), noise(3000, 3), from(sox, 8)}), 0, 0, std::nullopt, 0},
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
                     joined({before(ffmpeg, 2), noise(mib << 20, 5), from(ffmpeg, 2)}), 0, 0, std::nullopt, 0,
                     mib > 3});
    files.push_back(folder / cases.back().name);
    quar::testing::writeBytes(files.back(), cases.back().bytes);
  }
  // 50 MB of junk, most of it a hole in the file.
  cases.push_back({"much-junk.flac", {}, 0, 0, std::nullopt, 0, true});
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
    damage.audioIntact = damage.bytesAfterAudio = !c.firstDamage;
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
  const DecodeDamage misstated = misstatedLength();
  // After bytes that hold no frame, a stray or repeated frame is left out, with the notice.
  using Case = OrderCase;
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
      expectReading(decoded, expected, c.damage);
    }
  }
}

TEST(FlacDamage, EachFrameGoesWhereTheFilesOwnEvidencePutsIt) {
  TempFolder folder;
  const auto wav = pinkNoise(folder, "3");
  // sox writes 33 frames of 4096 samples. The editor's decode below reads pieces of 4 × 4096 frames.
  constexpr int64_t blockSize = 4096;
  const auto flacFile = folder / "source.flac", cutFile = folder / "cut.flac", flac24File = folder / "source24.flac";
  quar::testing::sox({wav.string(), flacFile.string()});
  quar::testing::sox({wav.string(), "-b", "24", flac24File.string()});
  const auto monoFile = folder / "mono.flac";
  quar::testing::sox({wav.string(), monoFile.string(), "remix", "1"});
  // A lossless trim: the frames from about 1.5 s on as they were, numbers included, under the
  // STREAMINFO of the whole.
  quar::testing::ffmpeg({"-ss", "1.5", "-i", flacFile.string(), "-c:a", "copy", cutFile.string()});
  const Bytes flac = bytesOf(flacFile), cut = bytesOf(cutFile);
  const std::vector<Bytes> frames = framesOf(flac), cutFrames = framesOf(cut);
  // libFLAC's reading of the frames, which the cases below hold in other orders and numbers, then
  // that of the same audio encoded at 24 bits.
  std::vector<std::vector<float>> samples = libflacFrames(flacFile);
  ASSERT_EQ(frames.size(), 33u);
  ASSERT_EQ(samples.size(), frames.size());
  const Bytes flac24 = bytesOf(flac24File);
  const std::vector<Bytes> frames24 = framesOf(flac24), monoFrames = framesOf(bytesOf(monoFile));
  const std::vector<std::vector<float>> samples24 = libflacFrames(flac24File);
  samples.insert(samples.end(), samples24.begin(), samples24.end());
  const size_t count = frames.size(), cutAt = count - cutFrames.size();
  ASSERT_GT(cutAt, 8u);
  ASSERT_TRUE(std::equal(cutFrames.begin(), cutFrames.end(), frames.begin() + static_cast<std::ptrdiff_t>(cutAt)));
  const auto cutSamples = libflacFrames(cutFile);
  ASSERT_TRUE(std::equal(cutSamples.begin(), cutSamples.end(), samples.begin() + static_cast<std::ptrdiff_t>(cutAt),
                         samples.begin() + static_cast<std::ptrdiff_t>(count)));
  const Bytes head = range(flac, 0, quar::testing::flacAudioOffset(flac));

  // The source's frames [first, last), numbered by `number` of their index.
  const auto numbered = [&](size_t first, size_t last, const std::function<uint32_t(size_t)>& number) {
    Bytes bytes;
    for (size_t i = first; i < last; ++i) {
      const Bytes frame = renumbered(frames[i], number(i));
      bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
  };
  const auto fromThousand = [](size_t i) { return static_cast<uint32_t>(1000 + i); };
  const auto asTheyAre = [&](size_t first, size_t last) {
    return numbered(first, last, [](size_t i) { return static_cast<uint32_t>(i); });
  };
  // Frames numbered as they are, one after another in `order`.
  const auto inOrderOf = [&](const std::vector<size_t>& order) {
    Bytes bytes;
    for (const size_t i : order) bytes.insert(bytes.end(), frames[i].begin(), frames[i].end());
    return bytes;
  };
  // Numbers that skip one after frame 15.
  const auto skipOne = [](size_t i) { return static_cast<uint32_t>(i < 16 ? i : i + 1); };
  std::mt19937 random(91);
  std::vector<uint32_t> randomNumbers(count);
  for (auto& number : randomNumbers) number = random() >> 1;
  // Where frame `i` of the cut begins; the cut with that frame damaged (its CRC fails), and
  // without it.
  const auto cutFrameAt = [&](size_t i) {
    size_t at = quar::testing::flacAudioOffset(cut);
    for (size_t f = 0; f < i; ++f) at += cutFrames[f].size();
    return at;
  };
  const auto cutDamagedAt = [&](size_t i) {
    Bytes bytes = cut;
    for (size_t k = cutFrameAt(i) + 100; k < cutFrameAt(i) + 140; ++k) bytes[k] ^= 0x55;
    return bytes;
  };
  const auto cutWithout = [&](size_t i) {
    return joined({range(cut, 0, cutFrameAt(i)), range(cut, cutFrameAt(i + 1), cut.size())});
  };

  // The frames a reading holds, by index into `samples`, or silentFor(i): frame i's time as silence.
  constexpr size_t silentBase = SIZE_MAX / 2;
  const auto silentFor = [](size_t i) { return silentBase + i; };
  const DecodeDamage misstated = misstatedLength();
  DecodeDamage otherData = misstated;
  otherData.bytesAfterAudio = true;
  // The total counting numbers that skip one: a frame more than the frames hold.
  DecodeDamage countsTheSkip = misstated;
  countsTheSkip.declaredFrames = sourceFrames + blockSize;
  DecodeDamage lostWhereTheSkipIs = lostFrom(16 * blockSize);
  lostWhereTheSkipIs.declaredFrames = sourceFrames + blockSize;
  // A loss where STREAMINFO states no total.
  DecodeDamage lostNoTotal;
  lostNoTotal.firstDamageFrame = 11 * blockSize;
  const Bytes skipNumbered = withFlacTotal(joined({head, numbered(0, count, skipOne)}), sourceFrames + blockSize);
  const std::vector<size_t> runsSwapped = concat({run(0, 10), run(15, 20), run(10, 15), run(20, count)});
  const std::vector<size_t> joinedTo24 = concat({run(0, count), run(count, count + samples24.size())});
  struct Case {
    std::string name;
    Bytes bytes;
    std::vector<size_t> order;
    std::optional<DecodeDamage> damage;
    bool inPieces = false;  // the editor's decode reads it in pieces at once
  };
  // Each row of the table in FlacFileReader.h, against the frames in the order of the bytes as
  // libFLAC decodes them or, for a loss, against the source placed by number.
  const std::vector<Case> cases{
      // 1, 2: whole frames that meet, as the bytes hold them.
      {"ffmpeg-cut.flac", cut, run(cutAt, count), misstated, true},
      {"numbered-from-1000.flac", joined({head, numbered(0, count, fromThousand)}), run(0, count), std::nullopt, true},
      {"all-numbered-7.flac", joined({head, numbered(0, count, [](size_t) { return 7u; })}), run(0, count),
       std::nullopt},
      {"all-numbered-1.flac", joined({head, numbered(0, count, [](size_t) { return 1u; })}), run(0, count),
       std::nullopt},
      {"numbered-at-random.flac", joined({head, numbered(0, count, [&](size_t i) { return randomNumbers[i]; })}),
       run(0, count), std::nullopt},
      {"two-swapped.flac", joined({head, inOrderOf(concat({run(0, 10), {11, 10}, run(12, count)}))}),
       concat({run(0, 10), {11, 10}, run(12, count)}), std::nullopt},
      {"two-swapped-no-total.flac",
       withoutMd5(withFlacTotal(joined({head, inOrderOf(concat({run(0, 10), {11, 10}, run(12, count)}))}), 0)),
       concat({run(0, 10), {11, 10}, run(12, count)}), std::nullopt},
      // 3: STREAMINFO's MD5 of the frames as the bytes hold them: nothing lost where the numbers
      // skip, though the total counts the numbers.
      {"numbers-skip-md5-of-the-bytes.flac", skipNumbered, run(0, count), countsTheSkip},
      // 4: frames that hold the samples STREAMINFO totals: nothing lost, whatever their numbers.
      {"numbers-jump-50.flac",
       joined({head, numbered(0, count, [](size_t i) { return static_cast<uint32_t>(i < 16 ? i : i + 50); })}),
       run(0, count), std::nullopt},
      {"two-runs-swapped.flac", joined({head, inOrderOf(runsSwapped)}), runsSwapped, std::nullopt},
      // 5: frames holding fewer samples than STREAMINFO totals, or no total: a jump is frames taken
      // out, whatever the numbers count.
      {"from-1000-one-taken-out.flac", joined({head, numbered(0, 11, fromThousand), numbered(12, count, fromThousand)}),
       concat({run(0, 11), {silentFor(11)}, run(12, count)}), lostFrom(11 * blockSize)},
      {"ffmpeg-cut-one-taken-out.flac", cutWithout(5),
       concat({run(cutAt, cutAt + 5), {silentFor(cutAt + 5)}, run(cutAt + 6, count)}), lostFrom(5 * blockSize)},
      {"no-total-one-taken-out.flac",
       withoutMd5(withFlacTotal(joined({head, asTheyAre(0, 11), asTheyAre(12, count)}), 0)),
       concat({run(0, 11), {silentFor(11)}, run(12, count)}), lostNoTotal},
      {"numbers-skip-no-md5.flac", withoutMd5(skipNumbered), concat({run(0, 16), {silentFor(16)}, run(16, count)}),
       lostWhereTheSkipIs},
      // 6: numbers that run on across junk: nothing lost, the junk is other data.
      {"junk-4mib-between-frames.flac", joined({head, asTheyAre(0, 17), noise(4 << 20, 13), asTheyAre(17, count)}),
       run(0, count), otherData},
      // 7: frames whose CRC fails, a loss the bytes prove: the numbers place what follows, from the
      // first frame's.
      {"ffmpeg-cut-first-damaged.flac", cutDamagedAt(0), concat({{silentFor(cutAt)}, run(cutAt + 1, count)}),
       lostFrom(0)},
      {"ffmpeg-cut-middle-damaged.flac", cutDamagedAt(5),
       concat({run(cutAt, cutAt + 5), {silentFor(cutAt + 5)}, run(cutAt + 6, count)}), lostFrom(5 * blockSize)},
      // 8: the last frame cut off.
      {"last-frame-cut-off.flac", range(flac, 0, flac.size() - 20), concat({run(0, count - 1), {silentFor(count - 1)}}),
       lostFrom((count - 1) * blockSize)},
      // 9: a frame unlike the stream's holds none of its audio.
      {"mono-frame-between.flac", joined({head, asTheyAre(0, 11), monoFrames[11], asTheyAre(11, count)}),
       run(0, count), lostFrom(11 * blockSize)},
      {"24-bit-frame-in-place.flac", joined({head, asTheyAre(0, 11), frames24[11], asTheyAre(12, count)}),
       concat({run(0, 11), {silentFor(11)}, run(12, count)}), lostFrom(11 * blockSize)},
      // 10: files joined end to end, read on across whatever their bit depth; a tag between them
      // holds no audio.
      {"joined-to-24-bit.flac", joined({flac, flac24}), joinedTo24, misstated},
      {"joined-id3v1-between.flac", joined({flac, id3v1Tag(), flac}), concat({run(0, count), run(0, count)}),
       otherData},
      {"joined-id3v2-in-front.flac", joined({flac, id3v2Tag(64), flac}), concat({run(0, count), run(0, count)}),
       otherData},
      {"joined-2mib-id3v2-in-front.flac", joined({flac, id3v2Tag(2 << 20), flac}),
       concat({run(0, count), run(0, count)}), otherData},
      {"joined-ape-between.flac", joined({flac, apeTag(), flac}), concat({run(0, count), run(0, count)}), otherData},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = folder / c.name;
    quar::testing::writeBytes(file, c.bytes);
    std::vector<float> expected;
    for (const size_t f : c.order) {
      if (f >= silentBase) expected.insert(expected.end(), samples[f - silentBase].size(), 0.0f);
      else expected.insert(expected.end(), samples[f].begin(), samples[f].end());
    }
    quar::testing::InterleavedDecode inOrder;
    quar::testing::JoinedDecode inBlocks;
    try {
      inOrder = quar::testing::interleavedInOrder(file);
      inBlocks = quar::testing::decodeJoined(file, blockSize);
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
      continue;
    }
    const quar::testing::InterleavedDecode inBlocksInterleaved{inBlocks.info,
                                                               quar::testing::interleaved(inBlocks.channels)};
    for (const auto& [path, decoded] :
         {std::pair{"in order", &std::as_const(inOrder)}, std::pair{"in blocks", &inBlocksInterleaved}}) {
      SCOPED_TRACE(path);
      expectReading(*decoded, expected, c.damage);
    }
    if (c.inPieces) {
      EXPECT_GT(inBlocks.stages.pieces, 0);
    }
  }
}

namespace {

// Both decodes of `file` (in order, and the editor's in blocks of `blockFrames`), each cancelled,
// as a failure, once it has delivered more than `maxFrames` frames: a reading that fills hours of
// silence fails at once.
std::vector<std::pair<std::string, quar::testing::InterleavedDecode>> boundedDecodes(const std::filesystem::path& file,
                                                                                     int64_t blockFrames,
                                                                                     int64_t maxFrames) {
  std::vector<std::pair<std::string, quar::testing::InterleavedDecode>> decodes;
  try {
    quar::testing::InterleavedDecode inOrder;
    int64_t delivered = 0;
    inOrder.info = AudioDecoder::decode(
        file, [&](double) { return delivered <= maxFrames; }, [](const AudioFileInfo&) {},
        [&](ChannelViews chunk) {
          delivered += std::ssize(chunk.front());
          for (size_t f = 0; f < chunk.front().size(); ++f)
            for (const auto& channel : chunk) inOrder.interleaved.push_back(channel[f]);
        });
    decodes.emplace_back("in order", std::move(inOrder));
  } catch (const std::exception& error) {
    ADD_FAILURE() << "in order: " << (error.what()[0] ? error.what() : "cancelled past the bound");
  }
  try {
    std::mutex mutex;
    int64_t delivered = 0;
    std::map<int64_t, std::vector<std::vector<float>>> byStart;
    quar::testing::InterleavedDecode inBlocks;
    inBlocks.info = AudioDecoder::decodeBlocks(
        file,
        [&](double) {
          const std::lock_guard lock(mutex);
          return delivered <= maxFrames;
        },
        [&](const AudioFileInfo&) {
          const std::lock_guard lock(mutex);
          byStart.clear();
          delivered = 0;
        },
        quar::testing::arrayRooms([&](std::vector<std::vector<float>>&& channels, int64_t start) {
          const std::lock_guard lock(mutex);
          delivered += std::ssize(channels.front());
          byStart.emplace(start, std::move(channels));
        }),
        blockFrames);
    std::vector<std::vector<float>> channels(byStart.empty() ? 0 : byStart.begin()->second.size());
    for (const auto& [start, block] : byStart)
      for (size_t c = 0; c < channels.size(); ++c) channels[c].insert(channels[c].end(), block[c].begin(), block[c].end());
    inBlocks.interleaved = quar::testing::interleaved(channels);
    decodes.emplace_back("in blocks", std::move(inBlocks));
  } catch (const std::exception& error) {
    ADD_FAILURE() << "in blocks: " << (error.what()[0] ? error.what() : "cancelled past the bound");
  }
  return decodes;
}

} // namespace

TEST(FlacDamage, SilenceForAJumpGoesNoFurtherThanTheEvidence) {
  TempFolder folder;
  const auto wav = pinkNoise(folder, "10");
  // sox writes 108 frames of 4096 samples (more than libFLAC's 50 frames), and states the total
  // and the MD5.
  constexpr int64_t blockSize = 4096, total = 441000;
  const auto flacFile = folder / "source.flac";
  quar::testing::sox({wav.string(), flacFile.string()});
  const Bytes flac = bytesOf(flacFile);
  const std::vector<Bytes> frames = framesOf(flac);
  const std::vector<std::vector<float>> samples = libflacFrames(flacFile);
  ASSERT_EQ(frames.size(), 108u);
  ASSERT_EQ(samples.size(), frames.size());
  const size_t count = frames.size();
  const Bytes head = range(flac, 0, quar::testing::flacAudioOffset(flac));
  const auto inOrderOf = [&](const std::vector<size_t>& order) {
    Bytes bytes = head;
    for (const size_t i : order) bytes.insert(bytes.end(), frames[i].begin(), frames[i].end());
    return bytes;
  };
  // As an encoder writing to a pipe leaves it: no total, no MD5.
  const auto piped = [](const Bytes& bytes) { return withoutMd5(withFlacTotal(bytes, 0)); };
  // Frames [from, to) numbered `more` frames past their place, STREAMINFO as the source's; with
  // `junk` bytes that hold no frame before them.
  const auto renumberedRun = [&](size_t from, size_t to, uint32_t more, size_t junk = 0) {
    Bytes bytes = inOrderOf(run(0, from));
    bytes.resize(bytes.size() + junk);
    for (size_t i = from; i < to; ++i) {
      const Bytes moved = renumbered(frames[i], static_cast<uint32_t>(i) + more);
      bytes.insert(bytes.end(), moved.begin(), moved.end());
    }
    const Bytes after = inOrderOf(run(to, count));
    bytes.insert(bytes.end(), after.begin() + std::ssize(head), after.end());
    return bytes;
  };
  // Frame `i` numbered `more` frames past its place, piped.
  const auto numberedOn = [&](size_t i, uint32_t more) { return piped(renumberedRun(i, i + 1, more)); };

  // The frames a reading holds, by index into `samples`, or silence: a whole frame's time each.
  constexpr size_t silent = SIZE_MAX;
  const auto silence = [](size_t frames) { return std::vector<size_t>(frames, SIZE_MAX); };
  // At most 5 s or 50 frames of silence where nothing else bears a jump out.
  const size_t cap = 50;
  DecodeDamage lostAtTheLast;
  lostAtTheLast.firstDamageFrame = static_cast<int64_t>(count - 1) * blockSize;
  const std::vector<size_t> swappedWithLoss = concat({run(0, 10), run(15, 20), run(10, 15), run(25, count)});
  DecodeDamage lostInTheSwap;
  lostInTheSwap.firstDamageFrame = 20 * blockSize;
  DecodeDamage lostInTheSwapStated = lostInTheSwap;
  lostInTheSwapStated.declaredFrames = total;
  // Frames 10 to 14 come twice, 25 to 29 not at all: as many samples as STREAMINFO totals.
  const std::vector<size_t> repeatedAndLost = concat({run(0, 15), run(10, 15), run(15, 25), run(30, count)});
  DecodeDamage lostAfterTheRepeat = lostInTheSwapStated;
  lostAfterTheRepeat.firstDamageFrame = 30 * blockSize;
  // 60 frames taken out: before 8 frames that carry on from the jump, or before the last 2.
  DecodeDamage lostFrom40;
  lostFrom40.firstDamageFrame = 40 * blockSize;
  DecodeDamage lostFrom46;
  lostFrom46.firstDamageFrame = 46 * blockSize;
  DecodeDamage lostFrom46Stated = lostFrom46;
  lostFrom46Stated.declaredFrames = total;
  DecodeDamage cutHeader;
  cutHeader.firstDamageFrame = 20 * blockSize;
  // Renumbered frames told where they jump, piped or with the total stated.
  const auto toldAt = [&](size_t frame, bool stated) {
    DecodeDamage damage;
    damage.firstDamageFrame = static_cast<int64_t>(frame) * blockSize;
    if (stated) damage.declaredFrames = total;
    return damage;
  };
  Bytes cutInAHeader = piped(inOrderOf(run(0, 20)));
  cutInAHeader.insert(cutInAHeader.end(), frames[20].begin(), frames[20].begin() + 3);
  using Case = OrderCase;
  const std::vector<Case> cases{
      {"last-numbered-1000-on.flac", numberedOn(count - 1, 1000),
       concat({run(0, count - 1), silence(cap), {count - 1}}), lostAtTheLast},
      {"last-numbered-100000-on.flac", numberedOn(count - 1, 100000),
       concat({run(0, count - 1), silence(cap), {count - 1}}), lostAtTheLast},
      // No jump: the frames after it do not carry on from it.
      {"middle-numbered-1000-on.flac", numberedOn(50, 1000), run(0, count), std::nullopt},
      // The frames after the jump, or the total, bear out more than libFLAC's silence.
      // However many frames after it carry on from it: the last four, or all but the first.
      {"last-four-numbered-100000-on.flac", piped(renumberedRun(count - 4, count, 100000)),
       concat({run(0, count - 4), silence(cap), run(count - 4, count)}), toldAt(count - 4, false)},
      {"all-but-the-first-numbered-1000000-on.flac", piped(renumberedRun(1, count, 1000000)),
       concat({{0}, silence(cap), run(1, count)}), toldAt(1, false)},
      {"sixty-lost.flac", piped(inOrderOf(concat({run(0, 40), run(100, count)}))),
       concat({run(0, 40), silence(cap), run(100, count)}), lostFrom40},
      {"sixty-lost-near-the-end.flac", inOrderOf(concat({run(0, 46), run(106, count)})),
       concat({run(0, 46), silence(60), run(106, count)}), lostFrom46Stated},
      {"sixty-lost-near-the-end-piped.flac", piped(inOrderOf(concat({run(0, 46), run(106, count)}))),
       concat({run(0, 46), silence(cap), run(106, count)}), lostFrom46},
      // Silence only for the frames no frame of the file holds.
      {"swapped-with-a-loss.flac", inOrderOf(swappedWithLoss),
       concat({run(0, 10), run(15, 20), run(10, 15), silence(5), run(25, count)}), lostInTheSwapStated},
      {"swapped-with-a-loss-piped.flac", piped(inOrderOf(swappedWithLoss)),
       concat({run(0, 10), run(15, 20), run(10, 15), silence(5), run(25, count)}), lostInTheSwap},
      // The total kept and no MD5 of the frames in either order, or none: frames lost are told,
      // but the frames hold the total, and no silence makes the stream longer.
      {"repeated-and-lost.flac", inOrderOf(repeatedAndLost), repeatedAndLost, lostAfterTheRepeat},
      {"repeated-and-lost-no-md5.flac", withoutMd5(inOrderOf(repeatedAndLost)), repeatedAndLost, lostAfterTheRepeat},
      {"half-numbered-1000-on-other-md5.flac", withMd5Of(renumberedRun(54, count, 1000), 0x5A), run(0, count),
       toldAt(54, true)},
      {"half-numbered-1000-on-no-md5.flac", withoutMd5(renumberedRun(54, count, 1000)), run(0, count),
       toldAt(54, true)},
      // After bytes that hold no frame: silence up to the total, or libFLAC's.
      {"junk-then-numbered-1000-on.flac", renumberedRun(54, count, 1000, 3000), run(0, count), toldAt(54, true)},
      {"junk-then-numbered-1000-on-piped.flac", piped(renumberedRun(54, count, 1000, 3000)),
       concat({run(0, 54), silence(cap), run(54, count)}), toldAt(54, false)},
      // A file that ends 3 bytes into a frame header.
      {"cut-in-a-header.flac", cutInAHeader, run(0, 20), cutHeader},
  };
  // Piped streams whose frames meet: libFLAC fills the same silence.
  const std::set<std::string> asLibflac{"last-numbered-1000-on.flac",        "last-numbered-100000-on.flac",
                                        "last-four-numbered-100000-on.flac", "all-but-the-first-numbered-1000000-on.flac",
                                        "sixty-lost.flac",                   "sixty-lost-near-the-end-piped.flac"};

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = folder / c.name;
    quar::testing::writeBytes(file, c.bytes);
    std::vector<float> expected;
    for (const size_t f : c.order) {
      if (f == silent) expected.insert(expected.end(), samples[0].size(), 0.0f);
      else expected.insert(expected.end(), samples[f].begin(), samples[f].end());
    }
    if (asLibflac.contains(c.name)) {
      // libFLAC 1.4.2 writes its silence over the samples of the frame after it, which comes out
      // silent too.
      std::vector<float> libflacReading, libflac;
      for (size_t k = 0; k < c.order.size(); ++k) {
        const size_t f = c.order[k];
        const bool silenced = f == silent || (k > 0 && c.order[k - 1] == silent);
        const std::vector<float>& frame = samples[f == silent ? 0 : f];
        libflacReading.insert(libflacReading.end(), frame.size(), 0.0f);
        if (!silenced) std::copy(frame.begin(), frame.end(), libflacReading.end() - std::ssize(frame));
      }
      for (const auto& frame : libflacFrames(file)) libflac.insert(libflac.end(), frame.begin(), frame.end());
      EXPECT_TRUE(libflac == libflacReading) << "libFLAC fills other silence";
    }
    for (const auto& [path, decoded] : boundedDecodes(file, blockSize, std::ssize(expected) / 2 + blockSize)) {
      SCOPED_TRACE(path);
      expectReading(decoded, expected, c.damage);
    }
  }
}

namespace {

// 20 s of stereo pink noise as FLAC with three frames taken out eight frames before the end.
std::filesystem::path framesOutNearTheEnd(const TempFolder& folder) {
  const auto wav = pinkNoise(folder, "20");
  const auto flacFile = folder / "source.flac";
  quar::testing::sox({wav.string(), flacFile.string()});
  const Bytes flac = bytesOf(flacFile);
  const std::vector<Bytes> frames = framesOf(flac);
  EXPECT_GT(frames.size(), 200u);
  Bytes bytes = range(flac, 0, quar::testing::flacAudioOffset(flac));
  for (size_t i = 0; i < frames.size(); ++i)
    if (i + 8 < frames.size() || i + 5 >= frames.size()) bytes.insert(bytes.end(), frames[i].begin(), frames[i].end());
  const auto file = folder / "frames-out-near-the-end.flac";
  quar::testing::writeBytes(file, bytes);
  return file;
}

} // namespace

TEST(FlacDamage, TheSecondReadingReportsProgressAndTakesACancel) {
  TempFolder folder;
  // The jump near the end has the stream read once more, to weigh STREAMINFO's MD5, while no
  // frame is handed on.
  const auto file = framesOutNearTheEnd(folder);

  // Each progress report, with the chunks handed on before it.
  struct Report {
    double fraction;
    int chunks;
  };
  std::vector<Report> reports;
  int chunks = 0;
  const AudioFileInfo info = AudioDecoder::decode(
      file,
      [&](double fraction) {
        reports.push_back({fraction, chunks});
        return true;
      },
      [](const AudioFileInfo&) {}, [&](ChannelViews) { ++chunks; });
  ASSERT_TRUE(info.damage && info.damage->firstDamageFrame);
  // Never back; and the second reading, between two chunks, reports as it goes.
  size_t longestWithoutChunk = 0, run = 0;
  for (size_t i = 1; i < reports.size(); ++i) {
    EXPECT_GE(reports[i].fraction, reports[i - 1].fraction) << "report " << i;
    run = reports[i].chunks == reports[i - 1].chunks ? run + 1 : 0;
    longestWithoutChunk = std::max(longestWithoutChunk, run);
  }
  EXPECT_GE(longestWithoutChunk, 5u);
  EXPECT_EQ(reports.back().fraction, 1.0);

  // A cancel during the second reading stops it there.
  int64_t bytesAtTheCancel = -1;
  int afterTheCancel = 0;
  reports.clear();
  chunks = 0;
  try {
    AudioDecoder::decode(
        file,
        [&](double fraction) {
          if (bytesAtTheCancel >= 0) ++afterTheCancel;
          const bool inTheSecondReading = !reports.empty() && reports.back().chunks == chunks;
          reports.push_back({fraction, chunks});
          if (!inTheSecondReading) return true;
          bytesAtTheCancel = quar::testing::bytesReadSoFar();
          return false;
        },
        [](const AudioFileInfo&) {}, [&](ChannelViews) { ++chunks; });
    ADD_FAILURE() << "the decode was not cancelled";
  } catch (const QuarError& error) {
    EXPECT_EQ(error.kind(), QuarError::Kind::cancelled);
  }
  EXPECT_EQ(afterTheCancel, 0);
  if (bytesAtTheCancel >= 0) {
    EXPECT_LT(quar::testing::bytesReadSoFar() - bytesAtTheCancel, int64_t{1} << 20);
  }
}

// Read in blocks of the editor's size, the same file fails the decode in pieces in its last piece,
// and the decode in order goes on from the pieces decoded whole before it: the format is announced
// once, the samples are those of the decode in order, and the file is read little more than the
// decode in order reads it. Progress comes before the file is opened and goes on from where the
// pieces left it, never back, below 100.00% until the last block. A cancel during the second
// reading stops it there and fails the decode as cancelled.
TEST(FlacDamage, TheDecodeInOrderGoesOnFromThePiecesDecodedWhole) {
  TempFolder folder;
  const auto file = framesOutNearTheEnd(folder);
  // Pieces of 64 of sox's frames: the frames taken out lie in the last of the 4 pieces.
  constexpr int64_t blockFrames = 65536;
  const int64_t beforeInOrder = quar::testing::bytesReadSoFar();
  const quar::testing::InterleavedDecode inOrder = quar::testing::interleavedInOrder(file);
  const int64_t readInOrder = quar::testing::bytesReadSoFar() - beforeInOrder;
  ASSERT_TRUE(inOrder.info.damage && inOrder.info.damage->firstDamageFrame);
  const int64_t blocks = (inOrder.info.frameCount + blockFrames - 1) / blockFrames;

  // Each progress report, with the blocks finished and the formats announced before it.
  struct Report {
    double fraction;
    int blocks;
    int formats;
  };
  std::vector<Report> reports;
  std::atomic<int> finished{0};
  std::atomic<int> formats{0};
  std::mutex mutex;
  std::map<int64_t, std::vector<std::vector<float>>> byStart;
  const auto decode = [&](const DecodeProgress& progress) {
    reports.clear();
    byStart.clear();
    finished = 0;
    formats = 0;
    return AudioDecoder::decodeBlocks(
        file, progress,
        [&](const AudioFileInfo&) {
          const std::lock_guard lock(mutex);
          byStart.clear();
          ++formats;
        },
        quar::testing::arrayRooms([&](std::vector<std::vector<float>>&& channels, int64_t start) {
          const std::lock_guard lock(mutex);
          EXPECT_TRUE(byStart.emplace(start, std::move(channels)).second) << "block at " << start << " twice";
          ++finished;
        }),
        blockFrames);
  };
  const int64_t beforeInBlocks = quar::testing::bytesReadSoFar();
  int64_t readAtTheFirstReport = -1;
  const AudioFileInfo info = decode([&](double fraction) {
    if (reports.empty()) readAtTheFirstReport = quar::testing::bytesReadSoFar() - beforeInBlocks;
    reports.push_back({fraction, finished, formats});
    return true;
  });
  const int64_t readInBlocks = quar::testing::bytesReadSoFar() - beforeInBlocks;
  EXPECT_EQ(info, inOrder.info);
  EXPECT_EQ(formats, 1) << "the decode in order started over";
  std::vector<std::vector<float>> channels(2);
  for (const auto& [start, block] : byStart)
    for (size_t c = 0; c < channels.size(); ++c)
      channels[c].insert(channels[c].end(), block[c].begin(), block[c].end());
  EXPECT_TRUE(quar::testing::interleaved(channels) == inOrder.interleaved) << "the samples differ";
  if (beforeInOrder >= 0) {
    EXPECT_LT(static_cast<double>(readInBlocks), 1.1 * static_cast<double>(readInOrder));
    // The first report comes before the open reads the file.
    EXPECT_LT(readAtTheFirstReport, 4096);
  }
  ASSERT_FALSE(reports.empty());
  for (size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].fraction, reports[i - 1].fraction) << "report " << i;
  // Below 100.00% while blocks are left.
  for (const Report& report : reports) {
    EXPECT_TRUE(report.fraction < 0.99995 || report.blocks == blocks)
        << report.fraction << " with " << report.blocks << " blocks";
  }
  EXPECT_EQ(reports.back().fraction, 1.0);

  int afterTheCancel = 0;
  bool cancelled = false;
  try {
    decode([&](double fraction) {
      if (cancelled) ++afterTheCancel;
      // The second reading reports with no block finished since the report before.
      const bool inTheSecondReading =
          !reports.empty() && reports.back().blocks == finished && finished > blocks / 2;
      reports.push_back({fraction, finished, formats});
      if (!inTheSecondReading) return true;
      cancelled = true;
      return false;
    });
    ADD_FAILURE() << "the decode was not cancelled";
  } catch (const QuarError& error) {
    EXPECT_EQ(error.kind(), QuarError::Kind::cancelled);
  }
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(afterTheCancel, 0);
}
