// Shared helpers of the io tests: a temporary folder removed afterwards, the editor's decode with
// its blocks joined, fixture files made with sox and ffmpeg, and ffmpeg's own decoding as the
// reference.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

#include "io/AudioDecoder.h"
#include "io/DecodeHandlers.h"
#include "io/Subprocess.h"
#include "io/platform/MpegFrameIndex.h"

namespace quar {
// How a failing expectation shows a damage notice.
inline void PrintTo(const DecodeDamage& damage, std::ostream* out) { *out << Json(damage).dump(); }
} // namespace quar

namespace quar::testing {

class TempFolder {
public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quar-io-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

// Rooms on the heap for AudioDecoder::decodeBlocks: finishing one hands its frames to `onBlock`
// as arrays (one per channel), on the finishing thread.
using ArrayBlockHandler = std::function<void(std::vector<std::vector<float>>&& channels, int64_t start)>;
inline DecodeRoomHandler arrayRooms(ArrayBlockHandler onBlock) {
  class Room final : public BlockRoom {
  public:
    Room(const ArrayBlockHandler& onBlock, int channels, int64_t start, int64_t frames)
        : onBlock_(onBlock), start_(start),
          channels_(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames))) {
      for (auto& channel : channels_) pointers_.push_back(channel.data());
    }
    std::span<float* const> channels() override { return pointers_; }
    void finish(int64_t frames) override {
      for (auto& channel : channels_) channel.resize(static_cast<size_t>(frames));
      onBlock_(std::move(channels_), start_);
    }

  private:
    const ArrayBlockHandler& onBlock_;
    int64_t start_;
    std::vector<std::vector<float>> channels_;
    std::vector<float*> pointers_;
  };
  return [onBlock = std::move(onBlock)](int channels, int64_t start, int64_t frames) -> std::unique_ptr<BlockRoom> {
    return std::make_unique<Room>(onBlock, channels, start, frames);
  };
}

// What the editor's decode delivered, its blocks joined in frame order.
struct JoinedDecode {
  AudioFileInfo info;
  AudioFileInfo announced;             // the format last handed to onFormat
  DecodeStages stages;
  std::map<int64_t, int64_t> blocks;  // each block's first frame and its length in frames
  std::vector<std::vector<float>> channels;
};

// AudioDecoder::decodeBlocks in rooms of `blockFrames` frames, finished on any thread, joined in
// frame order. A block that comes twice, or that does not start where the one before it ends,
// fails the test. A decode that starts over (announces its format again) drops the blocks before.
inline JoinedDecode decodeJoined(const std::filesystem::path& file, int64_t blockFrames,
                                 const DecodeProgress& progress = {}) {
  JoinedDecode decode;
  std::mutex mutex;
  std::map<int64_t, std::vector<std::vector<float>>> byStart;
  decode.info = AudioDecoder::decodeBlocks(
      file, progress,
      [&](const AudioFileInfo& format) {
        const std::lock_guard lock(mutex);
        decode.announced = format;
        byStart.clear();
      },
      arrayRooms([&](std::vector<std::vector<float>>&& channels, int64_t start) {
        const std::lock_guard lock(mutex);
        EXPECT_TRUE(byStart.emplace(start, std::move(channels)).second) << "block at " << start << " twice";
      }),
      blockFrames, &decode.stages);
  decode.channels.resize(static_cast<size_t>(decode.info.channelCount));
  int64_t next = 0;
  for (const auto& [start, block] : byStart) {
    EXPECT_EQ(start, next) << "the blocks do not meet";
    if (block.size() != decode.channels.size()) {
      ADD_FAILURE() << "a block of " << block.size() << " channels at " << start;
      break;
    }
    const auto frames = block.empty() ? int64_t{0} : static_cast<int64_t>(block.front().size());
    decode.blocks.emplace(start, frames);
    next = start + frames;
    for (size_t c = 0; c < block.size(); ++c)
      decode.channels[c].insert(decode.channels[c].end(), block[c].begin(), block[c].end());
  }
  return decode;
}

// Frames interleaved: channel by channel within each frame.
inline std::vector<float> interleaved(const std::vector<std::vector<float>>& channels) {
  std::vector<float> samples;
  for (size_t f = 0; !channels.empty() && f < channels.front().size(); ++f)
    for (const auto& channel : channels) samples.push_back(channel[f]);
  return samples;
}

// A decode's format and its frames interleaved, as ffmpeg's reading lays them out.
struct InterleavedDecode {
  AudioFileInfo info;
  std::vector<float> interleaved;
};

// The decode in order (AudioDecoder::decodeToArrays), interleaved.
inline InterleavedDecode interleavedInOrder(const std::filesystem::path& file) {
  const auto decoded = AudioDecoder::decodeToArrays(file);
  return {decoded.info, interleaved(decoded.channels)};
}

// The editor's decode (decodeJoined), interleaved.
inline InterleavedDecode interleavedInBlocks(const std::filesystem::path& file, int64_t blockFrames) {
  const auto decoded = decodeJoined(file, blockFrames);
  return {decoded.info, interleaved(decoded.channels)};
}

