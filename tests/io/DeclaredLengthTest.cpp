// A FLAC or PCM file whose header states another length than its audio holds (a total that
// undercounts or overcounts, a size a recorder never filled in, block sizes the frames do not
// have) is read as far as it holds audio, with the samples ffmpeg reads, by the decode in order
// and by the editor's decode in blocks alike, and carries the damage notice.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "io/AudioDecoder.h"
#include "io/IoTestSupport.h"

using namespace quar;
using quar::testing::bytesOf;
using quar::testing::TempFolder;
using quar::testing::writeBytes;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int64_t sourceFrames = 132300;  // 3 s at 44.1 kHz

void putLE(Bytes& bytes, size_t at, uint64_t value, int count) {
  for (int i = 0; i < count; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

void putBE(Bytes& bytes, size_t at, uint64_t value, int count) {
  for (int i = 0; i < count; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * (count - 1 - i)));
}

// FLAC files from sox have STREAMINFO right after "fLaC" and its block header.
constexpr size_t streamInfo = 8;

Bytes withFlacTotal(Bytes bytes, uint64_t frames) {
  bytes[streamInfo + 13] = static_cast<uint8_t>((bytes[streamInfo + 13] & 0xF0) | ((frames >> 32) & 0x0F));
  putBE(bytes, streamInfo + 14, frames, 4);
  return bytes;
}

Bytes append(Bytes bytes, const Bytes& tail) {
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

// An APEv2 tag with one item, header and footer.
Bytes apeTag() {
  const std::string item = std::string("\x05\0\0\0\0\0\0\0Title\0Quiet", 19);
  Bytes tag;
  for (const uint32_t flags : {0xA0000000u, 0x80000000u}) {
    Bytes part(32);
    std::memcpy(part.data(), "APETAGEX", 8);
    putLE(part, 8, 2000, 4);
    putLE(part, 12, 32 + item.size(), 4);
    putLE(part, 16, 1, 4);
    putLE(part, 20, flags, 4);
    tag.insert(tag.end(), part.begin(), part.end());
    if (flags == 0xA0000000u) tag.insert(tag.end(), item.begin(), item.end());
  }
  return tag;
}

// An ID3v2 tag of padding before the file's bytes.
Bytes afterId3(const Bytes& bytes) {
  Bytes tagged{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 100};
  tagged.resize(tagged.size() + 100);
  return append(tagged, bytes);
}

Bytes noise(size_t count) {
  Bytes bytes(count);
  uint32_t state = 12345;
  for (auto& byte : bytes) byte = static_cast<uint8_t>((state = state * 1664525 + 1013904223) >> 24);
  return bytes;
}

// Copies of the first audio frame's header, each one a candidate for the last frame.
Bytes repeatedFrameHeaders(const Bytes& flac, size_t bytes) {
  size_t at = 4;
  for (bool last = false; !last; at += 4 + (size_t{flac[at + 1]} << 16 | size_t{flac[at + 2]} << 8 | flac[at + 3]))
    last = flac[at] & 0x80;
  const Bytes header(flac.begin() + static_cast<std::ptrdiff_t>(at), flac.begin() + static_cast<std::ptrdiff_t>(at) + 16);
  Bytes tail;
  while (tail.size() < bytes) tail.insert(tail.end(), header.begin(), header.end());
  return tail;
}

struct Decoded {
  AudioFileInfo info;
  std::vector<float> interleaved;
};

std::vector<float> interleave(const std::vector<std::vector<float>>& channels) {
  std::vector<float> samples;
  for (size_t f = 0; !channels.empty() && f < channels.front().size(); ++f)
    for (const auto& channel : channels) samples.push_back(channel[f]);
  return samples;
}

Decoded inOrder(const std::filesystem::path& file) {
  const auto decoded = AudioDecoder::decodeToArrays(file);
  return {decoded.info, interleave(decoded.channels)};
}

// The editor's decode: blocks from several threads, joined in frame order.
Decoded inBlocks(const std::filesystem::path& file) {
  std::mutex mutex;
  std::map<int64_t, std::vector<std::vector<float>>> blocks;
  Decoded decoded;
  decoded.info = AudioDecoder::decodeBlocks(
      file, {}, [&](const AudioFileInfo&) { blocks.clear(); },
      quar::testing::arrayRooms([&](std::vector<std::vector<float>>&& channels, int64_t start) {
        const std::lock_guard lock(mutex);
        blocks.emplace(start, std::move(channels));
      }),
      4096);
  std::vector<std::vector<float>> channels(static_cast<size_t>(decoded.info.channelCount));
  for (const auto& [start, block] : blocks)
    for (size_t c = 0; c < block.size(); ++c) channels[c].insert(channels[c].end(), block[c].begin(), block[c].end());
  decoded.interleaved = interleave(channels);
  return decoded;
}

} // namespace

TEST(DeclaredLength, FilesAreReadAsFarAsTheyHoldAudio) {
  TempFolder folder;
  const auto wav = folder / "source.wav";
  quar::testing::sox({"-r", "44100", "-c", "2", "-n", "-b", "16", wav.string(), "synth", "3", "pinknoise", "gain", "-3"});
  const auto flacFile = folder / "source.flac";
  quar::testing::sox({wav.string(), flacFile.string()});
  const Bytes flac = bytesOf(flacFile);

  struct Case {
    std::string name;
    Bytes bytes;
    // Where ffmpeg reads nothing of such a file, the source's samples are the reference.
    bool sourceIsReference;
    // The damage notice's length as the file declares it; 0: no notice.
    int64_t declared;
  };
  auto flacCase = [&](std::string name, Bytes bytes, int64_t declared) {
    return Case{std::move(name) + ".flac", std::move(bytes), false, declared};
  };
  auto edited = [](Bytes bytes, auto edit) {
    edit(bytes);
    return bytes;
  };
  const Bytes undercounting = withFlacTotal(flac, sourceFrames / 2);
  const std::vector<Case> cases{
      flacCase("intact", flac, 0),
      flacCase("total-unknown", withFlacTotal(flac, 0), 0),
      flacCase("undercount-ape-tag", append(undercounting, apeTag()), sourceFrames),
      flacCase("undercount-unknown-bytes", append(undercounting, noise(3000)), sourceFrames),
      flacCase("undercount-after-id3", afterId3(append(undercounting, noise(3000))), sourceFrames),
      flacCase("undercount-last-frame-cut", Bytes(undercounting.begin(), undercounting.end() - 10), sourceFrames),
      flacCase("undercount-last-frame-crc", edited(undercounting, [](Bytes& b) { b.back() ^= 0x5A; }), sourceFrames),
      // Without frame sizes in STREAMINFO, the whole tail is searched for the last frame. ffmpeg gives up on the
      // tail's decode errors.
      {"undercount-fake-headers.flac",
       append(edited(undercounting, [](Bytes& b) { putBE(b, streamInfo + 4, 0, 6); }), repeatedFrameHeaders(flac, 64 << 10)),
       true, sourceFrames},
      flacCase("overcount", withFlacTotal(flac, sourceFrames * 10), sourceFrames * 10),
      flacCase("total-beyond-the-file", withFlacTotal(flac, (uint64_t{1} << 36) - 1), sourceFrames),
      flacCase("block-sizes-65535", edited(flac, [](Bytes& b) { putBE(b, streamInfo, 0xFFFFFFFF, 4); }), 0),
  };

  std::vector<std::filesystem::path> files, references{wav};
  for (const Case& c : cases) {
    files.push_back(folder / c.name);
    writeBytes(files.back(), c.bytes);
    if (!c.sourceIsReference) references.push_back(files.back());
  }
  const std::vector<std::vector<float>> ffmpeg = quar::testing::ffmpegSamples(references);
  for (size_t i = 0, next = 1; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::vector<float>& reference = ffmpeg[c.sourceIsReference ? 0 : next++];
    ASSERT_FALSE(reference.empty());
    for (const auto& [path, decode] : {std::pair{"in order", &inOrder}, std::pair{"in blocks", &inBlocks}}) {
      SCOPED_TRACE(path);
      Decoded decoded;
      try {
        decoded = decode(files[i]);
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
        continue;
      }
      EXPECT_EQ(decoded.info.frameCount * 2, static_cast<int64_t>(reference.size()));
      EXPECT_TRUE(decoded.interleaved == reference) << "the samples differ";
      EXPECT_EQ(decoded.info.damage.has_value(), c.declared != 0);
      if (decoded.info.damage) {
        EXPECT_EQ(decoded.info.damage->declaredFrames, c.declared);
      }
    }
  }
}

