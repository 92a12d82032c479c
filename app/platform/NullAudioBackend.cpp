/*
 * Each Stream adds itself to its backend when made and removes itself when destroyed, so pump()
 * and endOutputStreams() reach every live stream under streamsMutex_. start() gives a stream one
 * thread, which runs either runRealTime (one buffer per period on the steady clock) or runManual
 * (it processes the frames pump() adds to pending_, then signals done_). stop() sets stopping_ and
 * joins the thread. end() sets stopping_ without joining, and ended_ lets isRunning() and
 * stoppedOnItsOwn() tell the two apart. Output streams render and then feed the sink; input
 * streams fill from the source, or with zeros, and then capture.
 */
#include "platform/NullAudioBackend.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "base/Numbers.h"
#include "base/QuarError.h"

class NullAudioBackend::Stream final : public AudioStream {
public:
  Stream(NullAudioBackend& backend, const AudioStreamFormat& format, int bufferFrames, double latency,
         AudioRenderCallback render, AudioCaptureCallback capture, InputSource source = {}, OutputSink sink = {})
      : backend_(backend),
        format_(format),
        bufferFrames_(bufferFrames),
        latency_(latency),
        render_(std::move(render)),
        capture_(std::move(capture)),
        source_(std::move(source)),
        sink_(std::move(sink)),
        buffers_(static_cast<size_t>(format.channels), std::vector<float>(static_cast<size_t>(bufferFrames))) {
    // The pointers point into buffers_, which is sized once here and never resized, so they stay
    // valid.
    for (auto& buffer : buffers_) pointers_.push_back(buffer.data());
    backend_.add(this);
  }

  ~Stream() override {
    // The thread is joined before the stream leaves the backend's list, so no callback runs after
    // removal.
    stop();
    backend_.remove(this);
  }

  void start() override {
    // Also a no-op after end(), whose thread stays joinable; only stop() lets the stream start
    // again.
    if (thread_.joinable()) return;
    {
      quar::MutexLock lock(mutex_);
      stopping_ = false;
      pending_ = 0;
    }
    ended_ = false;
    // The clock is read once per start, so setClock() only affects later starts.
    manual_ = backend_.clock() == Clock::manual;
    thread_ = std::thread([this] { manual_ ? runManual() : runRealTime(); });
  }

