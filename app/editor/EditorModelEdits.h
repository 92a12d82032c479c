// The pure pieces of the editor model's edits, private to its sources: they see only the values
// they are given. Frames are int64 indices at the content's sample rate. resampled() runs in a
// job's work on a pool thread; the others on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "base/FrameRange.h"
#include "core/AudioContent.h"
#include "editor/EditState.h"
#include "editor/Marker.h"
#include "editor/ProgressToken.h"

// Whether 10^(db/20) is a finite sample factor (it is applied as a 32-bit float).
bool isFiniteGain(double db);

// The content resampled to `rate` Hz, reporting to the token.
quar::AudioContent resampled(const quar::AudioContent& content, double rate, ProgressToken& token);

// `markers` after `range` was replaced by newLength frames: those before stay, those inside stay
// unless newLength <= 0, those after move by the change in length.
std::vector<Marker> markersAfterReplacing(const std::vector<Marker>& markers, quar::FrameRange range,
                                          int64_t newLength);

// The frames of `range` in `channels` (all without; in index order): what copy and cut put on
// the clipboard. Makes blocks when only some channels are given.
quar::AudioContent clipOf(const quar::AudioContent& content, quar::FrameRange range,
                          const std::optional<std::set<int>>& channels);

// The deletion of `range` in `next`: the frames removed, or silenced in `channels` when only
// some are given.
void deleting(EditState& next, quar::FrameRange range, const std::optional<std::set<int>>& channels);
