/*
 * Helpers for a benchmark tool: timing and memory readings, two ways of decoding a file into
 * AudioContent, synthetic audio, output format and writing, and launching child processes. Memory
 * figures come from named fields of /proc/self/status, converted from kB to bytes. decodeFile
 * picks either the sequential decoder feeding an AudioContentBuilder or the block decoder filling
 * an AudioContentAssembler. Both report their stage times in a DecodeStages. runChild starts a
 * program through posix_spawnp with redirected standard streams. It can capture standard output
 * through an unlinked temporary file, and it can give the child a glibc tunables environment,
 * which is built once per process.
 */
#include "BenchSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "base/QuarError.h"
#include "core/AudioContentAssembler.h"
#include "core/AudioContentBuilder.h"
#include "io/AudioDecoder.h"
#include "io/AudioEncoder.h"

// The process environment, passed on to posix_spawnp unchanged when the huge-page heap is not
// wanted.
extern char** environ;

namespace quar::bench {

namespace {

// A "Name:   N kB" line of /proc/self/status, in bytes.
int64_t statusBytes(const std::string& name) {
  // A field that is missing or unreadable yields 0. std::stoll skips the spaces after the colon
  // and stops at " kB", so "VmRSS:   2048 kB" gives 2048 * 1024 = 2097152.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(name + ":", 0) == 0) return std::stoll(line.substr(name.size() + 1)) * 1024;
  return 0;
}

} // namespace

Timings timed(int runs, const std::function<void()>& body) {
  std::vector<double> seconds;
  for (int run = 0; run < std::max(runs, 1); ++run) {
    const Stopwatch watch;
    body();
    seconds.push_back(watch.seconds());
  }
  std::sort(seconds.begin(), seconds.end());
  // seconds is sorted, so index size/2 is the middle value. For an even count it is the upper of
  // the two middle values: with 4 runs, index 2.
  return {seconds[seconds.size() / 2], seconds.back()};
}

Json json(const Timings& timings) { return {{"medianSeconds", timings.median}, {"maxSeconds", timings.max}}; }

AudioContent syntheticStereo(double minutes, int distinctBlocks) {
  constexpr double sampleRate = 48000;
  const auto frames = static_cast<int64_t>(minutes * 60 * sampleRate);
  // Rounds up, so a final partial block still counts as needed.
  const int64_t needed = (frames + AudioBlock::preferredFrameCount - 1) / AudioBlock::preferredFrameCount;
  std::vector<BlockRef> blocks;
  uint32_t seed = 12345;
  for (int64_t b = 0; b < std::min<int64_t>(distinctBlocks, needed); ++b) {
    std::vector<std::vector<float>> samples(2, std::vector<float>(AudioBlock::preferredFrameCount));
    for (size_t i = 0; i < samples[0].size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      // A linear congruential step; its top 24 bits, divided by 2^24, give noise in [-0.5, 0.5).
      const double noise = static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
      const double t = static_cast<double>(i) / sampleRate;
      // Each block has its own pitch of 110 + 40 * (b % 16) Hz, which repeats every 16 blocks. The
      // tone decays with e^(-3t) from the block's start.
      const double tone = std::sin(2 * M_PI * (110 + 40 * (b % 16)) * t) * std::exp(-3 * t);
      samples[0][i] = static_cast<float>(0.7 * tone + 0.1 * noise);
      samples[1][i] = static_cast<float>(0.5 * tone - 0.1 * noise);
    }
    blocks.push_back(AudioBlock::make(std::move(samples)));
  }
  std::vector<Segment> segments;
  const auto count = static_cast<int64_t>(blocks.size());
  // The distinct blocks are reused in turn. The last segment covers only the frames that remain.
  for (int64_t start = 0, b = 0; start < frames; start += AudioBlock::preferredFrameCount, ++b)
    segments.push_back({blocks[static_cast<size_t>(b % count)], 0,
                        std::min(AudioBlock::preferredFrameCount, frames - start)});
  return AudioContent(2, sampleRate, std::move(segments));
}

int64_t peakResidentBytes() { return statusBytes("VmHWM"); }

Json microsecondsJson(std::vector<double> values) {
  Json json;
  // The count is taken before an empty input is padded with one zero, so it stays 0 while every
  // statistic reads 0.
  json["count"] = values.size();
  if (values.empty()) values.push_back(0);
  std::sort(values.begin(), values.end());
  double sum = 0;
  for (const double value : values) sum += value;
  // Nearest-rank by truncation: with 101 values, at(0.99) reads index 99.
  const auto at = [&](double q) { return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))]; };
  json["medianMicroseconds"] = at(0.5);
  json["p99Microseconds"] = at(0.99);
  json["maxMicroseconds"] = values.back();
  json["meanMicroseconds"] = sum / static_cast<double>(values.size());
  return json;
}

