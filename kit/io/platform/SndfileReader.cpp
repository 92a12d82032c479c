#include "io/platform/SndfileReader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#include <sndfile.h>

#include "base/AudioFormats.h"
#include "io/platform/AudioStatus.h"
#include "io/platform/DataChunk.h"
#include "io/platform/ReadFully.h"

namespace quar {

namespace {

constexpr int64_t blockFrames = 4096;

uint32_t labelForSndfileChannel(int channel) {
  using L = ChannelLabel;
  switch (channel) {
  case SF_CHANNEL_MAP_MONO: return L::mono;
  case SF_CHANNEL_MAP_LEFT:
  case SF_CHANNEL_MAP_FRONT_LEFT: return L::left;
  case SF_CHANNEL_MAP_RIGHT:
  case SF_CHANNEL_MAP_FRONT_RIGHT: return L::right;
  case SF_CHANNEL_MAP_CENTER:
  case SF_CHANNEL_MAP_FRONT_CENTER: return L::center;
  case SF_CHANNEL_MAP_REAR_CENTER: return L::centerSurround;
  case SF_CHANNEL_MAP_REAR_LEFT: return L::leftSurround;
  case SF_CHANNEL_MAP_REAR_RIGHT: return L::rightSurround;
  case SF_CHANNEL_MAP_LFE: return L::lfeScreen;
  case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER: return L::leftCenter;
  case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER: return L::rightCenter;
  case SF_CHANNEL_MAP_SIDE_LEFT: return L::leftSurroundDirect;
  case SF_CHANNEL_MAP_SIDE_RIGHT: return L::rightSurroundDirect;
  case SF_CHANNEL_MAP_TOP_CENTER: return L::topCenterSurround;
  case SF_CHANNEL_MAP_TOP_FRONT_LEFT: return L::verticalHeightLeft;
  case SF_CHANNEL_MAP_TOP_FRONT_RIGHT: return L::verticalHeightRight;
  case SF_CHANNEL_MAP_TOP_FRONT_CENTER: return L::verticalHeightCenter;
  case SF_CHANNEL_MAP_TOP_REAR_LEFT: return L::topBackLeft;
  case SF_CHANNEL_MAP_TOP_REAR_RIGHT: return L::topBackRight;
  case SF_CHANNEL_MAP_TOP_REAR_CENTER: return L::topBackCenter;
  case SF_CHANNEL_MAP_AMBISONIC_B_W: return L::ambisonicW;
  case SF_CHANNEL_MAP_AMBISONIC_B_X: return L::ambisonicX;
  case SF_CHANNEL_MAP_AMBISONIC_B_Y: return L::ambisonicY;
  case SF_CHANNEL_MAP_AMBISONIC_B_Z: return L::ambisonicZ;
  default: return L::unknown;
  }
}

// The container code for a libsndfile major format; 0 for containers this reader refuses (MPEG
// audio among them: libsndfile reads it no further than its Xing/Info frame counts or its
// first damage; FLAC, which it reads no further than its first damage). `header` holds the
// file's first 12 bytes.
uint32_t fileTypeFor(int majorFormat, const std::array<char, 12>& header) {
  switch (majorFormat) {
  case SF_FORMAT_WAV:
  case SF_FORMAT_WAVEX: return AudioFileTypeID::wave;
  case SF_FORMAT_RF64: return std::memcmp(header.data(), "BW64", 4) == 0 ? AudioFileTypeID::bw64 : AudioFileTypeID::rf64;
  case SF_FORMAT_W64: return AudioFileTypeID::wave64;
  case SF_FORMAT_AIFF: return std::memcmp(header.data() + 8, "AIFC", 4) == 0 ? AudioFileTypeID::aifc : AudioFileTypeID::aiff;
  case SF_FORMAT_CAF: return AudioFileTypeID::caf;
  case SF_FORMAT_AU: return AudioFileTypeID::next;
  default: return 0;
  }
}

// Fills the codec fields of `format` for a libsndfile subtype; false for subtypes this
// reader does not describe.
bool describeSubtype(int majorFormat, int subtype, StreamDescription& format) {
  using F = AudioFormatFlags;
  const bool bigEndian = majorFormat == SF_FORMAT_AIFF || majorFormat == SF_FORMAT_CAF || majorFormat == SF_FORMAT_AU;
  auto pcm = [&](uint32_t bits, uint32_t flags) {
    format.formatID = AudioFormatID::linearPCM;
    format.formatFlags = flags | F::isPacked | (bigEndian && bits > 8 ? F::isBigEndian : 0);
    format.bitsPerChannel = bits;
    format.bytesPerFrame = bits / 8 * format.channelsPerFrame;
    format.bytesPerPacket = format.bytesPerFrame;
    format.framesPerPacket = 1;
  };
  auto compressed = [&](uint32_t formatID, uint32_t flags) {
    format.formatID = formatID;
    format.formatFlags = flags;
  };
  switch (subtype) {
  case SF_FORMAT_PCM_S8:
  case SF_FORMAT_PCM_U8: pcm(8, subtype == SF_FORMAT_PCM_S8 ? F::isSignedInteger : 0); return true;
  case SF_FORMAT_PCM_16: pcm(16, F::isSignedInteger); return true;
  case SF_FORMAT_PCM_24: pcm(24, F::isSignedInteger); return true;
  case SF_FORMAT_PCM_32: pcm(32, F::isSignedInteger); return true;
  case SF_FORMAT_FLOAT: pcm(32, F::isFloat); return true;
  case SF_FORMAT_DOUBLE: pcm(64, F::isFloat); return true;
  case SF_FORMAT_ULAW: compressed(AudioFormatID::uLaw, 0); return true;
  case SF_FORMAT_ALAW: compressed(AudioFormatID::aLaw, 0); return true;
  case SF_FORMAT_IMA_ADPCM:
    compressed(majorFormat == SF_FORMAT_WAV || majorFormat == SF_FORMAT_WAVEX ? AudioFormatID::microsoftIMA
                                                                              : AudioFormatID::appleIMA4,
               0);
    return true;
  case SF_FORMAT_MS_ADPCM: compressed(AudioFormatID::microsoftADPCM, 0); return true;
  case SF_FORMAT_GSM610: compressed(AudioFormatID::microsoftGSM, 0); return true;
  case SF_FORMAT_ALAC_16: compressed(AudioFormatID::appleLossless, 1); return true;
  case SF_FORMAT_ALAC_20: compressed(AudioFormatID::appleLossless, 2); return true;
  case SF_FORMAT_ALAC_24: compressed(AudioFormatID::appleLossless, 3); return true;
  case SF_FORMAT_ALAC_32: compressed(AudioFormatID::appleLossless, 4); return true;
  case SF_FORMAT_MPEG_LAYER_I: compressed(AudioFormatID::mpegLayer1, 0); return true;
  case SF_FORMAT_MPEG_LAYER_II: compressed(AudioFormatID::mpegLayer2, 0); return true;
  case SF_FORMAT_MPEG_LAYER_III: compressed(AudioFormatID::mpegLayer3, 0); return true;
  default: return false;
  }
}

// The sample rate an AIFF or AIFC file whose header begins at `origin` states in its COMM chunk
// (an 80-bit extended float, which libsndfile turns into an integer, 0 into 1 and NaN into a large
// value); none without one.
std::optional<double> aiffSampleRate(int fd, int64_t origin, int64_t fileBytes) {
  const auto bigEndian = [](const unsigned char* bytes, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
  };
  for (int64_t offset = origin + 12; offset + 8 <= fileBytes;) {
    unsigned char chunk[8 + 18];
    const int64_t got = readFully(fd, chunk, sizeof chunk, offset);
    if (got < 8) return std::nullopt;
    const uint64_t size = bigEndian(chunk + 4, 4);
    if (std::memcmp(chunk, "COMM", 4) == 0) {
      if (size < 18 || got < static_cast<int64_t>(sizeof chunk)) return std::nullopt;
      const unsigned char* rate = chunk + 8 + 8;
      const auto exponent = static_cast<int>(bigEndian(rate, 2) & 0x7FFF);
      const uint64_t mantissa = bigEndian(rate + 2, 8);
      const double sign = (rate[0] & 0x80) != 0 ? -1 : 1;
      if (exponent == 0x7FFF)
        return mantissa << 1 == 0 ? sign * std::numeric_limits<double>::infinity()
                                  : std::numeric_limits<double>::quiet_NaN();
      return sign * std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    }
    offset += 8 + static_cast<int64_t>(size + (size & 1));
  }
  return std::nullopt;
}

// The frames `bytes` of IMA or MS ADPCM samples hold, in blocks of `blockBytes` for `channels`
// channels, the last block perhaps cut short; none for other subtypes. A block's header gives its
// first frames (IMA: 4 bytes a channel for one frame; MS: 7 bytes a channel for two); after it IMA
// packs eight frames in 4 bytes a channel, MS a frame in half a byte a channel.
std::optional<int64_t> adpcmFramesIn(int subtype, int64_t channels, int64_t blockBytes, int64_t bytes) {
  const bool ima = subtype == SF_FORMAT_IMA_ADPCM;
  if ((!ima && subtype != SF_FORMAT_MS_ADPCM) || channels < 1 || blockBytes < 1) return std::nullopt;
  const auto framesIn = [&](int64_t block) -> int64_t {
    const int64_t header = (ima ? 4 : 7) * channels;
    if (block < header) return 0;
    return ima ? 1 + (block - header) / header * 8 : 2 + (block - header) * 2 / channels;
  };
  return bytes / blockBytes * framesIn(blockBytes) + framesIn(bytes % blockBytes);
}

// Copies `frames` interleaved frames into the planar buffers, from index `offset` on.
void deinterleave(const float* interleaved, size_t channelCount, sf_count_t frames, float* const* channels,
                  int64_t offset) {
  for (size_t c = 0; c < channelCount; ++c) {
    float* destination = channels[c] + offset;
    const float* source = interleaved + c;
    for (sf_count_t f = 0; f < frames; ++f) destination[f] = source[static_cast<size_t>(f) * channelCount];
  }
}

// The bytes of a linear PCM sample of a libsndfile subtype; 0 for other subtypes.
int pcmSampleBytes(int subtype) {
  switch (subtype) {
  case SF_FORMAT_PCM_S8:
  case SF_FORMAT_PCM_U8: return 1;
  case SF_FORMAT_PCM_16: return 2;
  case SF_FORMAT_PCM_24: return 3;
  case SF_FORMAT_PCM_32:
  case SF_FORMAT_FLOAT: return 4;
  case SF_FORMAT_DOUBLE: return 8;
  default: return 0;
  }
}

// Converts `frames` interleaved frames of linear PCM (a libsndfile subtype) into the planar
// buffers from index `offset` on, as libsndfile converts them to float.
void convertPcm(const uint8_t* bytes, int subtype, bool bigEndian, size_t channelCount, int64_t frames,
                float* const* channels, int64_t offset) {
  const int sampleBytes = pcmSampleBytes(subtype);
  const auto convert = [&](auto toFloat) {
    for (size_t c = 0; c < channelCount; ++c) {
      float* destination = channels[c] + offset;
      const uint8_t* source = bytes + c * static_cast<size_t>(sampleBytes);
      const size_t stride = channelCount * static_cast<size_t>(sampleBytes);
      for (int64_t f = 0; f < frames; ++f) destination[f] = toFloat(source + static_cast<size_t>(f) * stride);
    }
  };
  // The sample's bits, most significant first.
  const auto bits = [bigEndian, sampleBytes](const uint8_t* sample) {
    uint64_t value = 0;
    for (int i = 0; i < sampleBytes; ++i) value = value << 8 | sample[bigEndian ? i : sampleBytes - 1 - i];
    return value;
  };
  switch (subtype) {
  case SF_FORMAT_PCM_U8:
    convert([](const uint8_t* p) { return static_cast<float>(p[0] - 0x80) * (1.0f / 0x80); });
    break;
  case SF_FORMAT_PCM_S8:
    convert([](const uint8_t* p) { return static_cast<float>(static_cast<int8_t>(p[0])) * (1.0f / 0x80); });
    break;
  case SF_FORMAT_PCM_16:
    convert([&](const uint8_t* p) { return static_cast<float>(static_cast<int16_t>(bits(p))) * (1.0f / 0x8000); });
    break;
  case SF_FORMAT_PCM_24:
  case SF_FORMAT_PCM_32: {
    // Scaled in the upper bits of 32, as libsndfile scales both.
    const int shift = 32 - 8 * sampleBytes;
    convert([&](const uint8_t* p) {
      return static_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(bits(p) << shift))) * (1.0f / 2147483648.0f);
    });
    break;
  }
  case SF_FORMAT_FLOAT:
    convert([&](const uint8_t* p) { return std::bit_cast<float>(static_cast<uint32_t>(bits(p))); });
    break;
  case SF_FORMAT_DOUBLE:
    convert([&](const uint8_t* p) { return static_cast<float>(std::bit_cast<double>(bits(p))); });
    break;
  default: break;
  }
}

