// OpusConcealment: which packets of an Opus stream libopus decodes in part by concealment, which
// reads its estimate of the background noise: a frame of at most a byte (discontinuous
// transmission sends such frames where the sound is quiet; an empty packet is one lost), and a
// packet in CELT's mode after a hybrid one (the move conceals a few milliseconds). Also the plain
// packets of a multistream packet, one per stream. One thread at a time.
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

class OpusConcealment {
public:
  // For a stream of `streams` (>= 1) streams, decoded afresh from the next packet on.
  explicit OpusConcealment(int streams);

  // Whether libopus conceals some of `packet`, decoded after the packets given before it (the
  // first afresh); a packet that does not hold `streams` packets counts.
  bool conceals(std::span<const uint8_t> packet);

private:
  int streams_;
  std::vector<bool> hybrid_;  // each stream's last packet was hybrid
  std::vector<uint8_t> bytes_;
  std::vector<std::span<const uint8_t>> packets_;
};

} // namespace quar
