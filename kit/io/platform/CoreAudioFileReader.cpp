/*
 * Decodes a file through NativeReader: the constructor opens it and rejects headers that cannot be
 * true, and each decode entry sets the planar float client format (prepareClient) before reading.
 * decode and decodeOnwards share deliver, which reads chunks of chunkFrames into reused channel
 * buffers and hands views of them to onChunk until the reader returns zero frames.
 * decodeConcurrently instead reads fixed blocks at given positions in parallel batches. info
 * builds the AudioFileInfo from the stored format and the reader's own counts.
 */
#include "io/platform/CoreAudioFileReader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

#include "base/Numbers.h"
#include "base/Precondition.h"
#include "base/QuarError.h"
#include "dsp/ParallelFor.h"
#include "io/platform/AudioStatus.h"
#include "io/platform/CoreAudioSupport.h"

namespace quar {

namespace {

// Blocks read at once between two progress reports.
constexpr int64_t concurrentBatch = 32;

// The error_code overload makes a missing or unreadable file yield no size instead of throwing;
// callers then skip what needs it.
std::optional<int64_t> fileSizeOf(const std::filesystem::path& url) {
  std::error_code error;
  const auto size = std::filesystem::file_size(url, error);
  if (error) return std::nullopt;
  return static_cast<int64_t>(size);
}

} // namespace

CoreAudioFileReader::CoreAudioFileReader(std::filesystem::path url, NativeReader::Scope scope) : url_(std::move(url)) {
  int32_t status = AudioStatus::ok;
  // open reports its failure through `status`, which supplies the message's reason.
  ext_ = NativeReader::open(url_, status, scope);
  if (!ext_) throw CoreAudioCannotDecode("The native reader can\u2019t open the file: " + AudioStatus::reason(status));
  const StreamDescription& format = ext_->fileFormat();
  lengthFrames_ = std::max<int64_t>(ext_->lengthFrames(), 0);
  // A header value that cannot be true: no channel, an impossible rate, or more frames than
  // the file's bytes can hold.
  const int64_t bytesPerFrame = format.formatID == AudioFormatID::linearPCM ? format.bytesPerFrame : 0;
  // Without a file size the frame-count check is skipped; compressed audio passes 0 bytes per
  // frame, since its frames have no fixed size.
  const auto fileBytes = fileSizeOf(url_);
  if (format.channelsPerFrame == 0 || !isPlausibleSampleRate(format.sampleRate) ||
      (fileBytes && !canHoldFrames(*fileBytes, lengthFrames_, bytesPerFrame)))
    throw CoreAudioCannotDecode("The native reader can\u2019t describe the audio stream");
  fileFormat_ = format;
  fileType_ = ext_->fileType();
}

void CoreAudioFileReader::prepareClient() {
  const uint32_t channels = fileFormat_.channelsPerFrame;
  const int32_t clientStatus = ext_->setClientFormat(StreamDescription::floatNonInterleaved(fileFormat_.sampleRate, channels));
  const std::string codec = CoreAudioNames::codec(fileFormat_.formatID);
  // unsupportedFormat is told apart so the message names the missing codec rather than a generic
  // reason.
  if (clientStatus == AudioStatus::unsupportedFormat)
    throw CoreAudioCannotDecode("The native reader has no decoder for " + codec);
  if (clientStatus != AudioStatus::ok)
    throw CoreAudioCannotDecode("The native reader can\u2019t decode the " + codec + " audio: " +
                                AudioStatus::reason(clientStatus));
  ChannelLayouts::installCanonicalClientLayout(*ext_, static_cast<int>(channels));
}

AudioFileInfo CoreAudioFileReader::decode(const DecodeProgress& progress, const DecodeFormatHandler& onFormat,
                                          const DecodeChunkHandler& onChunk) {
  prepareClient();
  return deliver(0, progress, &onFormat, onChunk);
}

AudioFileInfo CoreAudioFileReader::decodeOnwards(int64_t from, int64_t byte, const DecodeProgress& progress,
                                                 const DecodeChunkHandler& onChunk) {
  prepareClient();
  if (!ext_->readOnFrom(from, byte))
    throw CoreAudioReadFailure("The native reader can\u2019t go on from frame " + std::to_string(from));
  return deliver(from, progress, nullptr, onChunk);
}

AudioFileInfo CoreAudioFileReader::deliver(int64_t from, const DecodeProgress& progress,
                                           const DecodeFormatHandler* onFormat, const DecodeChunkHandler& onChunk) {
  const uint32_t channels = fileFormat_.channelsPerFrame;
  // The buffers live for the whole decode; pointers tell the reader where to write, and views
  // limit each chunk to the frames actually read.
  std::vector<std::vector<float>> buffers(channels, std::vector<float>(chunkFrames));
  std::vector<float*> pointers(channels);
  std::vector<std::span<const float>> views(channels);
  for (size_t c = 0; c < channels; ++c) pointers[c] = buffers[c].data();

  // Progress as the reader weighs it, never going back, below 1 until the end; the reader also
  // reports from within a long read, where a cancel stops it.
  double reported = 0;
  // Readings 0.5, 0.4 and 1.0 report 0.5, 0.5 and 0.9999; only the final progress(1.0) reaches 1.
  const auto report = [&](double fraction) {
    reported = std::max(reported, std::min(fraction, progressBeforeTheEnd));
    return progress(reported);
  };
  // report captures locals by reference, so the handler is removed on every exit, throws included,
  // before those locals are gone.
  struct HandlerScope {
    NativeReader& reader;
    ~HandlerScope() { reader.setProgressHandler({}); }
  } handlerScope{*ext_};
  if (progress) ext_->setProgressHandler(report);

  // delivered starts at `from`, so for decodeOnwards the returned count includes the earlier
  // frames and a failure is always a CoreAudioReadFailure.
  int64_t delivered = from;
  for (;;) {
    int64_t frames = chunkFrames;
    // frames goes in as the room per buffer and comes back as the frames read; zero marks the end.
    const int32_t status = ext_->read(pointers, frames);
    if (status == AudioStatus::cancelled) throw QuarError::cancelled();
    if (status != AudioStatus::ok) {
      const std::string message =
          "The native reader stopped after " + std::to_string(delivered) + " frames: " + AudioStatus::reason(status);
      // With nothing delivered the caller can still fall back to another decoder, hence
      // CoreAudioCannotDecode marked damaged.
      if (delivered == 0) throw CoreAudioCannotDecode(message, true);
      throw CoreAudioReadFailure(message);
    }
    if (frames == 0) {
      // A header that promised frames but yielded none is undecodable; a truly empty file still
      // gets its format call with length 0.
      if (delivered == 0 && lengthFrames_ > 0) throw CoreAudioCannotDecode("The native reader decoded no audio", true);
      if (delivered == 0 && onFormat) (*onFormat)(info(0));
      if (progress) progress(1.0);
      return info(delivered);
    }
    // The format goes out once, just before the first chunk, with the header's length.
    if (delivered == 0 && onFormat) (*onFormat)(info(lengthFrames_));
    for (size_t c = 0; c < channels; ++c) views[c] = std::span<const float>(buffers[c].data(), static_cast<size_t>(frames));
    onChunk(views);
    delivered += frames;
    if (progress && !report(ext_->readProgress())) throw QuarError::cancelled();
  }
}

bool CoreAudioFileReader::canDecodeConcurrently() const { return ext_->canReadAt() && lengthFrames_ > 0; }

AudioFileInfo CoreAudioFileReader::decodeConcurrently(const DecodeProgress& progress, const DecodeFormatHandler& onFormat,
                                                      const DecodeRoomHandler& onRoom, int64_t blockFrames,
                                                      DecodeStages* stages) {
  QUAR_PRECONDITION(canDecodeConcurrently(), "The file can’t be read at any position");
  QUAR_PRECONDITION(blockFrames >= 1, "Blocks need at least one frame");
  prepareClient();
  const auto channels = static_cast<size_t>(fileFormat_.channelsPerFrame);
  // Rounds up: 100000 frames in blocks of 32768 give 4 blocks, the last holding 100000 − 98304 =
  // 1696 frames.
  const int64_t blocks = (lengthFrames_ + blockFrames - 1) / blockFrames;
  onFormat(info(lengthFrames_));
  using Clock = std::chrono::steady_clock;
  // Atomic because blocks are timed on several pool threads; read time covers readAt alone, join
  // time getting the room and finishing it.
  std::atomic<int64_t> readNanoseconds{0}, joinNanoseconds{0};
  const auto nanoseconds = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
  };
  // Batches of concurrentBatch blocks let progress and cancellation be checked between them: 100
  // blocks report 0.32, 0.64, 0.96 and 1.
  for (int64_t first = 0; first < blocks; first += concurrentBatch) {
    const int64_t count = std::min(concurrentBatch, blocks - first);
    parallelFor(count, true, [&](int64_t index) {
      const int64_t start = (first + index) * blockFrames;
      const int64_t frames = std::min(blockFrames, lengthFrames_ - start);
      const Clock::time_point began = Clock::now();
      // Each block is read straight into its room's channel storage, with no intermediate buffer.
      const std::unique_ptr<BlockRoom> room = onRoom(static_cast<int>(channels), start, frames);
      const Clock::time_point reading = Clock::now();
      if (const int32_t status = ext_->readAt(start, room->channels(), frames); status != AudioStatus::ok)
        throw CoreAudioReadFailure("The native reader stopped at frame " + std::to_string(start) + ": " +
                                   AudioStatus::reason(status));
      const Clock::time_point read = Clock::now();
      room->finish(frames);
      readNanoseconds += nanoseconds(reading, read);
      joinNanoseconds += nanoseconds(began, reading) + nanoseconds(read, Clock::now());
    });
    // After the last batch the decode is finished: a cancel that comes then has nothing left to stop.
    if (progress && !progress(static_cast<double>(first + count) / static_cast<double>(blocks)) &&
        first + count < blocks)
      throw QuarError::cancelled();
  }
  if (stages) *stages = {static_cast<double>(readNanoseconds) * 1e-9, 0, static_cast<double>(joinNanoseconds) * 1e-9, blocks};
  return info(lengthFrames_);
}

