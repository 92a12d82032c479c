// OggDecoder: one decoder of an Ogg Vorbis stream (libvorbisfile) or Ogg Opus stream
// (libopusfile), reading the file with pread through a descriptor the caller owns, so that
// several decoders read one file at once, one per thread. The length is what the libraries
// give: the last page's granule position less what the start trims (Opus: the pre-skip); Opus
// decodes at 48000 Hz whatever rate it was made from. Samples come as 32-bit floats, one
// buffer per channel, in the stream's own channel order. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace quar {

class OggDecoder {
public:
  enum class Codec { vorbis, opus };
  // What one read found.
  enum class Outcome {
    audio,    // frames were read
    gap,      // data was lost (a damaged or missing page) before the frames read, if any;
              // reading goes on after it
    end,      // the stream has ended
    failure,  // nothing more can be read
  };

  // Where the file's Ogg stream begins: 0, or just after the ID3v2 tags before it; none when
  // no Ogg page begins there.
  static std::optional<int64_t> streamStart(int fd);
  // Opens the stream that begins at byte `start` of the regular file `fd`. Null and an
  // AudioStatus on failure: unrecognizedFormat when the stream holds neither Vorbis nor Opus
  // (Ogg FLAC, Speex, ...), unsupportedFormat when its chained parts differ in rate or channel
  // count, malformedData when the libraries refuse its headers.
  static std::unique_ptr<OggDecoder> open(int fd, int64_t start, int32_t& status);
  ~OggDecoder();
  OggDecoder(const OggDecoder&) = delete;
  OggDecoder& operator=(const OggDecoder&) = delete;

  Codec codec() const { return codec_; }
  double sampleRate() const { return sampleRate_; }
  int channels() const { return channels_; }
  // Frames the stream's granule positions give, >= 0.
  int64_t frames() const { return frames_; }
  // Whether the stream is one part, not several chained ones.
  bool isSinglePart() const { return singlePart_; }
  // Whether the channels follow the Vorbis order of their count (L C R, L R Ls Rs, ...).
  bool hasVorbisChannelOrder() const { return vorbisOrder_; }
  // The bit rate the stream states, bits per second.
  std::optional<uint32_t> nominalBitRate() const { return nominalBitRate_; }

  // Positions the decoder so that the next read starts at frame `frame` ([0, frames()]); an
  // AudioStatus. Vorbis then gives the samples a decode from the start gives there; Opus, whose
  // decoder carries state from packet to packet, gives them once its state has settled, which
  // may take a while (libopusfile itself starts decoding 80 ms early).
  int32_t seek(int64_t frame);
  // Reads up to `maxFrames` (>= 1) frames; `channels` then points at one buffer per channel of
  // `frames` frames, valid until the next call.
  Outcome read(int64_t maxFrames, std::span<const float* const>& channels, int64_t& frames);

private:
  OggDecoder() = default;
  struct Source;
  struct OpusPackets;
  // One read of the library: frames, or a negative library error.
  int64_t readFromLibrary(int64_t maxFrames);
  // The frame the next read starts at, as the library counts.
  int64_t position() const;
  // The byte the library has read to.
  int64_t bytePosition() const;

  std::unique_ptr<Source> source_;
  Codec codec_ = Codec::vorbis;
  void* file_ = nullptr;  // OggVorbis_File or OggOpusFile
  double sampleRate_ = 0;
  int channels_ = 0;
  int64_t frames_ = 0;
  bool singlePart_ = true;
  bool vorbisOrder_ = false;
  std::optional<uint32_t> nominalBitRate_;
  std::unique_ptr<OpusPackets> opusPackets_;
  std::vector<float> interleaved_;          // Opus: what the library wrote
  std::vector<std::vector<float>> planar_;  // Opus: the same, one buffer per channel
  std::vector<const float*> pointers_;
  int64_t next_ = 0;  // the frame the next read should start at
  int64_t lastErrorByte_ = -1;
  int errorsWithoutProgress_ = 0;
};

} // namespace quar
