// A WAV or RF64 recording whose sizes were never filled in (a recorder that stopped without
// finishing its file) is read to its last whole frame, past the 4 GiB that a 32-bit size counts,
// by the decode in order and by the editor's decode in blocks alike, and declares no length. The
// files are sparse: a header from a valid file, then a few known frames near the start, around the
// 4 GiB mark and at the end, and holes of silence between.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/AudioDecoder.h"
#include "io/IoTestSupport.h"

namespace quar {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::TempFolder;

constexpr int channels = 2;
constexpr int64_t frameBytes = channels * 4;  // 32-bit float
// Past what a 32-bit size counts (0xFFFFFFFF bytes: 536,870,911 frames), and a partial frame.
constexpr int64_t frames = (int64_t{1} << 29) + 65536 + 3;
constexpr int64_t partialFrameBytes = 5;

void putLE(Bytes& bytes, size_t at, uint64_t value, int count) {
  for (int i = 0; i < count; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

size_t offsetOf(const Bytes& bytes, const char* id) {
  const auto found = std::search(bytes.begin(), bytes.end(), id, id + 4);
  EXPECT_NE(found, bytes.end()) << id;
  return static_cast<size_t>(found - bytes.begin());
}

// The known frames and their neighbours (silence), both channels.
std::map<int64_t, std::array<float, channels>> expectedFrames() {
  std::map<int64_t, std::array<float, channels>> expected;
  const int64_t sndfileEnd = 0xFFFFFFFF / frameBytes;
  for (const int64_t frame : {int64_t{0}, int64_t{1}, sndfileEnd - 1, sndfileEnd, sndfileEnd + 1, frames - 1}) {
    const auto value = static_cast<float>(frame % 997 + 1) / 1024.0f;
    expected[frame] = {value, -value / 2};
    for (const int64_t neighbour : {frame - 1, frame + 1})
      if (neighbour >= 0 && neighbour < frames) expected.emplace(neighbour, std::array<float, channels>{});
  }
  return expected;
}

// The file made of `header` and the frames; false (with `why`) where the disk cannot hold it as a
// sparse file.
bool writeSparse(const std::filesystem::path& file, const Bytes& header, std::string& why) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  const auto total = static_cast<off_t>(header.size()) + frames * frameBytes + partialFrameBytes;
  bool written = ::pwrite(fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size()) &&
                 ::ftruncate(fd, total) == 0;
  for (const auto& [frame, values] : expectedFrames()) {
    const auto at = static_cast<off_t>(header.size()) + frame * frameBytes;
    written = written && ::pwrite(fd, values.data(), frameBytes, at) == frameBytes;
  }
  if (!written) why = std::strerror(errno);
  struct stat info {};
  if (written && ::fstat(fd, &info) == 0 && info.st_blocks * 512 > total / 2) {
    why = "the file system does not keep sparse files";
    written = false;
  }
  ::close(fd);
  return written;
}

// Checks the known frames of a chunk of frames [start, start + count) and counts them.
class FrameCheck {
public:
  // `chunk`: one sequence of samples per channel.
  template <class Chunk>
  void check(const Chunk& chunk, int64_t start) {
    const auto count = static_cast<int64_t>(chunk.front().size());
    const std::lock_guard lock(mutex_);
    total_ += count;
    for (auto it = expected_.lower_bound(start); it != expected_.end() && it->first < start + count; ++it) {
      for (size_t c = 0; c < chunk.size(); ++c)
        EXPECT_EQ(chunk[c][static_cast<size_t>(it->first - start)], it->second[c])
            << "frame " << it->first << " channel " << c;
      ++found_;
    }
  }
  void expectAllFound() const {
    EXPECT_EQ(total_, frames);
    EXPECT_EQ(found_, expected_.size()) << "known frames delivered";
  }

private:
  const std::map<int64_t, std::array<float, channels>> expected_ = expectedFrames();
  std::mutex mutex_;
  int64_t total_ = 0;
  size_t found_ = 0;
};

TEST(LongRecording, ARecordingWhoseSizesWereNeverFilledInIsReadPast4GiB) {
  TempFolder folder;
  const auto wav = folder / "short.wav";
  const auto rf64 = folder / "short-rf64.wav";
  testing::ffmpegOutputs({"-f", "lavfi", "-t", "0.01", "-i", "sine=frequency=440:sample_rate=48000"},
                         {{wav, {"-ac", "2", "-c:a", "pcm_f32le"}},
                          {rf64, {"-ac", "2", "-c:a", "pcm_f32le", "-rf64", "always"}}});
  // Headers up to the samples, with the sizes a recorder leaves before it finishes: RIFF and data
  // sizes of 0; RF64's sizes in its ds64 chunk 0, its data chunk's all ones.
  Bytes wavHeader = testing::bytesOf(wav), rf64Header = testing::bytesOf(rf64);
  wavHeader.resize(offsetOf(wavHeader, "data") + 8);
  putLE(wavHeader, 4, 0, 4);
  putLE(wavHeader, wavHeader.size() - 4, 0, 4);
  rf64Header.resize(offsetOf(rf64Header, "data") + 8);
  for (const size_t size : {8, 16, 24}) putLE(rf64Header, offsetOf(rf64Header, "ds64") + size, 0, 8);  // RIFF, data, frames
  putLE(rf64Header, rf64Header.size() - 4, 0xFFFFFFFF, 4);

  DecodeDamage unstated;
  unstated.audioIntact = true;
  for (const auto& [name, header] : {std::pair{"recording.wav", wavHeader}, std::pair{"recording-rf64.wav", rf64Header}}) {
    SCOPED_TRACE(name);
    const auto file = folder / name;
    std::string why;
    if (!writeSparse(file, header, why))
      GTEST_SKIP() << "no room for a sparse file of 4 GiB in " << folder.path() << ": " << why;

    FrameCheck inOrder;
    int64_t position = 0;
    const AudioFileInfo ordered = AudioDecoder::decode(
        file, {}, [](const AudioFileInfo& format) { EXPECT_EQ(format.frameCount, frames); },
        [&](ChannelViews chunk) {
          inOrder.check(chunk, position);
          position += static_cast<int64_t>(chunk.front().size());
        });
    inOrder.expectAllFound();
    EXPECT_EQ(ordered.frameCount, frames);
    EXPECT_EQ(ordered.damage, unstated);

    FrameCheck inBlocks;
    const AudioFileInfo blocks = AudioDecoder::decodeBlocks(
        file, {}, [](const AudioFileInfo&) {},
        testing::arrayRooms([&](std::vector<std::vector<float>>&& block, int64_t start) { inBlocks.check(block, start); }),
        1 << 16);
    inBlocks.expectAllFound();
    EXPECT_EQ(blocks.frameCount, frames);
    EXPECT_EQ(blocks.damage, unstated);
    std::filesystem::remove(file);
  }
}

} // namespace
} // namespace quar