  void stop() override {
    if (!thread_.joinable()) return;
    {
      quar::MutexLock lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  // After end() the thread is still joinable, so this is false and stoppedOnItsOwn() true until
  // stop().
  bool isRunning() const override { return thread_.joinable() && !ended_; }
  bool stoppedOnItsOwn() const override { return thread_.joinable() && ended_; }
  bool isOutput() const { return render_ != nullptr; }

  // Stops the stream's thread after the buffer it is at; the stream stays started.
  void end() {
    if (!thread_.joinable()) return;
    {
      quar::MutexLock lock(mutex_);
      stopping_ = true;
    }
    ended_ = true;
    wake_.notify_all();
  }
  double sampleRate() const override { return format_.sampleRate; }
  int channels() const override { return format_.channels; }
  double latency() const override { return latency_; }

  // Processes `frames` frames on the stream's thread when it runs on the manual clock;
  // returns when they are done.
  void pump(int64_t frames) {
    // Real-time streams ignore pump().
    if (!thread_.joinable() || !manual_) return;
    quar::MutexLock lock(mutex_);
    pending_ += frames;
    // The wait ends when runManual has brought pending_ to 0; if the stream is stopping it returns
    // early, and frames may still be left in pending_.
    wake_.notify_all();
    while (pending_ != 0 && !stopping_) done_.wait(lock);
  }

private:
  void process(int frames) {
    if (render_) {
      render_(pointers_.data(), format_.channels, frames);
      if (sink_) sink_(pointers_.data(), format_.channels, frames);
    } else {
      if (source_)
        source_(pointers_.data(), format_.channels, frames);
      else
        for (float* buffer : pointers_) std::fill_n(buffer, frames, 0.0f);
      capture_(pointers_.data(), format_.channels, frames);
    }
  }

  void runRealTime() {
    // For example, 512 frames at 48000 Hz gives a period of about 10.67 ms.
    const auto period = std::chrono::duration<double>(bufferFrames_ / format_.sampleRate);
    auto next = std::chrono::steady_clock::now();
    quar::MutexLock lock(mutex_);
    while (!stopping_) {
      // process() runs unlocked, so stop() and end() can take the mutex meanwhile.
      lock.unlock();
      process(bufferFrames_);
      lock.lock();
      // The deadline advances from the previous deadline, not from now, so the time process()
      // takes does not add up as drift.
      next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
      // A wake-up that is not a stop waits again, so only stop() or end() cuts a period short.
      while (!stopping_ && wake_.wait_until(lock, next) == std::cv_status::no_timeout) {
      }
    }
  }

  void runManual() {
    quar::MutexLock lock(mutex_);
    while (true) {
      while (!stopping_ && pending_ <= 0) wake_.wait(lock);
      if (stopping_) break;
      while (pending_ > 0 && !stopping_) {
        // For example, 1200 pending frames with 512-frame buffers are processed as 512, 512 and
        // 176.
        const int frames = static_cast<int>(std::min<int64_t>(pending_, bufferFrames_));
        lock.unlock();
        process(frames);
        lock.lock();
        pending_ -= frames;
      }
      // pump() rechecks pending_ after this, so one notification per batch is enough.
      done_.notify_all();
    }
    // This wakes a pump() still waiting when stopping ends the loop.
    done_.notify_all();
  }

  NullAudioBackend& backend_;
  AudioStreamFormat format_;
  int bufferFrames_;
  double latency_;
  AudioRenderCallback render_;
  AudioCaptureCallback capture_;
  InputSource source_;
  OutputSink sink_;
  std::vector<std::vector<float>> buffers_;
  std::vector<float*> pointers_;
  std::thread thread_;
  quar::Mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable_any done_;
  bool manual_ = false;
  bool stopping_ QUAR_GUARDED_BY(mutex_) = false;
  std::atomic<bool> ended_ = false;  // stopped on its own
  int64_t pending_ QUAR_GUARDED_BY(mutex_) = 0;
};

NullAudioBackend::NullAudioBackend(Clock clock) : clock_(clock) {}

NullAudioBackend::~NullAudioBackend() = default;

std::vector<AudioDeviceInfo> NullAudioBackend::devices() {
  return {{0, "null:output", "Null Output", 0, 2, deviceRate},
          {1, "null:input", "Null Input", inputChannels_, 0, inputRate_}};
}

void NullAudioBackend::refreshDevices() {
  ++refreshes_;
  quar::MutexLock lock(streamsMutex_);
  // While any stream is open, the refresh is counted but the listed input stays as it was.
  if (!streams_.empty()) return;
  inputChannels_ = systemInputChannels_;
  inputRate_ = systemInputRate_;
}

bool NullAudioBackend::accepts(const AudioStreamFormat& format, int device, int channels) const {
  if (format.device && *format.device != device) return false;
  if (format.channels < 1 || format.channels > channels || !(format.sampleRate > 0)) return false;
  // !(sampleRate > 0) also rejects NaN.
  return !supportedRates_ || supportedRates_->contains(format.sampleRate);
}

bool NullAudioBackend::supportsOutput(const AudioStreamFormat& format) { return accepts(format, 0, 2); }

std::unique_ptr<AudioStream> NullAudioBackend::openOutput(const AudioStreamFormat& format, AudioRenderCallback render) {
  if (!supportsOutput(format))
    throw quar::QuarError::unsupportedFormat("output " + quar::formatDouble(format.sampleRate) + " Hz");
  ++outputStreamsOpened_;
  return std::make_unique<Stream>(*this, format, bufferFrames_, outputLatency_, std::move(render), nullptr,
                                  InputSource(), outputSink_);
}

std::unique_ptr<AudioStream> NullAudioBackend::openInput(const AudioStreamFormat& format, AudioCaptureCallback capture) {
  if (!accepts(format, 1, inputChannels_))
    throw quar::QuarError::unsupportedFormat("input " + quar::formatDouble(format.sampleRate) + " Hz");
  return std::make_unique<Stream>(*this, format, bufferFrames_, 0, nullptr, std::move(capture), inputSource_);
}

void NullAudioBackend::pump(int64_t frames) {
  quar::MutexLock lock(streamsMutex_);
  // The streams are pumped one after another under streamsMutex_, so opening or destroying a
  // stream blocks until every stream is done.
  for (Stream* stream : streams_) stream->pump(frames);
}

void NullAudioBackend::endOutputStreams() {
  quar::MutexLock lock(streamsMutex_);
  for (Stream* stream : streams_)
    if (stream->isOutput()) stream->end();
}

void NullAudioBackend::add(Stream* stream) {
  quar::MutexLock lock(streamsMutex_);
  streams_.push_back(stream);
}

void NullAudioBackend::remove(Stream* stream) {
  quar::MutexLock lock(streamsMutex_);
  std::erase(streams_, stream);
}
