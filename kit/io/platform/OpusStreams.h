// splitOpusStreams: the plain packets of a multistream Opus packet, one per stream. Any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quar {

// The packets of a multistream Opus packet, one per stream, each made a plain packet: the streams
// before the last are self-delimited (each states the length of its last frame, which a plain
// packet leaves to the packet's end), the last is plain already. `packets` holds them: those
// before the last made anew in `bytes`, the last in `data`; false for a packet that does not hold
// `streams` packets.
bool splitOpusStreams(std::span<const uint8_t> data, int streams, std::vector<uint8_t>& bytes,
                      std::vector<std::span<const uint8_t>>& packets);

} // namespace quar
