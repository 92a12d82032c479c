// quar-decode: decodes one file as the editor opens it (AudioDecoder::decodeBlocks, blocks on the
// heap) and prints one JSON line: frames, channels, sample rate, decoder, the damage when the
// file was read past it or misstates its length ({"declaredFrames": N, "firstDamageFrame": F,
// "audioIntact": B}) and the decode's seconds; or {"error": text} with
// exit status 1. The decode corpus script runs it from the sanitizer build.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <span>
#include <vector>

#include "base/Json.h"
#include "io/AudioDecoder.h"

namespace {

constexpr int64_t blockFrames = 1 << 16;

// A block on the heap that counts its frames once finished, unless the decode has started over.
class CountingRoom final : public quar::BlockRoom {
public:
  CountingRoom(int channels, int64_t frames, std::atomic<int64_t>& total, std::atomic<int>& reading)
      : samples_(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames))), total_(total),
        reading_(reading), myReading_(reading.load()) {
    for (auto& channel : samples_) pointers_.push_back(channel.data());
  }
  std::span<float* const> channels() override { return pointers_; }
  void finish(int64_t frames) override {
    if (reading_.load() == myReading_) total_ += frames;
  }

private:
  std::vector<std::vector<float>> samples_;
  std::vector<float*> pointers_;
  std::atomic<int64_t>& total_;
  std::atomic<int>& reading_;
  int myReading_;
};

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: quar-decode FILE\n";
    return 2;
  }
  std::atomic<int64_t> total{0};
  std::atomic<int> reading{0};
  const auto began = std::chrono::steady_clock::now();
  try {
    const quar::AudioFileInfo info = quar::AudioDecoder::decodeBlocks(
        argv[1], {},
        [&](const quar::AudioFileInfo&) {
          ++reading;
          total = 0;
        },
        [&](int channels, int64_t, int64_t frames) -> std::unique_ptr<quar::BlockRoom> {
          return std::make_unique<CountingRoom>(channels, frames, total, reading);
        },
        blockFrames);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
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