// A RIFF or RF64 file's LIST chunks that hold a subchunk whose size runs past the end of the
// file, each shown to libsndfile as a JUNK chunk, which it passes over whole: it walks a LIST's
// subchunks by their sizes, and one of 2 or 4 GiB can keep it walking for ever. A LIST holds only
// text; the chunks are walked as far as their sizes lead within the file.
std::vector<HeaderPatch> listsPassedOver(int fd, int64_t fileBytes, int64_t origin) {
  constexpr int maxChunks = 4096;
  std::vector<HeaderPatch> patches;
  std::array<uint8_t, 12> head{};
  if (!readExactly(fd, head.data(), std::ssize(head), origin) || std::memcmp(head.data() + 8, "WAVE", 4) != 0 ||
      (std::memcmp(head.data(), "RIFF", 4) != 0 && std::memcmp(head.data(), "RF64", 4) != 0))
    return patches;
  const auto size = [](const uint8_t* bytes) {
    return int64_t{bytes[0]} | int64_t{bytes[1]} << 8 | int64_t{bytes[2]} << 16 | int64_t{bytes[3]} << 24;
  };
  int64_t at = origin + 12;
  for (int chunks = 0; chunks < maxChunks && at + 12 <= fileBytes; ++chunks) {
    std::array<uint8_t, 12> chunk{};
    if (!readExactly(fd, chunk.data(), std::ssize(chunk), at)) break;
    const int64_t end = at + 8 + size(chunk.data() + 4);
    if (std::memcmp(chunk.data(), "LIST", 4) == 0) {
      int64_t sub = at + 12;
      for (int subchunks = 0; subchunks < maxChunks && sub + 8 <= std::min(end, fileBytes); ++subchunks) {
        std::array<uint8_t, 8> subchunk{};
        if (!readExactly(fd, subchunk.data(), std::ssize(subchunk), sub)) break;
        const int64_t subBytes = size(subchunk.data() + 4);
        if (subBytes > fileBytes - sub - 8) {
          patches.push_back({at, {'J', 'U', 'N', 'K'}});
          break;
        }
        sub += 8 + subBytes + (subBytes & 1);
      }
    }
    at = end + (end & 1);
  }
  return patches;
}

} // namespace

