/*
 * Writes a plain AIFF file through a raw descriptor: create checks the format, builds the whole
 * header in memory with its size fields zeroed, writes it and returns a writer whose file position
 * is just past the header. writeFrames interleaves planar integer samples into big-endian bytes
 * and appends them. close pads the data to an even length, patches the three size fields in place
 * and closes the descriptor; the destructor calls it.
 */
#include "io/platform/AiffFileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

namespace quar {

namespace {

// Emits the low `bytes` bytes of `value`, most significant first; 0x0102 with bytes 4 gives 00 00
// 01 02.
void putBigEndian(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void putId(std::vector<uint8_t>& out, const char (&id)[5]) { out.insert(out.end(), id, id + 4); }

// A positive number as the 80-bit IEEE 754 extended value of COMM's sample rate.
void putExtended(std::vector<uint8_t>& out, double value) {
  // frexp gives value = mantissa·2^exponent with mantissa in [0.5, 1), while the extended format
  // stores 1.f·2^(E−16383) with an explicit leading bit, so E is exponent − 1 + 16383 and the
  // 64-bit mantissa is mantissa·2^64 with its top bit set; 44100 = 0.6729…·2^16 gives E = 16398.
  int exponent = 0;
  const double mantissa = std::frexp(value, &exponent);  // in [0.5, 1)
  putBigEndian(out, static_cast<uint64_t>(16382 + exponent), 2);
  putBigEndian(out, static_cast<uint64_t>(std::ldexp(mantissa, 64)), 8);
}

// Where the fields the close fills in lie.
constexpr int64_t formSizeOffset = 4;
// FORM id and size (8), AIFF (4), COMM id and size (8) and the two-byte channel count put COMM's
// frame count at byte 22.
constexpr int64_t commFramesOffset = 22;

// Writes every byte, retrying on EINTR and after short writes; a negative offset writes at the
// descriptor's position, otherwise pwrite writes at `offset`, which is advanced locally while the
// descriptor's position stays put. A write of zero bytes is reported as ENOSPC, since retrying it
// could loop forever.
int32_t writeAll(int descriptor, const uint8_t* bytes, size_t count, int64_t offset, int& error) {
  while (count > 0) {
    const ssize_t written = offset < 0 ? ::write(descriptor, bytes, count) : ::pwrite(descriptor, bytes, count, offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return AudioStatus::writeFailed;
    }
    if (written == 0) {
      error = ENOSPC;
      return AudioStatus::writeFailed;
    }
    bytes += written;
    count -= static_cast<size_t>(written);
    if (offset >= 0) offset += written;
  }
  return AudioStatus::ok;
}

} // namespace

int32_t AiffFileWriter::create(const std::filesystem::path& path, const StreamDescription& format,
                               std::optional<uint32_t> layoutTag, std::unique_ptr<NativeFileWriter>& file,
                               int* systemError) {
  using F = AudioFormatFlags;
  const uint32_t bits = format.bitsPerChannel;
  // Only big-endian signed integers fit plain AIFF, and the channel count must fit COMM's 16-bit
  // field.
  if (format.formatID != AudioFormatID::linearPCM || (format.formatFlags & F::isFloat) != 0 ||
      (format.formatFlags & F::isBigEndian) == 0 || (bits != 16 && bits != 24 && bits != 32) ||
      format.channelsPerFrame > 0xFFFF)
    return AudioStatus::unsupportedFormat;

  std::vector<uint8_t> header;
  putId(header, "FORM");
  putBigEndian(header, 0, 4);  // filled in on close
  putId(header, "AIFF");
  putId(header, "COMM");
  putBigEndian(header, 18, 4);
  putBigEndian(header, format.channelsPerFrame, 2);
  putBigEndian(header, 0, 4);  // frames, filled in on close
  putBigEndian(header, bits, 2);
  putExtended(header, format.sampleRate);
  if (layoutTag) {
    putId(header, "CHAN");
    putBigEndian(header, 12, 4);
    putBigEndian(header, *layoutTag, 4);
    putBigEndian(header, 0, 4);  // no channel bitmap
    putBigEndian(header, 0, 4);  // no channel descriptions
  }
  // soundOffset is 38 without a CHAN chunk (12 for FORM, 26 for COMM) and 58 with one.
  const auto soundOffset = static_cast<int64_t>(header.size());
  putId(header, "SSND");
  putBigEndian(header, 8, 4);  // filled in on close
  putBigEndian(header, 0, 4);  // offset
  putBigEndian(header, 0, 4);  // block size

  const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  // error holds open's errno or, after a failed header write, writeAll's, with the descriptor
  // closed first; either way no writer is returned.
  int error = descriptor < 0 ? errno : 0;
  if (descriptor >= 0 && writeAll(descriptor, header.data(), header.size(), -1, error) != AudioStatus::ok)
    ::close(descriptor);
  if (error != 0) {
    if (systemError) *systemError = error;
    return AudioStatus::fromErrno(error);
  }
  file.reset(new AiffFileWriter(format, descriptor, soundOffset));
  return AudioStatus::ok;
}

AiffFileWriter::AiffFileWriter(const StreamDescription& format, int descriptor, int64_t soundOffset)
    : NativeFileWriter(format), descriptor_(descriptor), soundOffset_(soundOffset) {}

AiffFileWriter::~AiffFileWriter() { close(); }

int32_t AiffFileWriter::failed(int error) {
  systemError_ = error;
  return AudioStatus::writeFailed;
}

int32_t AiffFileWriter::append(const uint8_t* bytes, size_t count) {
  int error = 0;
  return writeAll(descriptor_, bytes, count, -1, error) == AudioStatus::ok ? AudioStatus::ok : failed(error);
}

int32_t AiffFileWriter::writeFrames(const Planar& samples) {
  if (descriptor_ < 0 || samples.ints.empty()) return AudioStatus::writeFailed;
  const size_t width = fileFormat().bitsPerChannel / 8;
  const size_t frames = static_cast<size_t>(samples.frames);
  bytes_.resize(frames * samples.ints.size() * width);
  uint8_t* out = bytes_.data();
  // Full-scale values: the sample is in the top bytes.
  for (size_t i = 0; i < frames; ++i)
    for (const std::vector<int32_t>& channel : samples.ints) {
      const auto value = static_cast<uint32_t>(channel[i]);
      // Width 3 turns 0x12345678 into 12 34 56; width 2 into 12 34.
      for (size_t b = 0; b < width; ++b) *out++ = static_cast<uint8_t>(value >> (24 - 8 * b));
    }
  const int32_t status = append(bytes_.data(), bytes_.size());
  // frames_ counts only frames whose bytes all reached the file; close derives every size from it.
  if (status == AudioStatus::ok) frames_ += samples.frames;
  return status;
}

int32_t AiffFileWriter::close() {
  if (descriptor_ < 0) return AudioStatus::ok;
  const int descriptor = descriptor_;
  const int64_t dataBytes = frames_ * static_cast<int64_t>(fileFormat().bytesPerFrame);
  int32_t status = AudioStatus::ok;
  // Chunks are padded to an even size; the pad is not counted in the sound chunk's size.
  if (dataBytes % 2 != 0) {
    const uint8_t pad = 0;
    status = append(&pad, 1);
  }
  // Mono 24-bit with one frame: dataBytes 3, one pad byte, fileBytes 38 + 16 + 3 + 1 = 58, so FORM
  // holds 50 and SSND 11.
  const int64_t fileBytes = soundOffset_ + 16 + dataBytes + dataBytes % 2;
  const std::pair<int64_t, uint64_t> sizes[] = {{formSizeOffset, static_cast<uint64_t>(fileBytes - 8)},
                                                {commFramesOffset, static_cast<uint64_t>(frames_)},
                                                {soundOffset_ + 4, static_cast<uint64_t>(8 + dataBytes)}};
  for (const auto& [offset, value] : sizes) {
    if (status != AudioStatus::ok) break;
    std::vector<uint8_t> field;
    putBigEndian(field, value, 4);
    int error = 0;
    if (writeAll(descriptor, field.data(), field.size(), offset, error) != AudioStatus::ok) status = failed(error);
  }
  // Clearing descriptor_ first makes a later close, as from the destructor, return ok without
  // touching the file.
  descriptor_ = -1;
  if (::close(descriptor) != 0 && status == AudioStatus::ok && errno != EINTR) status = failed(errno);
  return status;
}

} // namespace quar
