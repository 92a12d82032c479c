#include "io/platform/FlacFrameReader.h"

#include <algorithm>
#include <chrono>

#include "io/platform/ReadFully.h"

namespace quar {

// libFLAC is shown the file from the stream's marker on: it passes over one ID3v2 tag in front of
// it, not two.
FlacFrameReader::FlacFrameReader(int fd, int64_t fileBytes, int64_t streamStart, int64_t audioEnd,
                                 const HeaderPatch& streamInfo, std::optional<int64_t> framesStart)
    : fd_(fd), fileBytes_(fileBytes), streamStart_(streamStart), audioEnd_(audioEnd), streamInfo_(streamInfo),
      metadataSkipped_(framesStart ? *framesStart - streamStart - streamInfoEnd : 0),
      decoder_(FLAC__stream_decoder_new(), &FLAC__stream_decoder_delete) {}

FlacFrameReader::~FlacFrameReader() = default;

bool FlacFrameReader::start() {
  FLAC__StreamDecoder* d = decoder_.get();
  if (!d ||
      FLAC__stream_decoder_init_stream(d, &readBytes, &seekTo, &tell, &length, &atEnd, &write, &metadata, &error,
                                       this) != FLAC__STREAM_DECODER_INIT_STATUS_OK ||
      !FLAC__stream_decoder_process_until_end_of_metadata(d))
    return false;
  // What libFLAC found amiss in the metadata blocks is no audio lost.
  errors_ = 0;
  return sampleRate() > 0 && channels() > 0;
}

bool FlacFrameReader::seek(int64_t sample) {
  writes_ = 0;
  // libFLAC writes the frame holding `sample`, from there on, before the seek returns.
  seeked_ = FLAC__stream_decoder_seek_absolute(decoder_.get(), static_cast<FLAC__uint64>(sample)) && writes_ == 1;
  if (seeked_) position_ = decodePosition();
  return seeked_;
}

int FlacFrameReader::decodeOnce(Outcome& outcome) {
  FLAC__StreamDecoder* d = decoder_.get();
  writes_ = 0;
  while (writes_ == 0) {
    // A read aborted while libFLAC looks for a frame (the reading limit, a read error) leaves it
    // aborted, and from then on it returns true having done nothing.
    if (!FLAC__stream_decoder_process_single(d) ||
        FLAC__stream_decoder_get_state(d) == FLAC__STREAM_DECODER_ABORTED) {
      outcome = Outcome::failed;
      return 0;
    }
    if (FLAC__stream_decoder_get_state(d) == FLAC__STREAM_DECODER_END_OF_STREAM && writes_ == 0) {
      outcome = Outcome::end;
      return 0;
    }
  }
  outcome = Outcome::frame;
  return writes_;
}

FlacFrameReader::Outcome FlacFrameReader::next(Frame& frame) {
  if (seeked_) {
    seeked_ = false;
    frame = written_;
    return Outcome::frame;
  }
  const int64_t before = decodePosition();
  Outcome outcome;
  if (decodeOnce(outcome) > 1) {
    // Silence made up for frames found missing, over this frame's samples: decode it again with
    // no frame before it to compare with.
    if (before < 0 || !FLAC__stream_decoder_flush(decoder_.get())) return Outcome::failed;
    offset_ = before;
    if (decodeOnce(outcome) > 1) return Outcome::failed;
  }
  if (outcome != Outcome::frame) return outcome;
  position_ = decodePosition();
  frame = written_;
  return Outcome::frame;
}

bool FlacFrameReader::skip() {
  FLAC__StreamDecoder* d = decoder_.get();
  if (!FLAC__stream_decoder_skip_single_frame(d) || FLAC__stream_decoder_get_state(d) == FLAC__STREAM_DECODER_ABORTED)
    return false;
  position_ = decodePosition();
  return true;
}

bool FlacFrameReader::readFrom(int64_t offset) {
  if (!FLAC__stream_decoder_flush(decoder_.get())) return false;
  seeked_ = false;
  offset_ = position_ = offset - streamStart_ - metadataSkipped_;
  return true;
}

int64_t FlacFrameReader::decodePosition() const {
  FLAC__uint64 offset = 0;
  return FLAC__stream_decoder_get_decode_position(decoder_.get(), &offset) ? static_cast<int64_t>(offset) : -1;
}

FLAC__StreamDecoderReadStatus FlacFrameReader::readBytes(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                         void* self) {
  auto& reader = *static_cast<FlacFrameReader*>(self);
  if (reader.bytesRead_ >= reader.readLimit_) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  if (reader.readHook_) reader.readHook_();
  const int64_t shown = reader.offset_;
  const int64_t from = reader.fileOffset(shown);
  // STREAMINFO and the frames after the blocks skipped are read apart.
  int64_t wanted = static_cast<int64_t>(*bytes);
  if (reader.metadataSkipped_ > 0 && shown < streamInfoEnd) wanted = std::min(wanted, streamInfoEnd - shown);
  const auto began = std::chrono::steady_clock::now();
  const int64_t n = readFully(reader.fd_, buffer, wanted, from);
  reader.readSeconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  if (n < 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  reader.streamInfo_.apply(buffer, from, n);
  // STREAMINFO's header, flagged as the last block's.
  constexpr int64_t blockHeader = 4;
  if (reader.metadataSkipped_ > 0 && shown <= blockHeader && blockHeader < shown + n)
    buffer[blockHeader - shown] |= 0x80;
  *bytes = static_cast<size_t>(n);
  reader.offset_ += n;
  reader.bytesRead_ += n;
  return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderSeekStatus FlacFrameReader::seekTo(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* self) {
  static_cast<FlacFrameReader*>(self)->offset_ = static_cast<int64_t>(offset);
  return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

FLAC__StreamDecoderTellStatus FlacFrameReader::tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* self) {
  *offset = static_cast<FLAC__uint64>(static_cast<FlacFrameReader*>(self)->offset_);
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus FlacFrameReader::length(const FLAC__StreamDecoder*, FLAC__uint64* bytes, void* self) {
  const auto& reader = *static_cast<FlacFrameReader*>(self);
  *bytes = static_cast<FLAC__uint64>(reader.audioEnd_ - reader.streamStart_ - reader.metadataSkipped_);
  return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool FlacFrameReader::atEnd(const FLAC__StreamDecoder*, void* self) {
  const auto& reader = *static_cast<FlacFrameReader*>(self);
  return reader.fileOffset(reader.offset_) >= reader.fileBytes_;
}

FLAC__StreamDecoderWriteStatus FlacFrameReader::write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                      const FLAC__int32* const buffer[], void* self) {
  auto& reader = *static_cast<FlacFrameReader*>(self);
  const FLAC__FrameHeader& header = frame->header;
  // `buffer` may lie on libFLAC's stack; the samples it points to stay until the next decode.
  std::copy_n(buffer, std::min<size_t>(header.channels, FLAC__MAX_CHANNELS), reader.channels_.begin());
  reader.written_ = Frame{static_cast<int64_t>(header.number.sample_number), header.blocksize,
                          static_cast<int>(header.channels), static_cast<int>(header.bits_per_sample),
                          reader.channels_.data()};
  ++reader.writes_;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void FlacFrameReader::metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* self) {
  if (block->type == FLAC__METADATA_TYPE_STREAMINFO) static_cast<FlacFrameReader*>(self)->streamInfoBlock_ = block->data.stream_info;
}

void FlacFrameReader::error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* self) {
  ++static_cast<FlacFrameReader*>(self)->errors_;
}

} // namespace quar
