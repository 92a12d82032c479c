// NativeReader: the reading handle of the native audio file layer. It opens MPEG audio files
// (MP3, MP2, MP1) through MpegFileReader, FLAC through FlacFileReader (libFLAC), WAV, WAVEX,
// RF64, W64, AIFF, AIFC, CAF and AU files through libsndfile (SndfileReader), Ogg Vorbis and
// Opus through OggReader (libogg, libvorbis and libopus), and the MP4 family (M4A, M4B, MP4,
// 3GP), ADTS AAC and what libsndfile cannot decode in CAF through libavformat/libavcodec; the
// file's bytes, never its name, choose the library. Everything else (other Ogg codecs included)
// is refused with AudioStatus::unrecognizedFormat. Once the client format (32-bit float, one
// buffer per channel, the file's rate and channel count) is set, reads deliver whole frames in
// client channel order and 0 frames at the end of the file. Failures are AudioStatus codes. One
// handle is used by one thread at a time, except that readers of linear PCM through libsndfile
// serve readAt from any number of threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/AudioFormats.h"
#include "io/platform/AudioStatus.h"
#include "io/platform/NativeAudioFile.h"
#include "io/platform/StreamDescription.h"

namespace quar {

class NativeReader : public NativeAudioFile {
public:
  // Frames a single read may request at most.
  static constexpr int64_t maxReadFrames = 1 << 20;
  // Files with more channels than this are refused.
  static constexpr uint32_t maxChannels = 64;

  // What a reader is opened for: reading the audio, or describing the file from its head. An
  // MPEG audio file described so is not read through, nor read from: its length is what its
  // info frame states, or an estimate from its size, and its damage is not known.
  enum class Scope { audio, header };

  // Opens `path`; on failure returns null and sets `status` (never 0 then).
  static std::unique_ptr<NativeReader> open(const std::filesystem::path& path, int32_t& status,
                                            Scope scope = Scope::audio);
  // Lower-case extensions, without dot, of the files this layer reads.
  static const std::vector<std::string>& readableExtensions();

  const StreamDescription& fileFormat() const { return fileFormat_; }
  // Frames the file holds, >= 0 (0 when unknown): what its header declares, or, where the
  // header misstates it, what the stream or the file's size gives.
  int64_t lengthFrames() const { return lengthFrames_; }
  // Set once the file proved to differ from what it states of itself (a FLAC total its frames
  // contradict, a size beyond the end of the file, MPEG frames skipped or cut, a wrong sample
  // table, a stream cut short) or to hold a stream of another kind after its audio: what it
  // declares, and where the reading lost audio. Set at the open or while reading.
  const std::optional<DecodeDamage>& damage() const { return damage_; }
  // Container code (AudioFileTypeID); 0 when unknown.
  uint32_t fileType() const { return fileType_; }
  // Bit depth of the source samples as the file states it.
  virtual std::optional<int32_t> sourceBitDepth() const { return std::nullopt; }
  // Encoded bit rate in bits per second as the file states it.
  virtual std::optional<uint32_t> bitRate() const { return std::nullopt; }

  std::optional<AudioChannelLayout> fileChannelLayout() const override { return fileLayout_; }
  int32_t setClientChannelLayout(const AudioChannelLayout& layout) override;

  // Accepts only StreamDescription::floatNonInterleaved at the file's rate and channel count;
  // prepares the decoder (unsupportedFormat when the codec has none).
  int32_t setClientFormat(const StreamDescription& client);
  // Reads up to `frames` ([1, maxReadFrames]) frames into one buffer per channel and sets
  // `frames` to the number read; 0 at the end of the file.
  int32_t read(std::span<float* const> channels, int64_t& frames);
  // Makes the reading go on from frame `frame` (>= 0), before any read, the frames before it taken
  // as read: another decode (pieces) delivered them, the audio of the last of them beginning `byte`
  // bytes into the file. False where this reader cannot go on from there (only FLAC's can), or
  // finds no such audio there.
  bool readOnFrom(int64_t frame, int64_t byte);
  // Whether readAt works (linear PCM read through libsndfile).
  virtual bool canReadAt() const { return false; }
  // Reads exactly `frames` (>= 1) frames from frame `start` into one buffer per channel in
  // client order, after setClientFormat; the range must lie within lengthFrames(). Safe to call
  // from several threads at once (not together with read or a client change).
  int32_t readAt(int64_t start, std::span<float* const> channels, int64_t frames) const;

