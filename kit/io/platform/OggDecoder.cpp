#include "io/platform/OggDecoder.h"

#include <opus/opusfile.h>
#include <sys/stat.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

#include "io/platform/AudioStatus.h"
#include "io/platform/MpegFrameIndex.h"
#include "io/platform/ReadFully.h"

namespace quar {

namespace {

// The largest Opus packet, in frames at 48000 Hz.
constexpr int64_t opusPacketFrames = 5760;
// Errors in a row that get no further into the file before reading gives up.
constexpr int maxErrorsWithoutProgress = 16;

} // namespace

// The stream as the libraries read it: the file from byte `start` on, read with pread.
struct OggDecoder::Source {
  int fd;
  int64_t start;
  int64_t length;
  int64_t position = 0;

  // Bytes read, or -1 with errno set.
  int64_t read(void* into, int64_t count) {
    const int64_t done = readFully(fd, into, std::clamp<int64_t>(length - position, 0, count), start + position);
    if (done > 0) position += done;
    return done;
  }
  int seek(int64_t offset, int whence) {
    const int64_t base = whence == SEEK_CUR ? position : whence == SEEK_END ? length : 0;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
    if (offset < -base) return -1;
    position = base + offset;
    return 0;
  }

  static size_t vorbisRead(void* into, size_t size, size_t count, void* self) {
    const int64_t n = static_cast<Source*>(self)->read(into, static_cast<int64_t>(size * count));
    if (n < 0) return 0;
    // libvorbisfile takes a short read with errno set for a read error.
    errno = 0;
    return static_cast<size_t>(n) / size;
  }
  static int vorbisSeek(void* self, ogg_int64_t offset, int whence) {
    return static_cast<Source*>(self)->seek(offset, whence);
  }
  static long vorbisTell(void* self) { return static_cast<long>(static_cast<Source*>(self)->position); }

  static int opusRead(void* self, unsigned char* into, int count) {
    const int64_t n = static_cast<Source*>(self)->read(into, count);
    return n < 0 ? OP_EREAD : static_cast<int>(n);
  }
  static int opusSeek(void* self, opus_int64 offset, int whence) {
    return static_cast<Source*>(self)->seek(offset, whence);
  }
  static opus_int64 opusTell(void* self) { return static_cast<Source*>(self)->position; }
};

// Decodes the packets of mono and stereo Opus streams for libopusfile with one plain libopus
// decoder instead of libopusfile's multistream one, which asks the processor for its features on
// every packet (slow where a hypervisor answers). The same samples.
struct OggDecoder::OpusPackets {
  OggOpusFile* file = nullptr;
  OpusDecoder* decoder = nullptr;
  int part = -1;  // the chained part `decoder` is set up for; -1: to be reset

  ~OpusPackets() {
    if (decoder) opus_decoder_destroy(decoder);
  }