// Reads the file from `origin` on with pread at a position of its own, so that several handles
// can read one descriptor at once, and shows the patched header.
struct SndfileReader::Stream {
  int fd;
  int64_t origin;
  sf_count_t length;
  const std::vector<HeaderPatch>& patches;
  sf_count_t position = 0;

  static sf_count_t size(void* self) { return static_cast<Stream*>(self)->length; }
  static sf_count_t seek(sf_count_t offset, int whence, void* self) {
    auto& stream = *static_cast<Stream*>(self);
    const sf_count_t base = whence == SEEK_CUR ? stream.position : whence == SEEK_END ? stream.length : 0;
    if (base + offset < 0) return -1;
    stream.position = base + offset;
    return stream.position;
  }
  static sf_count_t read(void* destination, sf_count_t count, void* self) {
    auto& stream = *static_cast<Stream*>(self);
    auto* bytes = static_cast<uint8_t*>(destination);
    const int64_t from = stream.origin + stream.position;
    const sf_count_t done = std::max<int64_t>(readFully(stream.fd, bytes, count, from), 0);
    for (const HeaderPatch& patch : stream.patches) patch.apply(bytes, from, done);
    stream.position += done;
    return done;
  }
  static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
  static sf_count_t tell(void* self) { return static_cast<Stream*>(self)->position; }

