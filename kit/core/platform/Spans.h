// Spans and FreeRanges: sets of byte spans of the block store's address space, each span joined
// with its neighbours inside one extent. Offsets are the store's own: extent i covers
// [i × extentStride, i × extentStride + its size), and a range's offset in the file is its offset
// here. Not thread-safe: the store guards them with its lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/platform/NodePool.h"

namespace quar::store {

// The address space of extent i starts at offset i × extentStride; an extent is at most this
// long, and a range never spans two.
inline constexpr int64_t extentStride = int64_t{1} << 30;

class Spans {
public:
  explicit Spans(NodePool& nodes) : byOffset_(NodeAllocator<std::pair<const int64_t, int64_t>>(nodes)) {}

  void add(int64_t offset, int64_t bytes);
  void remove(int64_t offset, int64_t bytes);
  // The span that holds the byte at `offset`; none when none does.
  std::optional<std::pair<int64_t, int64_t>> at(int64_t offset) const;
  std::vector<std::pair<int64_t, int64_t>> all() const;
  // The first `count` spans, into `spans` (cleared first; it allocates only past its capacity).
  void first(size_t count, std::vector<std::pair<int64_t, int64_t>>& spans) const;
  int64_t total() const { return total_; }
  bool empty() const { return byOffset_.empty(); }

private:
  using Map = std::map<int64_t, int64_t, std::less<int64_t>, NodeAllocator<std::pair<const int64_t, int64_t>>>;
  Map byOffset_;  // offset → length
  int64_t total_ = 0;
};

// Free address space, for best-fit placement.
class FreeRanges {
public:
  explicit FreeRanges(NodePool& nodes)
      : byOffset_(NodeAllocator<std::pair<const int64_t, int64_t>>(nodes)),
        bySize_(NodeAllocator<std::pair<int64_t, int64_t>>(nodes)) {}

  // Adds the span, joined with the free spans beside it inside its extent.
  void insert(int64_t offset, int64_t bytes);
  // The first `bytes` of the free span that starts at `preferred` when it holds them, else of the
  // smallest free span that does; none when none does.
  std::optional<int64_t> take(int64_t bytes, int64_t preferred);
  // The free span that ends at `end`, and the one that starts there, inside one extent; none
  // where there is none.
  std::optional<std::pair<int64_t, int64_t>> endingAt(int64_t end) const;
  std::optional<std::pair<int64_t, int64_t>> startingAt(int64_t offset) const;
  // Takes out the free spans that start inside [offset, offset + bytes).
  void eraseWithin(int64_t offset, int64_t bytes);

private:
  using Map = std::map<int64_t, int64_t, std::less<int64_t>, NodeAllocator<std::pair<const int64_t, int64_t>>>;
  using Set = std::set<std::pair<int64_t, int64_t>, std::less<std::pair<int64_t, int64_t>>, NodeAllocator<std::pair<int64_t, int64_t>>>;
  void erase(Map::iterator it);
  int64_t takeFrom(Map::iterator it, int64_t bytes);

  Map byOffset_;  // offset → length
  Set bySize_;    // (length, offset)
};

} // namespace quar::store
