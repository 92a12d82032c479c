/*
 * Implements the piece table. `segments_` lists views into shared blocks, and `starts_` holds each
 * segment's first content frame; `reindex` rebuilds `starts_` and `frameCount_` after any change
 * to `segments_`. Lookups binary-search `starts_` through `segmentIndex`, then `read`,
 * `readPadded`, `pageIn`, `sample` and `slice` walk the segments forward from there.
 * `removeSubrange`, `insert` and `append` all call `replaceSubrange`. It builds a new list from
 * the head before the range, the other content's segments and the tail after it, possibly compacts
 * that list, and only then swaps it in.
 */
#include "core/AudioContent.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "base/Precondition.h"
#include "core/AudioContentBuilder.h"

namespace quar {

namespace {

// Returns its argument unchanged so it can run inside member initializer lists, before any field
// is set.
int checkedChannelCount(int channelCount) {
  QUAR_PRECONDITION(channelCount >= 1, "AudioContent needs at least one channel");
  return channelCount;
}

} // namespace

AudioContent::AudioContent(int channelCount, double sampleRate)
    : channelCount_(checkedChannelCount(channelCount)), sampleRate_(sampleRate) {}

AudioContent::AudioContent(int channelCount, double sampleRate, std::vector<Segment> segments)
    : channelCount_(checkedChannelCount(channelCount)), sampleRate_(sampleRate) {
  segments_.reserve(segments.size());
  for (auto& segment : segments) {
    // Empty segments are dropped so every entry of `starts_` belongs to a segment that holds at
    // least one frame, which `segmentIndex` relies on.
    if (segment.count <= 0) continue;
    QUAR_PRECONDITION(segment.block && segment.block->channelCount() == channelCount_,
                      "Segment block must have the content's channel count");
    // Checking `offset >= 0` first and comparing `count` with `frameCount - offset` keeps the test
    // free of the overflow that `offset + count` could cause.
    QUAR_PRECONDITION(segment.offset >= 0 && segment.count <= segment.block->frameCount() - segment.offset,
                      "Segment must lie inside its block");
    segments_.push_back(std::move(segment));
  }
  // The initializer list leaves `starts_` empty and `frameCount_` at zero; this fills both from
  // the kept segments.
  reindex();
}

AudioContent::AudioContent(const std::vector<std::vector<float>>& channels, double sampleRate)
    : AudioContent(checkedChannelCount(static_cast<int>(channels.size())), sampleRate) {
  for (const auto& channel : channels)
    QUAR_PRECONDITION(channel.size() == channels.front().size(), "Channels must have equal length");
  AudioContentBuilder builder(channelCount_, sampleRate);
  builder.append(channels);
  *this = builder.build();
}

AudioContent AudioContent::copying(const AudioSource& source, std::optional<FrameRange> range) {
  AudioContentBuilder builder(source.channelCount(), source.sampleRate());
  source.forEachChunk(range, AudioBlock::preferredFrameCount,
                      [&](ChannelViews chunk, int64_t) { builder.append(chunk); });
  return builder.build();
}

AudioContent AudioContent::silence(int64_t frames, int channelCount, double sampleRate) {
  checkedChannelCount(channelCount);
  if (frames < 1) return {channelCount, sampleRate};
  // One silent block no longer than `frames` backs every segment; with `frames = 2 * blockFrames +
  // 5` there are three segments over it, two full and one of 5 frames.
  const int64_t blockFrames = std::min(frames, AudioBlock::preferredFrameCount);
  const BlockRef zeros = AudioBlock::make(
      std::vector<std::vector<float>>(static_cast<size_t>(channelCount), std::vector<float>(static_cast<size_t>(blockFrames))));
  std::vector<Segment> segments;
  // Rounded-up division, so the final short segment is counted.
  segments.reserve(static_cast<size_t>((frames + blockFrames - 1) / blockFrames));
  for (int64_t start = 0; start < frames; start += blockFrames)
    segments.push_back({zeros, 0, std::min(blockFrames, frames - start)});
  return {channelCount, sampleRate, std::move(segments)};
}

// Binary search for the last start not after `frame`. With starts {0, 100, 250} and frame 180: mid
// 1 gives lo 1, mid 2 gives hi 1, result 1. Negative frames give 0; frames past the end give the
// last segment.
size_t AudioContent::segmentIndex(int64_t frame) const {
  size_t lo = 0;
  size_t hi = starts_.empty() ? 0 : starts_.size() - 1;
  while (lo < hi) {
    // Rounding mid up guarantees progress: with `hi == lo + 1` a rounded-down mid would set `lo =
    // mid` forever.
    const size_t mid = (lo + hi + 1) / 2;
    if (frame < starts_[mid])
      hi = mid - 1;
    else
      lo = mid;
  }
  return lo;
}

void AudioContent::read(FrameRange range, std::span<float* const> destinations) const {
  QUAR_PRECONDITION(range.lowerBound >= 0 && range.upperBound <= frameCount_, "read outside the content");
  readInto(range, destinations, 0);
}

void AudioContent::readInto(FrameRange range, std::span<float* const> destinations, int64_t destinationOffset) const {
  // An empty list would otherwise index `segments_[0]`, since `segmentIndex` returns 0 there.
  if (range.isEmpty() || segments_.empty()) return;
  const size_t channels = std::min(destinations.size(), static_cast<size_t>(channelCount_));
  size_t i = segmentIndex(range.lowerBound);
  int64_t pos = range.lowerBound;
  while (true) {
    const Segment& segment = segments_[i];
    const int64_t local = pos - starts_[i];
    // End of the copied part in segment-local frames: the segment's end, or the range's end when
    // that falls inside it.
    const int64_t end = std::min(range.upperBound - starts_[i], segment.count);
    const int64_t n = end - local;
    // Destination index: the caller's offset plus the frames already copied from earlier segments.
    const int64_t target = destinationOffset + pos - range.lowerBound;
    segment.block->noteUse();
    for (size_t c = 0; c < channels; ++c) {
      const float* source = segment.block->channel(static_cast<int>(c)) + segment.offset + local;
      std::copy(source, source + n, destinations[c] + target);
    }
    pos += n;
    // Also stops after the last segment, so the loop never indexes past `segments_`.
    if (pos >= range.upperBound || i + 1 >= segments_.size()) break;
    ++i;
  }
}

void AudioContent::pageIn(FrameRange range) const {
  const FrameRange clamped = clampedToContent(range);
  if (clamped.isEmpty()) return;
  // Page size is looked up once per process.
  static const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  size_t i = segmentIndex(clamped.lowerBound);
  int64_t pos = clamped.lowerBound;
  while (pos < clamped.upperBound && i < segments_.size()) {
    const Segment& segment = segments_[i];
    const int64_t local = pos - starts_[i];
    const int64_t end = std::min(clamped.upperBound - starts_[i], segment.count);
    segment.block->noteUse();
    // Every visited block is held in memory, whether or not it had to be read in.
    segment.block->hold();
    // Samples in memory are there already; those the store moved to its file are read in.
    if (segment.block->isOnDisk()) {
      for (int c = 0; c < channelCount_; ++c) {
        const float* first = segment.block->channel(c) + segment.offset + local;
        // `madvise` needs a page-aligned start, so the first sample's address is rounded down;
        // `upper` is one past the last sample.
        const auto lower = reinterpret_cast<uintptr_t>(first) / page * page;
        const auto upper = reinterpret_cast<uintptr_t>(first + (end - local));
        ::madvise(reinterpret_cast<void*>(lower), upper - lower, MADV_WILLNEED);
        // One volatile read per page faults each page in; volatile keeps the compiler from
        // dropping the unused loads.
        for (uintptr_t address = lower; address < upper; address += page)
          static_cast<void>(*reinterpret_cast<const volatile char*>(address));
      }
    }
    pos += end - local;
    ++i;
  }
}

void AudioContent::readPadded(FrameRange range, std::span<float* const> destinations) const {
  // Every destination is zeroed over the whole range, including destinations beyond
  // `channelCount_`.
  for (float* destination : destinations) std::fill(destination, destination + range.count(), 0.0f);
  const int64_t lower = std::max<int64_t>(range.lowerBound, 0);
  const int64_t upper = std::min(range.upperBound, frameCount_);
  // Example: range [-10, 20) over 15 frames reads [0, 15) into destination indices 10 to 24, and
  // indices 0–9 and 25–29 stay zero.
  if (lower < upper) readInto({lower, upper}, destinations, lower - range.lowerBound);
}

float AudioContent::sample(int channel, int64_t frame) const {
  QUAR_PRECONDITION(channel >= 0 && channel < channelCount_, "channel outside the content");
  QUAR_PRECONDITION(frame >= 0 && frame < frameCount_, "frame outside the content");
  const size_t i = segmentIndex(frame);
  const Segment& segment = segments_[i];
  return segment.block->channel(channel)[segment.offset + frame - starts_[i]];
}

FrameRange AudioContent::clampedToContent(FrameRange range) const {
  return range.clamped({0, frameCount_});
}

// The first and last segments are trimmed through `offset` and `count`, and the ones between are
// appended whole; every piece shares its source block.
void AudioContent::appendPieces(FrameRange range, std::vector<Segment>& out) const {
  if (range.isEmpty() || segments_.empty()) return;
  size_t i = segmentIndex(range.lowerBound);
  int64_t pos = range.lowerBound;
  while (pos < range.upperBound && i < segments_.size()) {
    const Segment& segment = segments_[i];
    const int64_t local = pos - starts_[i];
    const int64_t end = std::min(range.upperBound - starts_[i], segment.count);
    out.push_back({segment.block, segment.offset + local, end - local});
    pos += end - local;
    ++i;
  }
}

bool AudioContent::isIdentical(const AudioContent& other) const {
  if (channelCount_ != other.channelCount_ || sampleRate_ != other.sampleRate_ || frameCount_ != other.frameCount_ ||
      segments_.size() != other.segments_.size())
    return false;
  for (size_t i = 0; i < segments_.size(); ++i) {
    const Segment& a = segments_[i];
    const Segment& b = other.segments_[i];
    // Blocks are compared as references, so equal samples held in distinct blocks count as
    // different.
    if (a.block != b.block || a.offset != b.offset || a.count != b.count) return false;
  }
  return true;
}

void AudioContent::takePieces(FrameRange range, std::vector<Segment>& out) {
  if (range.isEmpty() || segments_.empty()) return;
  size_t i = segmentIndex(range.lowerBound);
  int64_t pos = range.lowerBound;
  while (pos < range.upperBound && i < segments_.size()) {
    Segment& segment = segments_[i];
    const int64_t local = pos - starts_[i];
    const int64_t end = std::min(range.upperBound - starts_[i], segment.count);
    // A whole segment is moved, which leaves its entry here without a block, the mark
    // `replaceSubrange` uses to give it back. A partial segment becomes a trimmed view, and the
    // original keeps its block.
    if (local == 0 && end == segment.count) out.push_back(std::move(segment));
    else out.push_back({segment.block, segment.offset + local, end - local});
    pos += end - local;
    ++i;
  }
}

AudioContent AudioContent::slice(FrameRange range) const {
  std::vector<Segment> pieces;
  appendPieces(clampedToContent(range), pieces);
  return {channelCount_, sampleRate_, std::move(pieces)};
}

void AudioContent::replaceSubrange(FrameRange range, const AudioContent& other) {
  QUAR_PRECONDITION(other.channelCount_ == channelCount_, "Spliced content must have the same channel count");
  QUAR_PRECONDITION(other.frameCount_ == 0 || other.sampleRate_ == sampleRate_,
                    "Spliced content must have the same sample rate");
  // Splicing a content into itself needs a copy, because `takePieces` empties entries of
  // `segments_` while `other.segments_` (the same list) would still be read.
  if (&other == this) {
    const AudioContent copy = other;
    replaceSubrange(range, copy);
    return;
  }
  const FrameRange clamped = clampedToContent(range);
  // All that can fail (memory for the lists, new blocks for compaction) comes before the content
  // changes: a failed splice leaves it as it was. Its segments move into the new list, and back
  // again when compaction fails.
  std::vector<Segment> next;
  // The extra two slots are for the trimmed edge pieces a split can add at each end of the range.
  next.reserve(segments_.size() + other.segments_.size() + 2);
  // Reserved now so the final `reindex` cannot fail after `segments_` has been replaced.
  starts_.reserve(next.capacity());
  // Index in `segments_` of the first tail piece, which `giveBack` uses to map tail entries of
  // `next` back to their original places.
  const size_t tailFrom = segmentIndex(clamped.upperBound);
  takePieces({0, clamped.lowerBound}, next);
  const size_t headCount = next.size();
  // Copied rather than moved, because `other` is const and keeps its own segments.
  next.insert(next.end(), other.segments_.begin(), other.segments_.end());
  const size_t tailStart = next.size();
  // Example: four segments of 100 frames and range [150, 250). The head takes segment 0 whole plus
  // [0, 50) of segment 1. The tail takes [50, 100) of segment 2 plus segment 3 whole, and
  // `tailFrom` is 2.
  takePieces({clamped.upperBound, frameCount_}, next);
  try {
    if (std::optional<std::vector<Segment>> compact = compacted(next)) next = std::move(*compact);
  } catch (...) {
    // The segments that moved are those left without a block here.
    const auto giveBack = [&](size_t first, size_t last, size_t from) {
      for (size_t i = first; i < last; ++i)
        if (Segment& own = segments_[from + i - first]; !own.block) own = std::move(next[i]);
    };
    giveBack(0, headCount, 0);
    giveBack(tailStart, next.size(), tailFrom);
    throw;
  }
  segments_ = std::move(next);
  reindex();  // within the capacity reserved above
}

void AudioContent::removeSubrange(FrameRange range) {
  // Removing is splicing in an empty content with this format.
  replaceSubrange(range, AudioContent(channelCount_, sampleRate_));
}

void AudioContent::insert(const AudioContent& other, int64_t frame) {
  const int64_t at = std::clamp<int64_t>(frame, 0, frameCount_);
  replaceSubrange({at, at}, other);
}

void AudioContent::append(const AudioContent& other) {
  // Splicing an empty range at the end adds `other` after the last frame.
  replaceSubrange({frameCount_, frameCount_}, other);
}

// Prefix sums of the segment counts: counts {100, 50, 30} give starts {0, 100, 150} and a
// `frameCount_` of 180.
void AudioContent::reindex() {
  starts_.clear();
  starts_.reserve(segments_.size());
  int64_t total = 0;
  for (const auto& segment : segments_) {
    starts_.push_back(total);
    total += segment.count;
  }
  frameCount_ = total;
}

} // namespace quar
