// DataChunk: where the samples of a WAV, RF64, BW64, W64, AIFF/AIFC or CAF file lie and how many
// bytes of them its header states. A recorder or stream that never finished leaves a placeholder
// in place of that size (all bits set, or a size that holds no whole frame, in AIFF a sound chunk
// without sound or too small for its own offset and block size, or the sizes sox writes before it
// goes back to patch them, in CAF a data chunk of its edit count alone), and its samples then run
// to the end of the file. Reads the file with pread; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "io/platform/HeaderPatch.h"

namespace quar {

struct DataChunk {
  // File offset of the first byte of the samples.
  int64_t dataOffset = 0;
  // Bytes of samples the header states; none for a placeholder.
  std::optional<int64_t> statedBytes;
  // Bytes of a frame as the header states them (a block align, a packet's bytes); 1 where it
  // states none before the chunk.
  int64_t frameBytes = 1;
  // The frames the header counts apart from the size (an AIFF's COMM chunk); none where it counts
  // none (0), or a placeholder, or more than a size could state.
  std::optional<int64_t> statedFrames;
  // For a placeholder, or a size past the end of the file: the header with the size the samples
  // up to the end of the file have (as far as its size field can count them).
  HeaderPatch toEnd;

  // The chunk of the file whose header begins at byte `origin` (after tags in front of it); none
  // for other files, or when the chunk is not found.
  static std::optional<DataChunk> find(int fd, int64_t fileBytes, int64_t origin = 0);
};

} // namespace quar
