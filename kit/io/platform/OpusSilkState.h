// OpusSilkState: the parts of one libopus decoder's state (an OpusDecoder, its
// opus_decoder_get_size bytes) that no later sample depends on while the decoder is in CELT-only
// mode: SILK's decoder and the controls SILK's decoding sets, which libopus starts afresh when a
// packet leaves that mode. Two decoders in that mode whose states are equal but for these parts
// decode alike from then on. Where the parts lie is libopus's own layout (1.3 to 1.5), trusted
// only where a trial with libopus's encoder and decoders bears it out; where it does not, nothing
// is ignored. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quar {

class OpusSilkState {
public:
  // Bytes [begin, end) of a state.
  struct Range {
    size_t begin = 0;
    size_t end = 0;
    bool operator==(const Range&) const = default;
  };
  // Where the parts lie in `state`, a decoder's of `channels` (1 or 2) channels at 48000 Hz: the
  // ranges to ignore, or none where the state does not look as the layout expects.
  using Layout = std::vector<Range> (*)(std::span<const uint8_t> state, int channels);

  // libopus's layout: SILK's decoder between the offsets the state's first two ints hold, and
  // SILK's controls after the channels and rate.
  static std::vector<Range> libopusLayout(std::span<const uint8_t> state, int channels);
  // Whether decoders of `channels` channels whose states were made equal but for what `layout`
  // ignores, while in CELT-only mode, go on to give the same samples and the same state through
  // CELT, SILK and CELT again (packets of libopus's encoder).
  static bool decodesAlike(Layout layout, int channels);
  // The ranges to ignore in `state`: libopus's layout where the trial bore it out for decoders of
  // `channels` channels (tried once per process), else none.
  static std::vector<Range> ignored(std::span<const uint8_t> state, int channels);

  // Whether a decoder is in CELT-only mode after `packet`, given whether it was before: a packet
  // of CELT's configurations sets it, any other clears it, and one whose frames are all empty
  // (concealed in the mode before) keeps it.
  static bool celtOnlyAfter(std::span<const uint8_t> packet, bool before);
};

} // namespace quar