AudioFileInfo CoreAudioFileReader::info(int64_t frameCount) const {
  AudioFileInfo info;
  info.url = url_;
  info.containerName = CoreAudioNames::container(fileType_);
  info.codecName = CoreAudioNames::codec(fileFormat_.formatID);
  info.sampleRate = fileFormat_.sampleRate;
  info.channelCount = static_cast<int>(fileFormat_.channelsPerFrame);
  const uint32_t formatID = fileFormat_.formatID;
  if (formatID == AudioFormatID::linearPCM) {
    info.bitDepth = static_cast<int>(fileFormat_.bitsPerChannel);
    info.isFloat = (fileFormat_.formatFlags & AudioFormatFlags::isFloat) != 0;
    info.isLossy = false;
  } else if (formatID == AudioFormatID::appleLossless || formatID == CAFormat::flac) {
    // The reader's count, where it has one, holds what the reading found (a FLAC stream joined on
    // with more bits); the format's code is what the file's header states.
    if (const auto bits = ext_->sourceBitDepth(); bits && *bits >= 1) {
      info.bitDepth = *bits;
    } else {
      // Without a depth from the reader, format flags 1 to 4 give 16, 20, 24 or 32 bits; any other
      // value leaves the depth unset.
      switch (fileFormat_.formatFlags) {
      case 1: info.bitDepth = 16; break;
      case 2: info.bitDepth = 20; break;
      case 3: info.bitDepth = 24; break;
      case 4: info.bitDepth = 32; break;
      default: break;
      }
    }
    info.isLossy = false;
  } else {
    info.isLossy = true;
  }
  info.frameCount = frameCount;
  info.fileSize = fileSizeOf(url_);
  if (formatID != AudioFormatID::linearPCM) {
    if (const auto bitRate = ext_->bitRate(); bitRate && *bitRate != 0) {
      info.bitRateKbps = static_cast<int>(*bitRate / 1000);
    } else if (info.fileSize && frameCount >= 1) {
      // The estimate divides file size by duration: 5,000,000 bytes over 441000 frames at 44100 Hz
      // is 10 s, giving 4000 kbps; frameCount >= 1 keeps the division defined, and the result is
      // capped at int's maximum.
      const double seconds = static_cast<double>(frameCount) / fileFormat_.sampleRate;
      const int64_t kbps = checkedInt(static_cast<double>(*info.fileSize) * 8.0 / seconds / 1000.0);
      info.bitRateKbps = static_cast<int>(std::min<int64_t>(kbps, std::numeric_limits<int>::max()));
    }
  }
  info.nativeExportFormat = CoreAudioNames::nativeExportFormat(fileType_, formatID);
  info.decoderName = "Native";
  info.damage = damage();
  return info;
}

} // namespace quar
