// HeaderPatch: bytes shown in place of those a file holds at one offset, so that a library
// reading the file sees a header as it should have been written (a length an encoder or a
// recorder never filled in, block sizes its frames do not have). Plain data; safe on any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quar {

struct HeaderPatch {
  int64_t offset = 0;
  std::vector<uint8_t> bytes;  // empty: the file is shown as it is

  bool empty() const { return bytes.empty(); }

  // Puts the patched bytes into `buffer`, which holds the `count` bytes read from file offset `from`.
  void apply(uint8_t* buffer, int64_t from, int64_t count) const {
    const int64_t begin = std::max(from, offset);
    const int64_t end = std::min(from + count, offset + static_cast<int64_t>(bytes.size()));
    for (int64_t i = begin; i < end; ++i) buffer[i - from] = bytes[static_cast<size_t>(i - offset)];
  }
};

} // namespace quar