  // Opens libsndfile over this stream, which must outlive the handle.
  SNDFILE* open(SF_INFO& info) {
    static SF_VIRTUAL_IO io{&size, &seek, &read, &write, &tell};
    return sf_open_virtual(&io, SFM_READ, &info, this);
  }
};

SndfileReader::SndfileReader() = default;

std::unique_ptr<SndfileReader> SndfileReader::open(int fd, int64_t fileBytes, int64_t start, int32_t& status) {
  std::unique_ptr<SndfileReader> reader(new SndfileReader);
  // A PCM size never filled in misstates the length: libsndfile is shown it as it should have
  // been written. ID3v2 tags may come before the container: libsndfile is shown the file from its
  // header on.
  const std::optional<DataChunk> data = DataChunk::find(fd, fileBytes, start);
  if (data) {
    reader->patches_.push_back(data->toEnd);
    reader->origin_ = start;
  }
  std::ranges::move(listsPassedOver(fd, fileBytes, reader->origin_), std::back_inserter(reader->patches_));
  std::array<char, 12> header{};
  if (readFully(fd, header.data(), std::ssize(header), reader->origin_) < 0) {
    status = AudioStatus::fromErrno(errno);
    return nullptr;
  }
  reader->fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (reader->fd_ < 0) {
    status = AudioStatus::fromErrno(errno);
    return nullptr;
  }
  reader->fileBytes_ = fileBytes;
  reader->stream_.reset(new Stream{reader->fd_, reader->origin_, fileBytes - reader->origin_, reader->patches_});
  SF_INFO info{};
  reader->file_ = reader->stream_->open(info);
  if (!reader->file_) {
    status = AudioStatus::fromSndfileError(sf_error(nullptr));
    return nullptr;
  }

  const int majorFormat = info.format & SF_FORMAT_TYPEMASK;
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  reader->fileType_ = fileTypeFor(majorFormat, header);
  if (reader->fileType_ == 0) {
    status = AudioStatus::unrecognizedFormat;
    return nullptr;
  }
  if (info.channels < 1 || static_cast<uint32_t>(info.channels) > maxChannels) {
    status = AudioStatus::unsupportedFormat;
    return nullptr;
  }
  StreamDescription& format = reader->fileFormat_;
  format.sampleRate = info.samplerate;
  if (majorFormat == SF_FORMAT_AIFF)
    if (const auto stated = aiffSampleRate(fd, reader->origin_, fileBytes); stated && !isPlausibleSampleRate(*stated))
      format.sampleRate = *stated;
  format.channelsPerFrame = static_cast<uint32_t>(info.channels);
  if (!describeSubtype(majorFormat, subtype, format)) {
    status = AudioStatus::unsupportedFormat;
    return nullptr;
  }
  // libsndfile reports SF_COUNT_MAX when the length is unknown.
  reader->lengthFrames_ = info.frames > 0 && info.frames < SF_COUNT_MAX ? info.frames : 0;
  if (data && !reader->takeLength(*data, majorFormat, subtype)) {
    status = AudioStatus::unsupportedFormat;
    return nullptr;
  }

  std::vector<int> map(format.channelsPerFrame);
  if (sf_command(reader->file_, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))) == SF_TRUE) {
    std::vector<uint32_t> labels;
    for (int channel : map) labels.push_back(labelForSndfileChannel(channel));
    reader->fileLayout_ = AudioChannelLayout::withLabels(std::move(labels));
  }
  reader->interleaved_.resize(static_cast<size_t>(blockFrames) * format.channelsPerFrame);
  status = AudioStatus::ok;
  return reader;
}