int64_t residentBytes() { return statusBytes("VmRSS"); }

int64_t addressSpaceBytes() { return statusBytes("VmSize"); }

Json residentByKind() {
  return {{"rssAnonBytes", statusBytes("RssAnon")},
          {"rssFileBytes", statusBytes("RssFile")},
          {"rssShmemBytes", statusBytes("RssShmem")}};
}

namespace {

// The decode in order: the chunks as they come, cut into blocks by the builder; the stages hold
// the builder's time as joining and the rest as decoding.
AudioContent decodeInOrder(const std::filesystem::path& path, AudioFileInfo& info, DecodeStages& stages) {
  const Stopwatch watch;
  std::optional<AudioContentBuilder> builder;
  double joinSeconds = 0;
  info = AudioDecoder::decode(
      path, {}, [&](const AudioFileInfo& format) { builder.emplace(format.channelCount, format.sampleRate); },
      [&](ChannelViews chunk) {
        const Stopwatch join;
        builder->append(chunk);
        joinSeconds += join.seconds();
      });
  // Also throws when the format callback never ran, because builder is then empty.
  if (!builder || builder->frameCount() == 0) throw std::runtime_error("no audio in " + path.string());
  AudioContent content = builder->build();
  // Decode time is the whole time less the time spent inside builder->append.
  stages = {0, watch.seconds() - joinSeconds, joinSeconds, 0, 0};
  return content;
}

AudioContent decodeInPieces(const std::filesystem::path& path, AudioFileInfo& info, DecodeStages& stages) {
  std::optional<AudioContentAssembler> assembler;
  info = AudioDecoder::decodeBlocks(
      path, {}, [&](const AudioFileInfo& format) { assembler.emplace(format.channelCount, format.sampleRate); },
      [&](int channels, int64_t start, int64_t frames) { return assembler->room(channels, start, frames); },
      AudioBlock::preferredFrameCount, &stages);
  if (!assembler || assembler->frameCount() == 0) throw std::runtime_error("no audio in " + path.string());
  return assembler->build();
}

} // namespace

DecodedFile decodeFile(const std::filesystem::path& path, DecodeOrder order) {
  // Checked first, so a missing path fails with this message before any decoder runs.
  if (!std::filesystem::exists(path)) throw std::runtime_error("no such file: " + path.string());
  const Stopwatch watch;
  AudioFileInfo info;
  DecodeStages stages;
  // decodeFile's seconds covers either path from start to finish, including the build.
  AudioContent content = order == DecodeOrder::inOrder ? decodeInOrder(path, info, stages)
                                                       : decodeInPieces(path, info, stages);
  return {std::move(content), info, watch.seconds(), stages};
}

Json stagesJson(const DecodedFile& decoded) {
  return {{"readSeconds", decoded.stages.readSeconds},
          {"decodeSeconds", decoded.stages.decodeSeconds},
          {"joinSeconds", decoded.stages.joinSeconds},
          {"pieces", decoded.stages.pieces},
          {"seamsMet", decoded.stages.seamsMet},
          {"wallSeconds", decoded.seconds}};
}

ExportFormat formatForExtension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  // Drops the leading dot and lowercases, so "Take.WAV" is compared as "wav".
  if (!extension.empty()) extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (ExportFormat format : allCases<ExportFormat>())
    if (fileExtension(format) == extension) return format;
  throw std::runtime_error("no output format has the extension “" + extension + "”");
}

void writeAudio(const AudioSource& source, const std::filesystem::path& path, const EncodeSettings& settings) {
  try {
    AudioEncoder::write(source, std::nullopt, path, settings);
  } catch (const QuarError& error) {
    // A failure that has a write reason for this path is rethrown as that reason; any other error
    // propagates unchanged.
    if (const std::string reason = error.writeFailureReason(path); !reason.empty()) throw std::runtime_error(reason);
    throw;
  }
}

