#include "io/platform/OpusStreams.h"

namespace quar {

namespace {

// The length of an Opus frame coded at `at` (one or two bytes), moving `at` past it; -1 where the
// bytes end first.
int frameLength(std::span<const uint8_t> data, size_t& at) {
  if (at >= data.size()) return -1;
  const int first = data[at++];
  if (first < 252) return first;
  if (at >= data.size()) return -1;
  return first + 4 * data[at++];
}

} // namespace

bool splitOpusStreams(std::span<const uint8_t> data, int streams, std::vector<uint8_t>& bytes,
                      std::vector<std::span<const uint8_t>>& packets) {
  // What is made anew is shorter than `data`: the packets in `bytes` stay where they are.
  bytes.clear();
  bytes.reserve(data.size());
  packets.clear();
  size_t at = 0;
  const auto copy = [&](size_t from, size_t to) {
    bytes.insert(bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(from), data.begin() + static_cast<std::ptrdiff_t>(to));
  };
  for (int stream = 0; stream + 1 < streams; ++stream) {
    const size_t begin = bytes.size();
    if (at >= data.size()) return false;
    const uint8_t toc = data[at++];
    bytes.push_back(toc);
    int64_t frameBytes = 0;
    int64_t padding = 0;
    switch (toc & 3) {
    case 0:  // one frame
    case 1:  // two of one length
      frameBytes = frameLength(data, at) * ((toc & 3) + 1);
      break;
    case 2: {  // two of their own lengths: the first's stays
      const size_t first = at;
      const int a = frameLength(data, at);
      copy(first, at);
      const int b = frameLength(data, at);
      frameBytes = a < 0 || b < 0 ? -1 : a + b;
      break;
    }
    default: {  // a count of frames, padding, and (VBR) the lengths of all but the last, which stay
      if (at >= data.size()) return false;
      const uint8_t count = data[at++];
      bytes.push_back(count);
      const int frames = count & 0x3F;
      if (frames == 0) return false;
      if ((count & 0x40) != 0) {
        for (uint8_t value = 255; value == 255;) {
          if (at >= data.size()) return false;
          value = data[at++];
          bytes.push_back(value);
          padding += value == 255 ? 254 : value;
        }
      }
      if ((count & 0x80) != 0) {
        for (int frame = 0; frame + 1 < frames && frameBytes >= 0; ++frame) {
          const size_t first = at;
          const int length = frameLength(data, at);
          copy(first, at);
          frameBytes = length < 0 ? -1 : frameBytes + length;
        }
        const int last = frameLength(data, at);
        frameBytes = frameBytes < 0 || last < 0 ? -1 : frameBytes + last;
      } else {
        const int length = frameLength(data, at);
        frameBytes = length < 0 ? -1 : int64_t{length} * frames;
      }
    }
    }
    if (frameBytes < 0 || static_cast<int64_t>(at) + frameBytes + padding > std::ssize(data)) return false;
    copy(at, at + static_cast<size_t>(frameBytes + padding));
    at += static_cast<size_t>(frameBytes + padding);
    packets.push_back(std::span<const uint8_t>(bytes).subspan(begin));
  }
  if (at >= data.size()) return false;
  packets.push_back(data.subspan(at));
  return true;
}

} // namespace quar
