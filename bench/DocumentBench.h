// The editor's document benchmarks of quar-bench, on the offscreen platform with private settings:
// opening a file the way the editor does (its phases up to the first waveform draw and the
// analyses, peak memory, and memory after closing it, next to the kit's own decode), and how long
// the loudness figures take to follow edits, memory and times of many whole-file edits and
// their undo, and whole-file edits that run out of address space.
#pragma once

#include "Commands.h"

namespace quar::bench {

Json openCommand(const Words& words);
Json editsCommand(const Words& words);
Json undoDepthCommand(const Words& words);
// Whole-file gains under an address-space limit a little above what the process holds: each
// ends in its alert or goes in, and the loudness after it is measured or unavailable.
Json editsUnderLimitCommand(const Words& words);
// A file opened and drawn as the editor does it, then whole-file gains one after another, each
// kept in the undo history: each goes in or ends in its alert. With the memory budget and what
// it is a quarter of.
Json wholeEditsCommand(const Words& words);
Json openManyCommand(const Words& words);

} // namespace quar::bench