// The named program found on PATH, or an empty path.
inline std::filesystem::path findTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    const size_t end = std::min(folders.find(':', start), folders.size());
    const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / name;
    if (!candidate.parent_path().empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// Runs a tool that must succeed; returns its standard output.
inline std::vector<uint8_t> runTool(const std::string& name, const std::vector<std::string>& arguments) {
  const auto tool = findTool(name);
  EXPECT_FALSE(tool.empty()) << name << " is not installed";
  const auto result = Subprocess::run(tool, arguments);
  EXPECT_EQ(result.status, 0) << name << ": " << result.stderr;
  return result.stdout;
}

inline void ffmpeg(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"-nostdin", "-v", "error", "-y"});
  runTool("ffmpeg", arguments);
}

// Repeatable (-R): sox seeds its dither and noise at random otherwise, and a fixture would change
// from run to run.
inline void sox(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "-R");
  runTool("sox", arguments);
}

// One output file of an ffmpeg run and the options that precede it.
struct FfmpegOutput {
  std::filesystem::path file;
  std::vector<std::string> options;
};

// Writes every output from one input in a single ffmpeg run (ffmpeg is slow to start).
inline void ffmpegOutputs(const std::vector<std::string>& input, const std::vector<FfmpegOutput>& outputs) {
  std::vector<std::string> arguments = input;
  for (const auto& output : outputs) {
    arguments.insert(arguments.end(), output.options.begin(), output.options.end());
    arguments.push_back(output.file.string());
  }
  ffmpeg(arguments);
}

// ffmpeg's own decoding of each file (`ffmpeg -i f -f f32le -`): interleaved 32-bit floats.
inline std::vector<std::vector<float>> ffmpegSamples(const std::vector<std::filesystem::path>& files) {
  std::vector<std::string> arguments;
  for (const auto& file : files) arguments.insert(arguments.end(), {"-i", file.string()});
  std::vector<std::filesystem::path> raw;
  for (size_t i = 0; i < files.size(); ++i) {
    raw.push_back(files[i].string() + ".f32");
    arguments.insert(arguments.end(), {"-map", std::to_string(i) + ":a:0", "-f", "f32le", raw.back().string()});
  }
  ffmpeg(arguments);
  std::vector<std::vector<float>> result;
  for (const auto& file : raw) {
    const auto size = std::filesystem::file_size(file);
    std::vector<float> samples(size / sizeof(float));
    std::FILE* stream = std::fopen(file.c_str(), "rb");
    EXPECT_EQ(std::fread(samples.data(), sizeof(float), samples.size(), stream), samples.size());
    std::fclose(stream);
    result.push_back(std::move(samples));
  }
  return result;
}

inline std::vector<float> ffmpegSamples(const std::filesystem::path& file) { return ffmpegSamples(std::vector{file}).front(); }

// libmpg123's reading of an MPEG audio file (`mpg123 -s -e f32`: gapless, interleaved 32-bit
// floats).
inline std::vector<float> mpg123Samples(const std::filesystem::path& file) {
  const std::vector<uint8_t> bytes = runTool("mpg123", {"-q", "-s", "-e", "f32", file.string()});
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// A file's bytes, and a file written with exactly these bytes.
inline std::vector<uint8_t> bytesOf(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), {}};
}

inline void writeBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// A FLAC file's bytes with another total frame count in STREAMINFO (it follows "fLaC" and the
// block's 4-byte header; the total is the low 4 bits of its byte 13 and bytes 14 to 17).
inline std::vector<uint8_t> withFlacTotal(std::vector<uint8_t> bytes, uint64_t frames) {
  uint8_t* total = bytes.data() + 8 + 13;
  total[0] = static_cast<uint8_t>((total[0] & 0xF0) | ((frames >> 32) & 0x0F));
  for (int i = 0; i < 4; ++i) total[1 + i] = static_cast<uint8_t>(frames >> (24 - 8 * i));
  return bytes;
}

inline void setFlacTotal(const std::filesystem::path& file, uint64_t frames) {
  writeBytes(file, withFlacTotal(bytesOf(file), frames));
}

// Where a FLAC file's first audio frame begins: after "fLaC" and the last metadata block.
inline size_t flacAudioOffset(const std::vector<uint8_t>& bytes) {
  size_t at = 4;
  for (bool last = false; !last; at += 4 + (size_t{bytes[at + 1]} << 16 | size_t{bytes[at + 2]} << 8 | bytes[at + 3]))
    last = bytes[at] & 0x80;
  return at;
}

// The MPEG frame index of a file, as the decoder scans it.
inline std::optional<MpegFrameIndex> mpegIndexOf(const std::filesystem::path& file,
                                                  int64_t windowBytes = MpegFrameIndex::windowBytes) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  int32_t status = 0;
  auto index = MpegFrameIndex::scan(fd, static_cast<int64_t>(std::filesystem::file_size(file)), status,
                                    std::numeric_limits<int64_t>::max(), windowBytes);
  ::close(fd);
  return index;
}

// Bytes this process has read through read() and pread() so far; -1 when that is not known.
inline int64_t bytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

} // namespace quar::testing