  static int decode(void* self, OpusMSDecoder*, void* pcm, const ogg_packet* packet, int frames, int channels,
                    int format, int part) {
    auto& packets = *static_cast<OpusPackets*>(self);
    const OpusHead* head = op_head(packets.file, part);
    if (format != OP_DEC_FORMAT_FLOAT || head->mapping_family != 0) return OP_DEC_USE_DEFAULT;
    // libopusfile resets its decoder where a part begins and after a seek; so does this one.
    if (part != packets.part) {
      int error = OPUS_OK;
      if (packets.decoder) error = opus_decoder_init(packets.decoder, 48000, channels);
      else packets.decoder = opus_decoder_create(48000, channels, &error);
      if (error != OPUS_OK || opus_decoder_ctl(packets.decoder, OPUS_SET_GAIN(head->output_gain)) != OPUS_OK)
        return OP_EFAULT;
      packets.part = part;
    }
    const int decoded = opus_decode_float(packets.decoder, packet->packet, static_cast<opus_int32>(packet->bytes),
                                          static_cast<float*>(pcm), frames, 0);
    return decoded == frames ? 0 : OP_EBADPACKET;
  }
};

namespace {

OggVorbis_File& vorbisFile(void* file) { return *static_cast<OggVorbis_File*>(file); }
OggOpusFile* opusFile(void* file) { return static_cast<OggOpusFile*>(file); }

} // namespace

std::optional<int64_t> OggDecoder::streamStart(int fd) {
  for (int64_t offset = 0;;) {
    std::array<uint8_t, 10> head{};
    const int64_t got = readFully(fd, head.data(), std::ssize(head), offset);
    if (got >= 4 && std::memcmp(head.data(), "OggS", 4) == 0) return offset;
    const int64_t tag = MpegFrameIndex::id3v2Length({head.data(), static_cast<size_t>(std::max<int64_t>(got, 0))});
    if (tag == 0) return std::nullopt;
    offset += tag;
  }
}

std::unique_ptr<OggDecoder> OggDecoder::open(int fd, int64_t start, int32_t& status) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    status = AudioStatus::fromErrno(errno);
    return nullptr;
  }
  std::unique_ptr<OggDecoder> decoder(new OggDecoder);
  decoder->source_.reset(new Source{fd, start, std::max<int64_t>(info.st_size - start, 0)});
  Source* source = decoder->source_.get();

  auto vorbis = std::make_unique<OggVorbis_File>();
  const ov_callbacks vorbisCallbacks{&Source::vorbisRead, &Source::vorbisSeek, nullptr, &Source::vorbisTell};
  const int vorbisError = ov_open_callbacks(source, vorbis.get(), nullptr, 0, vorbisCallbacks);
  if (vorbisError == 0) {
    decoder->codec_ = Codec::vorbis;
    decoder->file_ = vorbis.release();
    OggVorbis_File& file = vorbisFile(decoder->file_);
    const vorbis_info* first = ov_info(&file, 0);
    const long parts = ov_streams(&file);
    for (long part = 1; part < parts; ++part) {
      const vorbis_info* next = ov_info(&file, static_cast<int>(part));
      if (next->rate != first->rate || next->channels != first->channels) {
        status = AudioStatus::unsupportedFormat;
        return nullptr;
      }
    }
    decoder->sampleRate_ = static_cast<double>(first->rate);
    decoder->channels_ = first->channels;
    decoder->frames_ = ov_pcm_total(&file, -1);
    decoder->singlePart_ = parts == 1;
    decoder->vorbisOrder_ = first->channels <= 8;
    if (first->bitrate_nominal > 0 && first->bitrate_nominal <= static_cast<long>(UINT32_MAX))
      decoder->nominalBitRate_ = static_cast<uint32_t>(first->bitrate_nominal);
  } else {
    // libvorbisfile has released what it took.
    if (vorbisError != OV_ENOTVORBIS) {
      status = AudioStatus::malformedData;
      return nullptr;
    }
    source->position = 0;
    const OpusFileCallbacks opusCallbacks{&Source::opusRead, &Source::opusSeek, &Source::opusTell, nullptr};
    int opusError = 0;
    OggOpusFile* file = op_open_callbacks(source, &opusCallbacks, nullptr, 0, &opusError);
    if (!file) {
      status = opusError == OP_ENOTFORMAT ? AudioStatus::unrecognizedFormat : AudioStatus::malformedData;
      return nullptr;
    }
    decoder->codec_ = Codec::opus;
    decoder->file_ = file;
    decoder->opusPackets_ = std::make_unique<OpusPackets>();
    decoder->opusPackets_->file = file;
    op_set_decode_callback(file, &OpusPackets::decode, decoder->opusPackets_.get());
    const int parts = op_link_count(file);
    const int channels = op_channel_count(file, 0);
    for (int part = 1; part < parts; ++part)
      if (op_channel_count(file, part) != channels) {
        status = AudioStatus::unsupportedFormat;
        return nullptr;
      }
    decoder->sampleRate_ = 48000;
    decoder->channels_ = channels;
    decoder->frames_ = op_pcm_total(file, -1);
    decoder->singlePart_ = parts == 1;
    // Mapping family 0 holds one or two channels, family 1 up to eight in Vorbis order.
    decoder->vorbisOrder_ = op_head(file, 0)->mapping_family <= 1;
    decoder->interleaved_.resize(static_cast<size_t>(opusPacketFrames * channels));
    decoder->planar_.assign(static_cast<size_t>(channels), std::vector<float>(opusPacketFrames));
  }
  decoder->pointers_.resize(static_cast<size_t>(decoder->channels_));
  // libvorbisfile can leave a chained stream at its last part.
  if (decoder->frames_ < 0 || decoder->channels_ < 1 ||
      (decoder->position() != 0 && decoder->seek(0) != AudioStatus::ok)) {
    status = AudioStatus::malformedData;
    return nullptr;
  }
  status = AudioStatus::ok;
  return decoder;
}

