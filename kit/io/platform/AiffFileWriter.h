// The plain AIFF side of NativeFileWriter: the 'AIFF' file type (not AIFF-C) with big-endian
// signed 16, 24 or 32-bit linear PCM in its COMM and SSND chunks, and the channel layout in a
// CHAN chunk when one is given, as sox, libsndfile and FFmpeg read it. The sizes are filled in
// when the file is closed.
#pragma once

#include "io/platform/NativeFileWriter.h"

namespace quar {

class AiffFileWriter final : public NativeFileWriter {
public:
  // `format` must be big-endian signed-integer linear PCM of 16, 24 or 32 bits.
  static int32_t create(const std::filesystem::path& path, const StreamDescription& format,
                        std::optional<uint32_t> layoutTag, std::unique_ptr<NativeFileWriter>& file,
                        int* systemError = nullptr);
  ~AiffFileWriter() override;

  int32_t close() override;

private:
  AiffFileWriter(const StreamDescription& format, int descriptor, int64_t soundOffset);
  int32_t writeFrames(const Planar& samples) override;
  // Writes all of `bytes` at the end of the file; ok, or writeFailed keeping the system error.
  int32_t append(const uint8_t* bytes, size_t count);
  int32_t failed(int error);

  int descriptor_;
  int64_t soundOffset_;  // of the SSND chunk's header
  int64_t frames_ = 0;
  std::vector<uint8_t> bytes_;
};

} // namespace quar
