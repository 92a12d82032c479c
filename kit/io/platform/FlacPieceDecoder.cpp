#include "io/platform/FlacPieceDecoder.h"

#include <algorithm>
#include <utility>

#include "io/platform/AudioStatus.h"
#include "io/platform/FlacFrameReader.h"

namespace quar {

namespace {

// More frames than a seek decodes in its search, by far.
constexpr int64_t seekFrames = 64;

int32_t decodeFrames(FlacFrameReader& reader, int fd, int64_t fileBytes, const FlacStreamLength& stream, int64_t start,
                     int64_t count, const FlacPieceDecoder::Handler& onSamples, FlacPieceDecoder::Seams& seams) {
  if (!reader.start()) return AudioStatus::malformedData;
  // Frames hold little more than their samples would at whole bytes each: a piece that reads more
  // meets bytes that hold none, which the decode in order reads past once (every piece's seek
  // near them would search through them).
  const int64_t frameBytes = int64_t{stream.channels} * ((stream.bitsPerSample + 7) / 8);
  const int64_t largestBlock = stream.blockSize > 0 ? stream.blockSize : 65535;
  reader.limitReading(2 * (count + seekFrames * largestBlock) * frameBytes);
  // The samples' numbers: the stream numbers on from its first frame's.
  const int64_t first = stream.firstSample.value_or(0);
  const int64_t from = first + start, end = from + count;
  if (start > 0) {
    // libFLAC's seek takes the stream to begin at sample 0, unless it has decoded a frame: one
    // read first tells it where the stream's numbers begin.
    if (first > 0 && !reader.skip()) return AudioStatus::malformedData;
    // The seek hands on the frame holding `from`, from `from` on; it fails when the audio ends
    // before `from`.
    if (!reader.seek(from)) return AudioStatus::ok;
  }
  int64_t next = from;  // the number of the first sample of the next frame
  // Where the next frame begins: just past the one before it, or where the audio does.
  int64_t nextFrame = start > 0 ? -1 : stream.audioStart;
  while (next < end) {
    FlacFrameReader::Frame frame;
    const FlacFrameReader::Outcome outcome = reader.next(frame);
    if (outcome == FlacFrameReader::Outcome::end) return AudioStatus::ok;
    if (outcome == FlacFrameReader::Outcome::failed || reader.errors() > 0 || frame.start != next ||
        frame.channels != stream.channels || frame.bitsPerSample != stream.bitsPerSample)
      return AudioStatus::malformedData;
    if (start > 0 && next == from) seams.first = reader.position();
    seams.lastFrame = std::exchange(nextFrame, reader.position());
    if (!onSamples(frame.samples, frame.channels, std::min(frame.frames, end - next), frame.bitsPerSample))
      return AudioStatus::ok;
    next += frame.frames;
  }
  // The stream's last piece ends with its last frame, and no frame follows on, nor does the file
  // end inside the header of one.
  if (end == stream.end)
    return reader.position() > stream.lastFrameOffset && !stream.firstSampleAt(fd, reader.position()) &&
                   !FlacStreamLength::cutFrameHeaderAt(fd, fileBytes, reader.position(), stream.channels,
                                                       stream.bitsPerSample)
               ? AudioStatus::ok
               : AudioStatus::malformedData;
  // Where the piece ends with a frame, the next piece's seek starts on the frame after it, which
  // must follow right here.
  if (next == end && (stream.firstSampleAt(fd, reader.position()) != end || !reader.skip()))
    return AudioStatus::malformedData;
  seams.next = reader.position();
  return AudioStatus::ok;
}

} // namespace

int32_t FlacPieceDecoder::decode(int fd, int64_t fileBytes, const FlacStreamLength& stream, int64_t start, int64_t count,
                                 const Handler& onSamples, const std::function<void()>& whileReading,
                                 double& readSeconds, Seams& seams) {
  FlacFrameReader reader(fd, fileBytes, stream.streamStart, stream.lastFrameOffset + 1, stream.streamInfo,
                         stream.audioStart);
  reader.onEachRead(whileReading);
  const int32_t status = decodeFrames(reader, fd, fileBytes, stream, start, count, onSamples, seams);
  readSeconds += reader.readSeconds();
  return status;
}

} // namespace quar
