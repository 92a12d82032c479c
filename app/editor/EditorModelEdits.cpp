/*
 * Pure edit helpers that take and return values: a gain finiteness check, resampling that streams
 * blocks into a builder, marker shifting after a range is replaced, clip extraction, and deletion
 * applied to an EditState. deleting() reuses markersAfterReplacing with a new length of 0.
 */
#include "editor/EditorModelEdits.h"

#include <cmath>

#include "base/Decibels.h"
#include "core/AudioContentBuilder.h"
#include "core/Processing.h"
#include "dsp/Resampler.h"

using quar::AudioContent;
using quar::FrameRange;

// The cast to float matters: 800 dB gives 1e40, which is finite as a double but infinite as a
// float.
bool isFiniteGain(double db) { return std::isfinite(static_cast<float>(quar::Decibels::toLinear(db))); }

AudioContent resampled(const AudioContent& content, double rate, ProgressToken& token) {
  quar::AudioContentBuilder builder(content.channelCount(), rate);
  // The resampler streams blocks to the callback in order; the builder concatenates them and
  // build() yields the whole.
  quar::dsp::Resampler::resample(content, std::nullopt, rate, token.callback(),
                                 [&builder](quar::ChannelViews block) { builder.append(block); });
  return builder.build();
}

std::vector<Marker> markersAfterReplacing(const std::vector<Marker>& markers, FrameRange range, int64_t newLength) {
  // Range [10,20) with newLength 0 gives delta -10: a marker at 25 moves to 15, one at 12 is
  // dropped.
  const int64_t delta = newLength - range.count();
  std::vector<Marker> result;
  result.reserve(markers.size());
  for (Marker marker : markers) {
    if (marker.frame >= range.upperBound)
      marker.frame += delta;
    else if (marker.frame >= range.lowerBound && newLength <= 0)
      continue;
    result.push_back(std::move(marker));
  }
  return result;
}

AudioContent clipOf(const AudioContent& content, FrameRange range, const std::optional<std::set<int>>& channels) {
  AudioContent clip = content.slice(range);
  if (channels) {
    std::vector<int> order;  // ascending, as the set is ordered
    // Out-of-range indices are skipped; when none remain, the full-channel slice is returned.
    for (int c : *channels)
      if (c >= 0 && c < clip.channelCount()) order.push_back(c);
    if (!order.empty()) clip = quar::rearrangingChannels(clip, order);
  }
  return clip;
}

void deleting(EditState& next, FrameRange range, const std::optional<std::set<int>>& channels) {
  // Silencing keeps the length, so selection, cursor, markers and envelope stay untouched.
  if (channels) {
    next.content = quar::silenced(next.content, range, channels);
    return;
  }
  next.content.removeSubrange(range);
  next.selection = std::nullopt;
  next.cursor = range.lowerBound;
  next.markers = markersAfterReplacing(next.markers, range, 0);
  next.envelope = next.envelope.adjusted(range, 0);
}