Json timingJson(const DecodedFile& input, double seconds, double writeSeconds) {
  Json json;
  json["frames"] = input.content.frameCount();
  json["channels"] = input.content.channelCount();
  json["sampleRate"] = input.content.sampleRate();
  json["decodeSeconds"] = input.seconds;
  json["seconds"] = seconds;
  json["writeSeconds"] = writeSeconds;
  json["peakResidentBytes"] = peakResidentBytes();
  return json;
}

namespace {

// Owns a posix_spawn_file_actions_t for one spawn. It cannot be copied, because two copies would
// each destroy the same actions.
class SpawnActions {
public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

private:
  posix_spawn_file_actions_t actions_;
};

std::string readAll(int fd) {
  std::string text;
  char buffer[65536];
  // The child wrote through a descriptor that shares this file offset, so the offset sits at the
  // end until it is rewound.
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// This environment with glibc's allocator set to back the heap with transparent huge pages:
// decoded content touches hundreds of MiB, and one fault per 2 MiB instead of per 4 KiB saves
// most of the decode time on virtual machines.
std::vector<std::string> childEnvironment() {
  constexpr const char* tunables =
      "glibc.malloc.hugetlb=1:glibc.malloc.mmap_threshold=33554432:glibc.malloc.top_pad=16777216";
  std::vector<std::string> variables;
  std::string merged = std::string("GLIBC_TUNABLES=") + tunables;
  for (char** variable = environ; *variable; ++variable) {
    const std::string text = *variable;
    // An inherited GLIBC_TUNABLES is appended after these settings; 15 is the length of
    // "GLIBC_TUNABLES=". So "GLIBC_TUNABLES=a=1" becomes these tunables followed by ":a=1".
    if (text.rfind("GLIBC_TUNABLES=", 0) == 0) merged += ":" + text.substr(15);
    else variables.push_back(text);
  }
  variables.push_back(merged);
  return variables;
}

} // namespace

ChildRun runChild(const std::string& program, const std::vector<std::string>& arguments, bool captureOutput,
                  bool hugePageHeap) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // Built from environ on the first call only; later changes to this process's environment do not
  // reach children.
  static const std::vector<std::string> environment = childEnvironment();
  std::vector<char*> envp;
  for (const std::string& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  char** childEnvp = hugePageHeap ? envp.data() : environ;

  // Output goes to an unlinked temporary file, read back after the exit.
  int outputFd = -1;
  if (captureOutput) {
    std::string name = (std::filesystem::temp_directory_path() / "quar-bench-out-XXXXXX").string();
    // O_CLOEXEC keeps the file out of any other child. The dup2 onto descriptor 1 gives the child
    // its own copy, without that flag.
    outputFd = mkostemp(name.data(), O_CLOEXEC);
    if (outputFd < 0) throw std::runtime_error("can’t create a temporary file");
    // Unlinked at once, so the file disappears when outputFd is closed, including on the launch
    // failure below.
    unlink(name.c_str());
  }
  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
  if (captureOutput) posix_spawn_file_actions_adddup2(actions.get(), outputFd, 1);
  else posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);

  ChildRun run;
  const Stopwatch watch;
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), childEnvp);
  if (error != 0) {
    if (outputFd >= 0) close(outputFd);
    throw std::runtime_error("couldn’t launch " + program);
  }
  int status = 0;
  rusage usage{};
  // Retried only when a signal interrupts the wait.
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {}
  run.seconds = watch.seconds();
  // A child killed by signal 9 reports 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // ru_maxrss is in kilobytes on Linux.
  run.peakResidentBytes = static_cast<int64_t>(usage.ru_maxrss) * 1024;
  const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec * 1e-6; };
  run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  if (captureOutput) {
    run.output = readAll(outputFd);
    close(outputFd);
  }
  return run;
}

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::istringstream folders(path);
  // Empty PATH entries are skipped rather than taken as the current directory.
  for (std::string folder; std::getline(folders, folder, ':');)
    if (!folder.empty() && access((std::filesystem::path(folder) / program).c_str(), X_OK) == 0) return true;
  return false;
}

} // namespace quar::bench