  // The share of the reading done, in [0, 1], never going back: the frames read of lengthFrames()
  // unless the reader weighs its work otherwise.
  virtual double readProgress() const;
  // Called with readProgress() from within a read that works long before it can hand on frames
  // (a FLAC file read once more to weigh a jump in its frames' numbers), at least every quarter
  // MiB of that work; false cancels the read, which fails with AudioStatus::cancelled. Empty:
  // none. Called on the reading thread.
  using ProgressHandler = std::function<bool(double fraction)>;
  void setProgressHandler(ProgressHandler handler) { progressHandler_ = std::move(handler); }

protected:
  NativeReader() = default;
  // Records that the audio as read lacks, replaces or misplaces some of the file's from `frame`
  // on (none: where is not known; the earliest frame is kept), the file declaring `declared`
  // frames (none: no length it could hold).
  void noteDamage(std::optional<int64_t> declared, std::optional<int64_t> frame = std::nullopt);
  // Records that the file states a length (`declared`; none: no length it could hold) other than
  // the frames it holds, which are read whole; audio noted lost stays lost.
  void noteMisstatedLength(std::optional<int64_t> declared);
  // Records that the file states a sample rate (`stated`, Hz) other than the one its audio is read
  // at; audio noted lost stays lost.
  void noteMisstatedRate(double stated);
  // Records that the file goes on with a stream of another kind (`other`), which the reading ends
  // before, the file declaring `declared` frames (none: no length it could hold).
  void noteOtherStream(std::optional<int64_t> declared, DecodeDamage::OtherStream other);
  // Records bytes after the audio that hold none of it, the file declaring `declared` frames;
  // audio noted lost stays lost.
  void noteBytesAfterAudio(std::optional<int64_t> declared);
  // `frames` when positive: a length of 0 declares nothing.
  static std::optional<int64_t> positive(int64_t frames) {
    return frames > 0 ? std::optional(frames) : std::nullopt;
  }

  // Reports readProgress() to the progress handler; false when it cancels.
  bool reportProgress() const { return !progressHandler_ || progressHandler_(readProgress()); }

  // readOnFrom's work, for frame >= 1.
  virtual bool readFileOrderFrom(int64_t /*frame*/, int64_t /*byte*/) { return false; }
  // Called once by setClientFormat.
  virtual int32_t prepareDecoding() { return 0; }
  // Reads up to `maxFrames` frames into `channels`, indexed in file channel order.
  virtual int32_t readFileOrder(float* const* channels, int64_t maxFrames, int64_t& frames) = 0;
  // readAt's work with buffers indexed in file channel order.
  virtual int32_t readFileOrderAt(int64_t /*start*/, float* const* /*channels*/, int64_t /*frames*/) const {
    return AudioStatus::unsupportedFormat;
  }

  StreamDescription fileFormat_;
  int64_t lengthFrames_ = 0;
  std::optional<DecodeDamage> damage_;
  uint32_t fileType_ = 0;
  std::optional<AudioChannelLayout> fileLayout_;

private:
  bool clientFormatSet_ = false;
  std::vector<int> clientOrder_;  // client channel i reads file channel clientOrder_[i]
  std::vector<float*> fileOrderBuffers_;
  int64_t framesRead_ = 0;
  ProgressHandler progressHandler_;
};

} // namespace quar
