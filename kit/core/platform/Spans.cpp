/*
 * Keeps sets of byte spans in maps keyed by start offset, merging spans that touch unless they
 * meet on a multiple of extentStride. Spans keeps a running total of covered bytes, and add
 * removes any overlap first so that no byte is counted twice. FreeRanges indexes each free span
 * both by offset and by (length, offset). insert, erase and takeFrom change the two indexes
 * together, so take can find a span by its start or the best fit by its size.
 */
#include "core/platform/Spans.h"

#include <iterator>

namespace quar::store {

void Spans::add(int64_t offset, int64_t bytes) {
  // With {100: 50}, add(120, 50) first cuts [120, 150) off, leaving {100: 20} and a total of 20.
  // It then adds 50 and joins the two into {100: 70}.
  remove(offset, bytes);
  total_ += bytes;
  // Join the neighbours inside the same extent.
  if (offset % extentStride != 0) {
    if (auto it = byOffset_.lower_bound(offset); it != byOffset_.begin()) {
      const auto previous = std::prev(it);
      if (previous->first + previous->second == offset) {
        offset = previous->first;
        bytes += previous->second;
        byOffset_.erase(previous);
      }
    }
  }
  if ((offset + bytes) % extentStride != 0) {
    if (const auto next = byOffset_.find(offset + bytes); next != byOffset_.end()) {
      bytes += next->second;
      byOffset_.erase(next);
    }
  }
  byOffset_.emplace(offset, bytes);
}

void Spans::remove(int64_t offset, int64_t bytes) {
  const int64_t end = offset + bytes;
  auto it = byOffset_.lower_bound(offset);
  // A span that starts before offset can still reach into the range, so the search steps back one
  // when the previous span ends past offset.
  if (it != byOffset_.begin() && std::prev(it)->first + std::prev(it)->second > offset) --it;
  while (it != byOffset_.end() && it->first < end) {
    const auto [start, length] = *it;
    it = byOffset_.erase(it);
    total_ -= length;
    // Parts outside the range go back: removing [120, 150) from {100: 100} leaves {100: 20} and
    // {150: 50}, and the total falls by 30.
    if (start < offset) {
      byOffset_.emplace(start, offset - start);
      total_ += offset - start;
    }
    if (start + length > end) {
      byOffset_.emplace(end, start + length - end);
      total_ += start + length - end;
    }
  }
}

std::optional<std::pair<int64_t, int64_t>> Spans::at(int64_t offset) const {
  auto it = byOffset_.upper_bound(offset);
  if (it == byOffset_.begin()) return std::nullopt;
  --it;
  if (offset >= it->first + it->second) return std::nullopt;
  return *it;
}

std::vector<std::pair<int64_t, int64_t>> Spans::all() const { return {byOffset_.begin(), byOffset_.end()}; }

void Spans::first(size_t count, std::vector<std::pair<int64_t, int64_t>>& spans) const {
  spans.clear();
  for (auto it = byOffset_.begin(); it != byOffset_.end() && spans.size() < count; ++it) spans.push_back(*it);
}

void FreeRanges::insert(int64_t offset, int64_t bytes) {
  // Join the free neighbours inside the same extent.
  auto next = byOffset_.lower_bound(offset);
  if (next != byOffset_.end() && next->first == offset + bytes && (offset + bytes) % extentStride != 0) {
    bytes += next->second;
    erase(next);
  }
  // The lookup is made again because erasing the next span can remove the entry the first
  // lower_bound returned.
  if (auto it = byOffset_.lower_bound(offset); it != byOffset_.begin()) {
    auto previous = std::prev(it);
    if (previous->first + previous->second == offset && offset % extentStride != 0) {
      offset = previous->first;
      bytes += previous->second;
      erase(previous);
    }
  }
  byOffset_.emplace(offset, bytes);
  bySize_.emplace(bytes, offset);
}

void FreeRanges::erase(Map::iterator it) {
  // bySize_ goes first, since its key is read from the entry about to be erased.
  bySize_.erase({it->second, it->first});
  byOffset_.erase(it);
}

void FreeRanges::eraseWithin(int64_t offset, int64_t bytes) {
  for (auto it = byOffset_.lower_bound(offset); it != byOffset_.end() && it->first < offset + bytes;) erase(it++);
}

std::optional<int64_t> FreeRanges::take(int64_t bytes, int64_t preferred) {
  if (const auto after = byOffset_.find(preferred); after != byOffset_.end() && after->second >= bytes)
    return takeFrom(after, bytes);
  // lower_bound on (bytes, 0) gives the shortest free span of at least bytes.
  const auto fit = bySize_.lower_bound({bytes, 0});
  if (fit == bySize_.end()) return std::nullopt;
  return takeFrom(byOffset_.find(fit->second), bytes);
}

int64_t FreeRanges::takeFrom(Map::iterator it, int64_t bytes) {
  const auto [offset, length] = *it;
  erase(it);
  // The rest stays free: taking 100 from {4096: 300} returns 4096 and leaves {4196: 200}.
  if (length > bytes) insert(offset + bytes, length - bytes);
  return offset;
}

std::optional<std::pair<int64_t, int64_t>> FreeRanges::endingAt(int64_t end) const {
  if (end % extentStride == 0) return std::nullopt;
  auto it = byOffset_.lower_bound(end);
  if (it == byOffset_.begin()) return std::nullopt;
  --it;
  if (it->first + it->second != end) return std::nullopt;
  return *it;
}

std::optional<std::pair<int64_t, int64_t>> FreeRanges::startingAt(int64_t offset) const {
  if (offset % extentStride == 0) return std::nullopt;
  const auto it = byOffset_.find(offset);
  if (it == byOffset_.end()) return std::nullopt;
  return *it;
}

} // namespace quar::store
