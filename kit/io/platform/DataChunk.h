// DataChunk: where the samples of a WAV, RF64, BW64, W64 or AIFF/AIFC file lie and how many bytes
// of them its header states. A recorder or stream that never finished leaves a placeholder in
// place of that size (0 or all bits set; in AIFF a sound chunk without sound), and its samples
// then run to the end of the file. Reads the file with pread; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "io/platform/HeaderPatch.h"

namespace quar {

struct DataChunk {
  // Offset of the first byte of the samples.
  int64_t dataOffset = 0;
  // Bytes of samples the header states; none for a placeholder.
  std::optional<int64_t> statedBytes;
  // For a placeholder: the header with the size the samples up to the end of the file have.
  HeaderPatch toEnd;

  // None for other files, or when the chunk is not found.
  static std::optional<DataChunk> find(int fd, int64_t fileBytes);
};

} // namespace quar