bool SndfileReader::takeLength(const DataChunk& data, int majorFormat, int subtype) {
  const int64_t bytesPerFrame = canReadAt() ? fileFormat_.bytesPerFrame : 0;
  const int64_t heldFrames = bytesPerFrame > 0 ? std::max<int64_t>(fileBytes_ - data.dataOffset, 0) / bytesPerFrame : 0;
  stopsAtLength_ = bytesPerFrame > 0;
  if (!data.statedBytes) {
    // A size never filled in declares nothing, and every whole frame the file holds is read: those
    // past what libsndfile reads of a 32-bit size from the file's bytes.
    if (heldFrames > lengthFrames_ && data.frameBytes == bytesPerFrame) {
      // libsndfile swaps the bytes of samples whose order is not the machine's.
      const bool swapped = sf_command(file_, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_TRUE;
      const bool bigEndian = swapped != (std::endian::native == std::endian::big);
      pastSndfile_ = PcmPastSndfile{lengthFrames_, data.dataOffset, subtype, bigEndian};
      lengthFrames_ = heldFrames;
    }
    // Where the header counts more frames elsewhere (an AIFF's COMM), audio is lost from where the
    // file ends, as in a file cut short.
    if (data.statedFrames && *data.statedFrames > lengthFrames_)
      noteDamage(canHoldFrames(fileBytes_, *data.statedFrames, 0) ? data.statedFrames : std::nullopt, lengthFrames_);
    else
      noteMisstatedLength(std::nullopt);
  } else if (const std::optional<int64_t> adpcm =
                 majorFormat == SF_FORMAT_WAV || majorFormat == SF_FORMAT_WAVEX
                     ? adpcmFramesIn(subtype, fileFormat_.channelsPerFrame, data.frameBytes,
                                     std::min(*data.statedBytes, fileBytes_ - data.dataOffset))
                     : std::nullopt) {
    // libsndfile decodes a last IMA block cut short whole, past the samples it holds, and leaves
    // out a last MS block cut short: the FFmpeg tools read that one.
    if (*adpcm > lengthFrames_) return false;
    lengthFrames_ = *adpcm;
    stopsAtLength_ = true;
  } else if (bytesPerFrame > 0) {
    // The samples end where the size says, or where the file ends before that: audio is lost from
    // there (a size more than a compressed file of this size could hold declares nothing).
    const int64_t statedFrames = *data.statedBytes / bytesPerFrame;
    lengthFrames_ = std::min({lengthFrames_, statedFrames, heldFrames});
    if (*data.statedBytes > fileBytes_ - data.dataOffset)
      noteDamage(canHoldFrames(fileBytes_, statedFrames, 0) ? positive(statedFrames) : std::nullopt, lengthFrames_);
  }
  return true;
}

SndfileReader::~SndfileReader() {
  if (file_) sf_close(file_);
  if (fd_ >= 0) ::close(fd_);
}

int32_t SndfileReader::readFileOrder(float* const* channels, int64_t maxFrames, int64_t& frames) {
  const auto channelCount = static_cast<size_t>(fileFormat_.channelsPerFrame);
  frames = 0;
  while (frames < maxFrames) {
    sf_count_t wanted = std::min<int64_t>(blockFrames, maxFrames - frames);
    if (stopsAtLength_) wanted = std::min<int64_t>(wanted, lengthFrames_ - readFrames_);
    if (wanted == 0) break;
    if (pastSndfile_ && readFrames_ >= pastSndfile_->fromFrame) {
      if (const int32_t status = readPastSndfile(readFrames_, wanted, channels, frames); status != AudioStatus::ok)
        return status;
      frames += wanted;
      readFrames_ += wanted;
      continue;
    }
    if (pastSndfile_) wanted = std::min<int64_t>(wanted, pastSndfile_->fromFrame - readFrames_);
    const sf_count_t got = sf_readf_float(file_, interleaved_.data(), wanted);
    if (got < 0) return AudioStatus::malformedData;
    deinterleave(interleaved_.data(), channelCount, got, channels, frames);
    frames += got;
    readFrames_ += got;
    if (got < wanted) return AudioStatus::fromSndfileError(sf_error(file_));
  }
  return AudioStatus::ok;
}

int32_t SndfileReader::readPastSndfile(int64_t start, int64_t frames, float* const* channels, int64_t at) const {
  const auto channelCount = static_cast<size_t>(fileFormat_.channelsPerFrame);
  const int64_t frameBytes = fileFormat_.bytesPerFrame;
  // Reused by every read on this thread.
  thread_local std::vector<uint8_t> bytes;
  bytes.resize(static_cast<size_t>(blockFrames * frameBytes));
  for (int64_t done = 0; done < frames;) {
    const int64_t count = std::min(blockFrames, frames - done);
    const int64_t offset = pastSndfile_->dataOffset + (start + done) * frameBytes;
    const int64_t got = readFully(fd_, bytes.data(), count * frameBytes, offset);
    if (got < 0) return AudioStatus::fromErrno(errno);
    if (got < count * frameBytes) return AudioStatus::malformedData;
    convertPcm(bytes.data(), pastSndfile_->subtype, pastSndfile_->bigEndian, channelCount, count, channels, at + done);
    done += count;
  }
  return AudioStatus::ok;
}

int32_t SndfileReader::readFileOrderAt(int64_t start, float* const* channels, int64_t frames) const {
  if (!canReadAt()) return AudioStatus::unsupportedFormat;
  if (pastSndfile_ && start + frames > pastSndfile_->fromFrame) {
    const int64_t from = std::max(start, pastSndfile_->fromFrame);
    const int32_t status = readPastSndfile(from, start + frames - from, channels, from - start);
    if (status != AudioStatus::ok) return status;
    if ((frames = from - start) == 0) return AudioStatus::ok;
  }
  Stream stream{fd_, origin_, fileBytes_ - origin_, patches_};
  SF_INFO info{};
  const std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(stream.open(info), &sf_close);
  if (!file) return AudioStatus::fromSndfileError(sf_error(nullptr));
  if (sf_seek(file.get(), start, SEEK_SET) != start) return AudioStatus::malformedData;
  const auto channelCount = static_cast<size_t>(fileFormat_.channelsPerFrame);
  // Reused by every read on this thread.
  thread_local std::vector<float> interleaved;
  interleaved.resize(static_cast<size_t>(blockFrames) * channelCount);
  for (int64_t done = 0; done < frames;) {
    const sf_count_t wanted = std::min<int64_t>(blockFrames, frames - done);
    if (sf_readf_float(file.get(), interleaved.data(), wanted) != wanted) {
      const int error = sf_error(file.get());
      return error == SF_ERR_NO_ERROR ? AudioStatus::malformedData : AudioStatus::fromSndfileError(error);
    }
    deinterleave(interleaved.data(), channelCount, wanted, channels, done);
    done += wanted;
  }
  return AudioStatus::ok;
}

} // namespace quar
