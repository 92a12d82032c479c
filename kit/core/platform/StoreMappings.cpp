#include "core/platform/StoreMappings.h"

#include <iterator>

#include "core/platform/Spans.h"

namespace quar::store {

StoreMappings::StoreMappings(NodePool& nodes) : pieces_(NodeAllocator<std::pair<const int64_t, Piece>>(nodes)) {}

void StoreMappings::addExtent(int64_t offset, int64_t bytes) { pieces_.emplace(offset, Piece{bytes, nextMemory_++}); }

void StoreMappings::removeExtent(int64_t offset, int64_t bytes) {
  pieces_.erase(pieces_.lower_bound(offset), pieces_.lower_bound(offset + bytes));
}

StoreMappings::Pieces::const_iterator StoreMappings::at(int64_t offset) const {
  auto it = pieces_.upper_bound(offset);
  if (it == pieces_.begin()) return pieces_.end();
  --it;
  return offset < it->first + it->second.bytes ? it : pieces_.end();
}

bool StoreMappings::mapsFile(int64_t offset) const {
  const auto it = at(offset);
  return it != pieces_.end() && it->second.memory == 0;
}

// The count before and after, side by side: the pieces the bytes overlap become one, and on each
// side the piece beside them is split off (where the same piece goes on past the edge: one more),
// joins them (the file beside the file: one fewer) or stays as it was.
int StoreMappings::cost(int64_t offset, int64_t bytes, bool file, bool fileBefore, bool fileAfter) const {
  const int64_t end = offset + bytes;
  int overlapped = 0;
  for (auto it = at(offset); it != pieces_.end() && it->first < end; ++it) ++overlapped;
  const auto side = [&](int64_t edge, int64_t neighbour, bool fileBeside) {
    if (edge % extentStride == 0) return 0;
    const auto it = at(neighbour);
    if (it == pieces_.end()) return 0;  // the end of an extent
    const bool goesOn = !fileBeside && it->first < edge && edge < it->first + it->second.bytes;
    const bool joins = file && (fileBeside || it->second.memory == 0);
    return (goesOn ? 1 : 0) - (joins ? 1 : 0);
  };
  return 1 - overlapped + side(offset, offset - 1, fileBefore) + side(end, end, fileAfter);
}

void StoreMappings::splitAt(int64_t offset) {
  const auto it = at(offset);
  if (it == pieces_.end() || it->first == offset) return;
  const Piece whole = it->second;
  const int64_t before = offset - it->first;
  pieces_[it->first].bytes = before;
  pieces_.emplace(offset, Piece{whole.bytes - before, whole.memory});
}

void StoreMappings::assign(int64_t offset, int64_t bytes, uint64_t memory) {
  splitAt(offset);
  splitAt(offset + bytes);
  auto it = pieces_.erase(pieces_.lower_bound(offset), pieces_.lower_bound(offset + bytes));
  it = pieces_.emplace_hint(it, offset, Piece{bytes, memory});
  if (memory != 0) return;
  // The file joins the file beside it, inside the extent.
  if (const auto next = std::next(it); next != pieces_.end() && next->first == offset + bytes &&
                                       next->second.memory == 0 && next->first % extentStride != 0) {
    it->second.bytes += next->second.bytes;
    pieces_.erase(next);
  }
  if (it != pieces_.begin() && offset % extentStride != 0) {
    const auto previous = std::prev(it);
    if (previous->second.memory == 0 && previous->first + previous->second.bytes == offset) {
      previous->second.bytes += it->second.bytes;
      pieces_.erase(it);
    }
  }
}

} // namespace quar::store
