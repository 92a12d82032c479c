// quar-decode: decodes one file as the editor opens it (AudioDecoder::decodeBlocks, blocks on the
// heap) and prints one JSON line: frames, channels, sample rate, decoder, the damage when the
// file was read past it or misstates its length ({"declaredFrames": N, "firstDamageFrame": F,
// "audioIntact": B}) and the decode's seconds; or {"error": text} with exit status 1. With
// --raw OUT it also writes the samples it delivered to OUT, interleaved 32-bit float in host
// order, as ffmpeg's f32le output holds them. The decode corpus script runs it from the
// sanitizer build.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/Json.h"
#include "io/AudioDecoder.h"

namespace {

constexpr int64_t blockFrames = 1 << 16;

// Where the samples go with --raw: written at their place as each block is finished, from any
// thread. A decode that starts over empties it.
class RawOutput {
public:
  explicit RawOutput(const char* path) : fd_(path ? ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644) : -2) {}
  ~RawOutput() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool failed() const { return fd_ == -1 || failed_; }
  void restart() {
    if (fd_ >= 0 && ::ftruncate(fd_, 0) != 0) failed_ = true;
  }
  void write(std::span<float* const> channels, int64_t start, int64_t frames) {
    if (fd_ < 0 || frames <= 0) return;
    const size_t count = channels.size();
    std::vector<float> interleaved(static_cast<size_t>(frames) * count);
    for (size_t c = 0; c < count; ++c)
      for (int64_t f = 0; f < frames; ++f) interleaved[static_cast<size_t>(f) * count + c] = channels[c][f];
    const auto bytes = static_cast<ssize_t>(interleaved.size() * sizeof(float));
    const auto offset = static_cast<off_t>(start * static_cast<int64_t>(count * sizeof(float)));
    if (::pwrite(fd_, interleaved.data(), static_cast<size_t>(bytes), offset) != bytes) failed_ = true;
  }

private:
  int fd_;
  std::atomic<bool> failed_{false};
};

// A block on the heap that counts its frames once finished (and writes them out), unless the
// decode has started over.
class CountingRoom final : public quar::BlockRoom {
public:
  CountingRoom(int channels, int64_t start, int64_t frames, std::atomic<int64_t>& total, std::atomic<int>& reading,
               RawOutput& raw)
      : samples_(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames))), start_(start),
        total_(total), reading_(reading), myReading_(reading.load()), raw_(raw) {
    for (auto& channel : samples_) pointers_.push_back(channel.data());
  }
  std::span<float* const> channels() override { return pointers_; }
  void finish(int64_t frames) override {
    if (reading_.load() != myReading_) return;
    total_ += frames;
    raw_.write(pointers_, start_, frames);
  }

private:
  std::vector<std::vector<float>> samples_;
  std::vector<float*> pointers_;
  int64_t start_;
  std::atomic<int64_t>& total_;
  std::atomic<int>& reading_;
  int myReading_;
  RawOutput& raw_;
};

} // namespace

int main(int argc, char** argv) {
  const bool withRaw = argc == 4 && std::strcmp(argv[2], "--raw") == 0;
  if (argc != 2 && !withRaw) {
    std::cerr << "usage: quar-decode FILE [--raw OUT.f32]\n";
    return 2;
  }
  RawOutput raw(withRaw ? argv[3] : nullptr);
  std::atomic<int64_t> total{0};
  std::atomic<int> reading{0};
  const auto began = std::chrono::steady_clock::now();
  try {
    const quar::AudioFileInfo info = quar::AudioDecoder::decodeBlocks(
        argv[1], {},
        [&](const quar::AudioFileInfo&) {
          ++reading;
          total = 0;
          raw.restart();
        },
        [&](int channels, int64_t start, int64_t frames) -> std::unique_ptr<quar::BlockRoom> {
          return std::make_unique<CountingRoom>(channels, start, frames, total, reading, raw);
        },
        blockFrames);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (raw.failed()) {
      std::cerr << "quar-decode: writing " << argv[3] << " failed\n";
      return 2;
    }
    quar::Json json{{"frames", total.load()},          {"reportedFrames", info.frameCount},
                    {"channels", info.channelCount},   {"sampleRate", info.sampleRate},
                    {"decoder", info.decoderName},     {"seconds", seconds},
                    {"damage", nullptr}};
    if (info.damage) json["damage"] = *info.damage;
    std::cout << json.dump() << std::endl;
    return 0;
  } catch (const std::exception& error) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::cout << quar::Json{{"error", error.what()}, {"seconds", seconds}}.dump() << std::endl;
    return 1;
  }
}