OggDecoder::~OggDecoder() {
  if (!file_) return;
  if (codec_ == Codec::vorbis) {
    ov_clear(&vorbisFile(file_));
    delete &vorbisFile(file_);
  } else {
    op_free(opusFile(file_));
  }
}

int64_t OggDecoder::position() const {
  return codec_ == Codec::vorbis ? ov_pcm_tell(&vorbisFile(file_)) : op_pcm_tell(opusFile(file_));
}

int64_t OggDecoder::bytePosition() const {
  return codec_ == Codec::vorbis ? ov_raw_tell(&vorbisFile(file_)) : op_raw_tell(opusFile(file_));
}

int32_t OggDecoder::seek(int64_t frame) {
  if (frame < 0 || frame > frames_) return AudioStatus::malformedData;
  if (opusPackets_) opusPackets_->part = -1;
  const int result =
      codec_ == Codec::vorbis ? ov_pcm_seek(&vorbisFile(file_), frame) : op_pcm_seek(opusFile(file_), frame);
  if (result != 0 || position() != frame) return AudioStatus::malformedData;
  next_ = frame;
  return AudioStatus::ok;
}

int64_t OggDecoder::readFromLibrary(int64_t maxFrames) {
  if (codec_ == Codec::vorbis) {
    float** samples = nullptr;
    int part = 0;
    const long frames =
        ov_read_float(&vorbisFile(file_), &samples, static_cast<int>(std::min<int64_t>(maxFrames, INT_MAX)), &part);
    for (int c = 0; c < channels_ && frames > 0; ++c) pointers_[static_cast<size_t>(c)] = samples[c];
    return frames;
  }
  const auto wanted = static_cast<int>(std::min(maxFrames, opusPacketFrames) * channels_);
  const int frames = op_read_float(opusFile(file_), interleaved_.data(), wanted, nullptr);
  for (size_t c = 0; c < planar_.size() && frames > 0; ++c) {
    float* to = planar_[c].data();
    const float* from = interleaved_.data() + c;
    for (int f = 0; f < frames; ++f) to[f] = from[static_cast<size_t>(f) * planar_.size()];
    pointers_[c] = to;
  }
  return frames;
}

OggDecoder::Outcome OggDecoder::read(int64_t maxFrames, std::span<const float* const>& channels, int64_t& frames) {
  frames = 0;
  const int64_t got = readFromLibrary(maxFrames);
  if (got > 0) {
    // The libraries place the frames by the granule positions: a jump means lost data.
    const int64_t start = position() - got;
    const bool jumped = start != next_;
    next_ = start + got;
    errorsWithoutProgress_ = 0;
    channels = pointers_;
    frames = got;
    return jumped ? Outcome::gap : Outcome::audio;
  }
  if (got == 0) return Outcome::end;
  const bool fatal = codec_ == Codec::vorbis
                         ? got == OV_EINVAL
                         : got == OP_EREAD || got == OP_EFAULT || got == OP_EIMPL || got == OP_EINVAL;
  if (fatal) return Outcome::failure;
  // Damaged data: the libraries skip it, so every error gets further into the file.
  const int64_t byte = bytePosition();
  if (byte > lastErrorByte_) {
    lastErrorByte_ = byte;
    errorsWithoutProgress_ = 0;
  } else if (++errorsWithoutProgress_ >= maxErrorsWithoutProgress) {
    return Outcome::failure;
  }
  return Outcome::gap;
}

} // namespace quar
