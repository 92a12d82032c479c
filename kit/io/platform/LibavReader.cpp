/*
 * Reads audio through libavformat and a libavcodec decoder, and hands it out as float samples, one
 * buffer per channel. open accepts only the ADTS, CAF and WAVE demuxers and the MP4 demuxer,
 * refusing QuickTime brands and WAVE codecs that have a decoder. It fills the stream description,
 * channel layout, bit depth, bit rate and length. If an MP4 sample table looks wrong, it reopens
 * the file with the edit list ignored and takes the movie's length. prepareDecoding must run
 * before readFileOrder, which pulls decoded frames through nextFrame. Packets the decoder refuses
 * become zeros of their length, tracked in silenceFrames_, so later audio keeps its place. Encoder
 * priming is dropped through framesToSkip_, and output stops at endFrame_.
 */
#include "io/platform/LibavReader.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "io/platform/AudioStatus.h"
#include "io/platform/CoreAudioSupport.h"
#include "io/platform/LibavLibrary.h"

namespace quar {

namespace {

// libavformat's name for its MP4 demuxer. It is compared whole, so only that demuxer matches here
// and in isMovFamily.
constexpr std::string_view movFamily = "mov,mp4,m4a,3gp,3g2,mj2";

void quietLibavLogging() {
  static std::once_flag once;
  // The log level is global to the process, so it is set once and only fatal messages are printed.
  std::call_once(once, [] { libav().av_log_set_level(AV_LOG_FATAL); });
}

// The container code, or 0 for containers this reader refuses.
uint32_t fileTypeFor(const AVFormatContext* format) {
  // The name is that of the demuxer that probed the file, not of its extension.
  const std::string_view name = format->iformat->name;
  if (name == "aac") return AudioFileTypeID::adts;
  if (name == "caf") return AudioFileTypeID::caf;
  if (name == "wav") return AudioFileTypeID::wave;
  // Any other demuxer gives 0, and open refuses the file.
  if (name != movFamily) return 0;
  const AVDictionaryEntry* brandEntry = libav().av_dict_get(format->metadata, "major_brand", nullptr, 0);
  // A file with no major_brand is taken as having an empty brand and is reported as generic
  // MPEG-4.
  const std::string_view brand = brandEntry ? brandEntry->value : "";
  // Prefix matching, because a brand is a four-character code and these brands may end in padding
  // or a version character.
  if (brand.starts_with("M4A")) return AudioFileTypeID::m4a;
  if (brand.starts_with("M4B")) return AudioFileTypeID::m4b;
  if (brand.starts_with("3gp")) return AudioFileTypeID::threeGP;
  if (brand.starts_with("3g2")) return AudioFileTypeID::threeGP2;
  if (brand.starts_with("qt")) return 0;  // QuickTime movies are left to the FFmpeg tools
  return AudioFileTypeID::mpeg4;
}

// The code of a WAVE format tag: Vorbis under its own code, others as 'ms' and the tag.
uint32_t formatIDForWaveTag(uint32_t tag) {
  // These six tags map to Vorbis. Any other tag keeps its low 16 bits under waveTagCodes, so tag
  // 0x1234 gives waveTagCodes | 0x1234.
  switch (tag) {
  case 0x674F:
  case 0x6750:
  case 0x6751:
  case 0x676F:
  case 0x6770:
  case 0x6771: return CAFormat::vorbis;
  default: return CoreAudioNames::waveTagCodes | (tag & 0xFFFF);
  }
}

uint32_t formatIDFor(const AVCodecParameters* codec, uint32_t fileType) {
  // A WAVE codec libav does not know has codec_id NONE but keeps the file's format tag in
  // codec_tag. open lets such files through because no decoder exists for them.
  if (fileType == AudioFileTypeID::wave && codec->codec_id == AV_CODEC_ID_NONE) return formatIDForWaveTag(codec->codec_tag);
  switch (codec->codec_id) {
  case AV_CODEC_ID_AAC:
    // Any other AAC profile, including an unknown one, is reported as plain AAC.
    switch (codec->profile) {
    case FF_PROFILE_AAC_HE: return AudioFormatID::mpeg4AAC_HE;
    case FF_PROFILE_AAC_HE_V2: return AudioFormatID::mpeg4AAC_HE_V2;
    case FF_PROFILE_AAC_LD: return AudioFormatID::mpeg4AAC_LD;
    case FF_PROFILE_AAC_ELD: return AudioFormatID::mpeg4AAC_ELD;
    default: return AudioFormatID::mpeg4AAC;
    }
  case AV_CODEC_ID_ALAC: return AudioFormatID::appleLossless;
  case AV_CODEC_ID_FLAC: return AudioFormatID::flac;
  case AV_CODEC_ID_OPUS: return AudioFormatID::opus;
  case AV_CODEC_ID_MP1: return AudioFormatID::mpegLayer1;
  case AV_CODEC_ID_MP2: return AudioFormatID::mpegLayer2;
  case AV_CODEC_ID_MP3: return AudioFormatID::mpegLayer3;
  case AV_CODEC_ID_AC3: return AudioFormatID::ac3;
  case AV_CODEC_ID_EAC3: return AudioFormatID::enhancedAC3;
  case AV_CODEC_ID_AMR_NB: return AudioFormatID::amr;
  case AV_CODEC_ID_AMR_WB: return AudioFormatID::amrWB;
  case AV_CODEC_ID_PCM_ALAW: return AudioFormatID::aLaw;
  case AV_CODEC_ID_PCM_MULAW: return AudioFormatID::uLaw;
  case AV_CODEC_ID_ADPCM_IMA_QT: return AudioFormatID::appleIMA4;
  // Every PCM variant gives linear PCM; open then sets the width, float or integer, and packing.
  case AV_CODEC_ID_PCM_S8:
  case AV_CODEC_ID_PCM_U8:
  case AV_CODEC_ID_PCM_S16LE:
  case AV_CODEC_ID_PCM_S16BE:
  case AV_CODEC_ID_PCM_S24LE:
  case AV_CODEC_ID_PCM_S24BE:
  case AV_CODEC_ID_PCM_S32LE:
  case AV_CODEC_ID_PCM_S32BE:
  case AV_CODEC_ID_PCM_F32LE:
  case AV_CODEC_ID_PCM_F32BE:
  case AV_CODEC_ID_PCM_F64LE:
  case AV_CODEC_ID_PCM_F64BE: return AudioFormatID::linearPCM;
  default: {
    // The sample entry's own code, stored little-endian by libav.
    const uint32_t tag = codec->codec_tag;
    // Reverses the byte order, so the code's first character becomes the high byte. Bytes
    // 'a','b','c','d', held as 0x64636261, give 0x61626364.
    return (tag & 0xFF) << 24 | (tag >> 8 & 0xFF) << 16 | (tag >> 16 & 0xFF) << 8 | tag >> 24;
  }
  }
}

bool isFloatPCM(AVCodecID id) {
  return id == AV_CODEC_ID_PCM_F32LE || id == AV_CODEC_ID_PCM_F32BE || id == AV_CODEC_ID_PCM_F64LE ||
         id == AV_CODEC_ID_PCM_F64BE;
}

uint32_t labelForChannel(AVChannel channel) {
  // libav's first eighteen channels follow the speaker bitmap, as labels 1 to 18 do.
  if (channel >= AV_CHAN_FRONT_LEFT && channel <= AV_CHAN_TOP_BACK_RIGHT) return static_cast<uint32_t>(channel) + 1;
  // Channels beyond that range are mapped one by one. Any without a label counts as unknown, so
  // the layout still has one label per channel.
  switch (channel) {
  case AV_CHAN_STEREO_LEFT: return ChannelLabel::leftTotal;
  case AV_CHAN_STEREO_RIGHT: return ChannelLabel::rightTotal;
  case AV_CHAN_WIDE_LEFT: return ChannelLabel::leftWide;
  case AV_CHAN_WIDE_RIGHT: return ChannelLabel::rightWide;
  case AV_CHAN_LOW_FREQUENCY_2: return ChannelLabel::lfe2;
  case AV_CHAN_AMBISONIC_BASE: return ChannelLabel::ambisonicW;
  default: return ChannelLabel::unknown;
  }
}

std::optional<AudioChannelLayout> layoutFor(const AVChannelLayout& layout) {
  // Only these orders can be listed by index. An unspecified or ambisonic order gives no layout,
  // and fileLayout_ stays empty.
  if (layout.order != AV_CHANNEL_ORDER_NATIVE && layout.order != AV_CHANNEL_ORDER_CUSTOM) return std::nullopt;
  // A single channel is labeled mono, not the front-center label its index would give.
  if (layout.nb_channels == 1) return AudioChannelLayout::withLabels({ChannelLabel::mono});
  std::vector<uint32_t> labels;
  for (int i = 0; i < layout.nb_channels; ++i)
    labels.push_back(labelForChannel(libav().av_channel_layout_channel_from_index(&layout, static_cast<unsigned>(i))));
  return AudioChannelLayout::withLabels(std::move(labels));
}

// Opens `path` with libavformat. `ignoreEditList` has the MP4 demuxer hand out every packet
// of the sample table, whatever the edit list keeps.
int openInput(const std::filesystem::path& path, bool ignoreEditList, AVFormatContext*& format) {
  AVDictionary* options = nullptr;
  // Limits libavformat to the file protocol, including for anything the container itself refers
  // to.
  libav().av_dict_set(&options, "protocol_whitelist", "file", 0);
  if (ignoreEditList) libav().av_dict_set(&options, "ignore_editlist", "1", 0);
  // The "file:" prefix keeps a path from being read as another protocol's URL.
  const std::string url = "file:" + path.string();
  // On failure libavformat frees the context and nulls `format`, so closing it later does nothing.
  const int result = libav().avformat_open_input(&format, url.c_str(), nullptr, &options);
  // Options the demuxer did not take stay in the dictionary; it is freed on success and on failure
  // alike.
  libav().av_dict_free(&options);
  return result;
}

bool isMovFamily(const AVFormatContext* format) { return format->iformat->name == movFamily; }

// The movie's length (its header's, in a file of one track) in frames at `sampleRate`; 0 when
// unknown.
int64_t movieFrames(const AVFormatContext* format, int sampleRate) {
  // With more than one stream the movie's duration need not be the audio's, so it is not used.
  if (format->nb_streams != 1 || format->duration <= 0 || sampleRate <= 0) return 0;
  // The duration is in AV_TIME_BASE units (microseconds). For example, 2,500,000 at 44100 Hz gives
  // 110250 frames.
  return libav().av_rescale(format->duration, sampleRate, AV_TIME_BASE);
}

// Whether an MP4 sample table cannot be right: its timing (a delta out of all proportion) left
// most packets outside the edit list, so that they would be dropped, or made the track's length
// disagree with the movie's by more than a tenth of a second.
bool sampleTableIsWrong(const AVFormatContext* format, AVStream* stream, uint32_t formatID, int64_t lengthFrames) {
  // Linear PCM is indexed in chunks, not in the table's samples.
  if (formatID != AudioFormatID::linearPCM && stream->nb_frames > 0) {
    // Counts the index entries the edit list keeps, meaning those not flagged for discard. With
    // 100 packets and 90 kept, 10 exceeds 4 and the table is judged wrong.
    int64_t kept = 0;
    const int entries = libav().avformat_index_get_entries_count(stream);
    for (int i = 0; i < entries; ++i)
      if ((libav().avformat_index_get_entry(stream, i)->flags & AVINDEX_DISCARD_FRAME) == 0) ++kept;
    // Priming and padding cover a few packets at most.
    if (stream->nb_frames - kept > 4) return true;
  }
  const int sampleRate = stream->codecpar->sample_rate;
  const int64_t movie = movieFrames(format, sampleRate);
  // The tolerance is a tenth of a second: 4800 frames at 48000 Hz. A length of 0 against a known
  // movie length counts as a mismatch.
  return movie > 0 && std::abs(movie - lengthFrames) > sampleRate / 10;
}

int64_t littleEndian32(const uint8_t* bytes) {
  // Little-endian, low byte first. The top byte is shifted as unsigned so that bit 31 does not
  // overflow an int, and the result ranges from 0 to 2^32 − 1.
  return static_cast<int64_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}

// The frames the decoder is to drop at the start and at the end of `packet`'s audio.
std::pair<int64_t, int64_t> skippedFrames(const AVPacket* packet) {
  size_t size = 0;
  const uint8_t* skip = libav().av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
  // The first four bytes give the frames to skip at the start and the next four those at the end.
  // Side data of only four bytes has no end skip.
  if (!skip || size < 4) return {0, 0};
  return {littleEndian32(skip), size >= 8 ? littleEndian32(skip + 4) : 0};
}

// The encoder priming the edit list drops: the skip the demuxer puts on the stream's first
// packet. Reads packets of `format` up to that one.
int64_t primingFrames(AVFormatContext* format, int streamIndex) {
  AVPacket* packet = libav().av_packet_alloc();
  // If no packet can be allocated, no priming is dropped.
  if (!packet) return 0;
  int64_t frames = 0;
  // Reads from the current position and throws away packets of other streams. Because this
  // consumes packets, its only caller reopens the file afterwards.
  while (libav().av_read_frame(format, packet) >= 0) {
    const bool first = packet->stream_index == streamIndex;
    if (first) frames = skippedFrames(packet).first;
    libav().av_packet_unref(packet);
    if (first) break;
  }
  libav().av_packet_free(&packet);
  return frames;
}

// Whether a decoder's error is about the packet it was given (the decoder goes on with the next).
bool isDamage(int error) {
  // EAGAIN and EOF are flow signals and ENOMEM is a lack of memory. Every other negative code is
  // taken as a bad packet and leads to a decoder restart.
  return error < 0 && error != AVERROR(EAGAIN) && error != AVERROR_EOF && error != AVERROR(ENOMEM);
}

// Converts `count` samples of channel `channel` from `offset` of a decoded frame.
void convertSamples(const AVFrame* frame, int channel, int offset, int count, float* destination) {
  const auto format = static_cast<AVSampleFormat>(frame->format);
  const bool planar = libav().av_sample_fmt_is_planar(format) != 0;
  const int channels = frame->ch_layout.nb_channels;
  const int stride = planar ? 1 : channels;
  const uint8_t* base = frame->extended_data[planar ? channel : 0];
  // Planar data has one plane per channel, so sample i is at offset + i. Interleaved data steps by
  // the channel count: stereo, channel 1, offset 3 reads indices 7, 9, 11 and so on.
  const int first = planar ? offset : offset * channels + channel;
  auto convert = [&](auto* typed, auto toFloat) {
    for (int i = 0; i < count; ++i) destination[i] = toFloat(typed[first + i * stride]);
  };
  // The packed format folds each planar variant into its packed one, so a single switch handles
  // both layouts.
  switch (libav().av_get_packed_sample_fmt(format)) {
  case AV_SAMPLE_FMT_U8:
    // Unsigned 8-bit is centered on 0x80: 0 gives −1.0, 0x80 gives 0 and 0xFF gives 127/128.
    convert(base, [](uint8_t x) { return static_cast<float>(static_cast<int>(x) - 0x80) * (1.0f / 0x80); });
    break;
  case AV_SAMPLE_FMT_S16:
    convert(reinterpret_cast<const int16_t*>(base), [](int16_t x) { return static_cast<float>(x) * (1.0f / 0x8000); });
    break;
  case AV_SAMPLE_FMT_S32:
    convert(reinterpret_cast<const int32_t*>(base),
            [](int32_t x) { return static_cast<float>(x) * (1.0f / 2147483648.0f); });
    break;
  case AV_SAMPLE_FMT_S64:
    convert(reinterpret_cast<const int64_t*>(base),
            [](int64_t x) { return static_cast<float>(static_cast<double>(x) * (1.0 / 9223372036854775808.0)); });
    break;
  case AV_SAMPLE_FMT_FLT: convert(reinterpret_cast<const float*>(base), [](float x) { return x; }); break;
  case AV_SAMPLE_FMT_DBL:
    convert(reinterpret_cast<const double*>(base), [](double x) { return static_cast<float>(x); });
    break;
  // Any other sample format is delivered as silence.
  default: std::fill_n(destination, count, 0.0f); break;
  }
}

} // namespace

std::unique_ptr<LibavReader> LibavReader::open(const std::filesystem::path& path, int32_t& status) {
  // Without FFmpeg the file is reported as no demuxer recognizing it.
  if (!LibavLibrary::shared()) {
    status = AudioStatus::unrecognizedFormat;
    return nullptr;
  }
  quietLibavLogging();
  std::unique_ptr<LibavReader> reader(new LibavReader());
  // From here the reader owns format_, so its destructor releases what each early return leaves
  // open.
  int result = openInput(path, false, reader->format_);
  if (result < 0) {
    // INVALIDDATA means no demuxer matched the contents; other errors keep their own status.
    status = result == AVERROR_INVALIDDATA ? AudioStatus::unrecognizedFormat : AudioStatus::fromAVError(result);
    return nullptr;
  }
  reader->fileType_ = fileTypeFor(reader->format_);
  if (reader->fileType_ == 0) {
    status = AudioStatus::unrecognizedFormat;
    return nullptr;
  }
  // Reads ahead to fill in codec parameters such as frame_size, durations and channel layout.
  if ((result = libav().avformat_find_stream_info(reader->format_, nullptr)) < 0) {
    status = AudioStatus::fromAVError(result);
    return nullptr;
  }
  reader->streamIndex_ = libav().av_find_best_stream(reader->format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (reader->streamIndex_ < 0) {
    status = AudioStatus::unsupportedFormat;
    return nullptr;
  }
  AVStream* stream = reader->format_->streams[reader->streamIndex_];
  const AVCodecParameters* codec = stream->codecpar;
  const int channels = codec->ch_layout.nb_channels;
  // A negative or too-large channel count is refused before it sizes any output.
  if (channels < 0 || static_cast<uint32_t>(channels) > maxChannels) {
    status = AudioStatus::unsupportedFormat;
    return nullptr;
  }
  // libsndfile reads WAVE files; those it refused are described here only when no decoder reads
  // their codec, so that the failure to decode names it. The others are left to the FFmpeg tools.
  if (reader->fileType_ == AudioFileTypeID::wave && libav().avcodec_find_decoder(codec->codec_id)) {
    status = AudioStatus::unrecognizedFormat;
    return nullptr;
  }

  StreamDescription& format = reader->fileFormat_;
  format.sampleRate = codec->sample_rate;
  format.channelsPerFrame = static_cast<uint32_t>(channels);
  format.formatID = formatIDFor(codec, reader->fileType_);
  // A frame_size of 0 means libav reports no fixed packet size, and 0 is stored as well.
  format.framesPerPacket = codec->frame_size > 0 ? static_cast<uint32_t>(codec->frame_size) : 0;
  // The raw depth is preferred; the coded depth is used only when libav gives no raw depth.
  const int sourceBits = codec->bits_per_raw_sample > 0 ? codec->bits_per_raw_sample : codec->bits_per_coded_sample;
  if (format.formatID == AudioFormatID::linearPCM) {
    format.bitsPerChannel = static_cast<uint32_t>(libav().av_get_bits_per_sample(codec->codec_id));
    format.formatFlags = (isFloatPCM(codec->codec_id) ? AudioFormatFlags::isFloat : AudioFormatFlags::isSignedInteger) |
                         AudioFormatFlags::isPacked;
    // Divides before multiplying: 24-bit stereo gives 3 × 2 = 6 bytes per frame.
    format.bytesPerFrame = format.bitsPerChannel / 8 * format.channelsPerFrame;
    format.bytesPerPacket = format.bytesPerFrame;
    format.framesPerPacket = 1;
  } else if (format.formatID == AudioFormatID::appleLossless || format.formatID == AudioFormatID::flac) {
    // Lossless formats carry the source bit depth in their flags.
    format.formatFlags = AudioFormatFlags::sourceDepthCode(sourceBits);
  }
  if (sourceBits > 0) reader->sourceBitDepth_ = sourceBits;
  // A bit rate that does not fit 32 bits is left unset.
  if (codec->bit_rate > 0 && codec->bit_rate <= UINT32_MAX) reader->bitRate_ = static_cast<uint32_t>(codec->bit_rate);
  reader->fileLayout_ = layoutFor(codec->ch_layout);

  if (codec->sample_rate > 0 && stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    // Stream time base to sample rate: a duration of 180000 in 1/90000 at 48000 Hz gives 96000
    // frames.
    reader->lengthFrames_ = libav().av_rescale_q(stream->duration, stream->time_base, AVRational{1, codec->sample_rate});
    // For ADTS the duration is neither an end nor a declared length, so decoding runs until
    // packets run out.
    if (reader->fileType_ != AudioFileTypeID::adts) {
      reader->endFrame_ = reader->lengthFrames_;
      reader->declaredFrames_ = positive(reader->lengthFrames_);
    }
    // Only an MP4 track's length counts as exact. readFileOrder then reports a stream that ends
    // short of it as damage.
    reader->lengthIsExact_ = isMovFamily(reader->format_);
  } else if (codec->sample_rate > 0 && reader->format_->duration > 0) {
    // A container-wide duration only fills the length; it sets no end and declares nothing.
    reader->lengthFrames_ = libav().av_rescale(reader->format_->duration, codec->sample_rate, AV_TIME_BASE);
  }
  // The status is assigned inside the condition, so a failed reopen returns its own error.
  if (isMovFamily(reader->format_) && sampleTableIsWrong(reader->format_, stream, format.formatID, reader->lengthFrames_) &&
      (status = reader->ignoreSampleTable(path)) != AudioStatus::ok)
    return nullptr;
  status = AudioStatus::ok;
  return reader;
}

int32_t LibavReader::ignoreSampleTable(const std::filesystem::path& path) {
  const AVStream* stream = format_->streams[streamIndex_];
  // The table's packet count and the priming must be taken from this first opening: primingFrames
  // consumes packets, and the reopen below ignores the edit list.
  tablePackets_ = stream->nb_frames;
  framesToSkip_ = primingFrames(format_, streamIndex_);
  if (const int64_t movie = movieFrames(format_, stream->codecpar->sample_rate); movie > 0) lengthFrames_ = movie;
  libav().avformat_close_input(&format_);
  int result = openInput(path, true, format_);
  if (result >= 0) result = libav().avformat_find_stream_info(format_, nullptr);
  if (result < 0) return AudioStatus::fromAVError(result);
  streamIndex_ = libav().av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (streamIndex_ < 0) return AudioStatus::unsupportedFormat;
  // The end is set again in readFileOrder, once as many packets as the table listed have been
  // read.
  endFrame_.reset();
  lengthIsExact_ = false;
  sampleTableIgnored_ = true;
  // Every packet is read: only the length the table gives was wrong.
  declaredFrames_ = positive(lengthFrames_);
  noteMisstatedLength(declaredFrames_);
  return AudioStatus::ok;
}

LibavReader::~LibavReader() {
  // Each free takes a pointer to null, as left by a failed open or a reader that never decoded.
  libav().av_frame_free(&frame_);
  libav().av_packet_free(&packet_);
  libav().avcodec_free_context(&codec_);
  libav().avformat_close_input(&format_);
}

// Must run before readFileOrder, which dereferences frame_ and feeds codec_.
int32_t LibavReader::prepareDecoding() {
  packet_ = libav().av_packet_alloc();
  frame_ = libav().av_frame_alloc();
  if (!packet_ || !frame_) return AudioStatus::fromAVError(AVERROR(ENOMEM));
  return openDecoder();
}

int32_t LibavReader::openDecoder() {
  const AVStream* stream = format_->streams[streamIndex_];
  const AVCodec* decoder = libav().avcodec_find_decoder(stream->codecpar->codec_id);
  if (!decoder) return AudioStatus::unsupportedFormat;
  codec_ = libav().avcodec_alloc_context3(decoder);
  if (!codec_) return AudioStatus::fromAVError(AVERROR(ENOMEM));
  // Cleared on every open, so restartDecoder reopens only after this decoder has produced a frame.
  decoderUsed_ = false;
  if (libav().avcodec_parameters_to_context(codec_, stream->codecpar) < 0) return AudioStatus::unsupportedFormat;
  // Gives the decoder the stream's time base for packet timestamps and durations.
  codec_->pkt_timebase = stream->time_base;
  if (libav().avcodec_open2(codec_, decoder, nullptr) < 0) return AudioStatus::unsupportedFormat;
  return AudioStatus::ok;
}

int32_t LibavReader::nextFrame(bool& ended) {
  ended = false;
  for (;;) {
    // Drains decoded frames first and reads a packet only once the decoder asks for more.
    int result = libav().avcodec_receive_frame(codec_, frame_);
    if (result == 0) decoderUsed_ = true;
    // A frame is kept only when its channel count matches fileFormat_, since readFileOrder writes
    // exactly that many output channels.
    if (result == 0 && frame_->ch_layout.nb_channels == static_cast<int>(fileFormat_.channelsPerFrame)) {
      packetYielded_ = true;
      lastFrameSamples_ = frame_->nb_samples;
      return AudioStatus::ok;
    }
    // A frame with another channel count is treated like a refused packet and also restarts the
    // decoder.
    if (result == 0 || isDamage(result)) {
      libav().av_frame_unref(frame_);
      if (const int32_t status = restartDecoder(); status != AudioStatus::ok) return status;
      continue;
    }
    if (result != AVERROR(EAGAIN) && result != AVERROR_EOF) return AudioStatus::fromAVError(result);
    // The decoder wants input or is done, so the packet last sent is finished. Its frames become
    // silence if it was damaged and gave nothing.
    settlePacket();
    // After the flush packet, the next EAGAIN or EOF means nothing more will come.
    if (result == AVERROR_EOF || flushed_) {
      ended = true;
      return AudioStatus::ok;
    }
    result = libav().av_read_frame(format_, packet_);
    if (result == AVERROR_EOF) {
      // At end of file a null packet makes the decoder give out the frames it still holds.
      flushed_ = true;
      result = libav().avcodec_send_packet(codec_, nullptr);
    } else if (result < 0) {
      return AudioStatus::fromAVError(result);
    } else if (packet_->stream_index != streamIndex_) {
      libav().av_packet_unref(packet_);
      continue;
    } else {
      ++packetsRead_;
      packetFrames_ = packetFrames(packet_);
      // The audio of the packets before, lost ones included, is all delivered or due.
      packetStart_ = delivered_ + std::max<int64_t>(silenceFrames_ - framesToSkip_, 0);
      // packetStart_ is where noteDamage places this packet's loss. With 1000 frames delivered,
      // 2048 silent frames pending and 1024 still to skip, it is 2048.
      result = libav().avcodec_send_packet(codec_, packet_);
      libav().av_packet_unref(packet_);
      // A refused packet is lost. Its measured frames become silence in settlePacket, because it
      // yields no frame.
      if (isDamage(result)) {
        if (const int32_t status = restartDecoder(); status != AudioStatus::ok) return status;
        continue;
      }
    }
    if (result < 0 && result != AVERROR(EAGAIN) && result != AVERROR_EOF) return AudioStatus::fromAVError(result);
  }
}

int32_t LibavReader::restartDecoder() {
  // Marks the current packet so that settlePacket counts its frames as silence if it gave no
  // frame.
  noteDamage(declaredFrames_, packetStart_);
  packetDamaged_ = true;
  // A run of refused packets costs one restart.
  if (!decoderUsed_) return AudioStatus::ok;
  libav().avcodec_free_context(&codec_);
  return openDecoder();
}

void LibavReader::settlePacket() {
  // A damaged packet that gave no frame adds its length as silence: a refused 1024-frame packet
  // adds 1024 zeros.
  if (packetDamaged_ && !packetYielded_) silenceFrames_ += packetFrames_;
  packetDamaged_ = false;
  packetYielded_ = false;
  packetFrames_ = 0;
}

int64_t LibavReader::packetFrames(const AVPacket* packet) const {
  // Packets the demuxer flags for discard give no output.
  if ((packet->flags & AV_PKT_FLAG_DISCARD) != 0) return 0;
  // Without the sample table a packet's duration means nothing.
  if (sampleTableIgnored_ || packet->duration <= 0)
    return codec_->frame_size > 0 ? codec_->frame_size : lastFrameSamples_;
  const AVStream* stream = format_->streams[streamIndex_];
  const auto [start, end] = skippedFrames(packet);
  const int64_t frames =
      libav().av_rescale_q(packet->duration, stream->time_base, AVRational{1, stream->codecpar->sample_rate});
  // Duration less both skips, never below 0. For example, 1024 frames with a start skip of 576
  // gives 448.
  return std::max<int64_t>(frames - start - end, 0);
}

int32_t LibavReader::readFileOrder(float* const* channels, int64_t maxFrames, int64_t& frames) {
  frames = 0;
  while (frames < maxFrames) {
    // Output stops at the end frame even when more audio decodes.
    if (endFrame_ && delivered_ >= *endFrame_) {
      ended_ = true;
      break;
    }
    if (silenceFrames_ > 0) {
      // Lost priming is dropped as the decoded one would be.
      const int64_t skipped = std::min(silenceFrames_, framesToSkip_);
      silenceFrames_ -= skipped;
      framesToSkip_ -= skipped;
      int64_t count = std::min(silenceFrames_, maxFrames - frames);
      if (endFrame_) count = std::min(count, *endFrame_ - delivered_);
      for (int c = 0; c < static_cast<int>(fileFormat_.channelsPerFrame); ++c) std::fill_n(channels[c] + frames, count, 0.0f);
      silenceFrames_ -= count;
      frames += count;
      delivered_ += count;
      continue;
    }
    // Reached only with no silence pending, so a short or zero count returned means the end.
    if (ended_) break;
    // frame_ starts with no samples, so the first call fetches a frame here.
    if (frameOffset_ >= frame_->nb_samples) {
      libav().av_frame_unref(frame_);
      frameOffset_ = 0;
      bool ended = false;
      if (const int32_t status = nextFrame(ended); status != AudioStatus::ok) return status;
      ended_ = ended;
      // Without the table, the movie's length ends the audio where it falls in the last packet.
      if (sampleTableIgnored_ && !endFrame_ && tablePackets_ > 0 && packetsRead_ >= tablePackets_ &&
          lengthFrames_ >= delivered_)
        endFrame_ = lengthFrames_;
      continue;
    }
    int64_t count = std::min<int64_t>(frame_->nb_samples - frameOffset_, maxFrames - frames);
    // Priming is consumed from decoded frames without output and moves only frameOffset_.
    if (framesToSkip_ > 0) {
      count = std::min(count, framesToSkip_);
      framesToSkip_ -= count;
      frameOffset_ += static_cast<int>(count);
      continue;
    }
    // Clipped so that delivered_ never passes endFrame_.
    if (endFrame_) count = std::min(count, *endFrame_ - delivered_);
    for (int c = 0; c < static_cast<int>(fileFormat_.channelsPerFrame); ++c)
      convertSamples(frame_, c, frameOffset_, static_cast<int>(count), channels[c] + frames);
    frameOffset_ += static_cast<int>(count);
    frames += count;
    delivered_ += count;
  }
  // A stream that ends before the length its sample table states was cut short.
  if (ended_ && lengthIsExact_ && delivered_ < lengthFrames_) noteDamage(declaredFrames_, delivered_);
  return AudioStatus::ok;
}

} // namespace quar
