#include "io/platform/OpusSilkState.h"

#include <opus/opus.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

namespace quar {

namespace {

// An int of the state at byte `offset`.
int32_t intAt(std::span<const uint8_t> state, size_t offset) {
  int32_t value = 0;
  std::memcpy(&value, state.data() + offset, sizeof value);
  return value;
}

// Where libopus keeps, in its decoder's state: the offsets of CELT's and SILK's decoders, the
// channels and the rate, then SILK's controls (channels given and internal, rate given and
// internal, payload length, pitch lag).
constexpr size_t celtOffsetField = 0;
constexpr size_t silkOffsetField = 4;
constexpr size_t channelsField = 8;
constexpr size_t rateField = 12;
constexpr size_t controlChannelsField = 16;
constexpr size_t controlRateField = 24;
// SILK's controls from its internal channel count to the pitch lag: what SILK's decoding sets, and
// the rate given between them (48000 in every state the layout takes).
constexpr OpusSilkState::Range silkControls{20, 40};

using Encoder = std::unique_ptr<OpusEncoder, decltype(&opus_encoder_destroy)>;
using Packets = std::vector<std::vector<uint8_t>>;

// A decoder's state in memory of its own, which libopus allows to be copied byte for byte.
class DecoderMemory {
public:
  explicit DecoderMemory(int channels)
      : channels_(channels), words_((static_cast<size_t>(opus_decoder_get_size(channels)) + 7) / 8) {
    ok_ = opus_decoder_init(decoder(), 48000, channels) == OPUS_OK;
  }
  bool ok() const { return ok_; }
  OpusDecoder* decoder() { return reinterpret_cast<OpusDecoder*>(words_.data()); }
  std::span<uint8_t> bytes() {
    return {reinterpret_cast<uint8_t*>(words_.data()), static_cast<size_t>(opus_decoder_get_size(channels_))};
  }
  // The samples of `packet`, or none where it does not decode.
  std::vector<float> decode(const std::vector<uint8_t>& packet) {
    std::vector<float> samples(static_cast<size_t>(5760 * channels_));
    const int frames = opus_decode_float(decoder(), packet.data(), static_cast<opus_int32>(packet.size()),
                                         samples.data(), 5760, 0);
    samples.resize(static_cast<size_t>(std::max(frames, 0) * channels_));
    return samples;
  }

private:
  int channels_;
  std::vector<uint64_t> words_;
  bool ok_ = false;
};

// An encoder of `channels` channels at 48000 Hz set as given; null where libopus refuses.
Encoder encoder(int channels, int application, int bitrate, int bandwidth, int forceChannels) {
  int error = OPUS_OK;
  Encoder made(opus_encoder_create(48000, channels, application, &error), &opus_encoder_destroy);
  if (error != OPUS_OK) return {nullptr, &opus_encoder_destroy};
  opus_encoder_ctl(made.get(), OPUS_SET_BITRATE(bitrate));
  opus_encoder_ctl(made.get(), OPUS_SET_MAX_BANDWIDTH(bandwidth));
  opus_encoder_ctl(made.get(), OPUS_SET_FORCE_CHANNELS(forceChannels));
  opus_encoder_ctl(made.get(), OPUS_SET_COMPLEXITY(0));
  if (application == OPUS_APPLICATION_VOIP) opus_encoder_ctl(made.get(), OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
  return made;
}

// `count` packets of 20 ms of a buzz of pitch `pitch` Hz swelling three times a second (with
// noise when `noisy`), from frame `from` on; none where the encoder fails.
Packets encode(OpusEncoder* encoder, int channels, double pitch, bool noisy, int from, int count) {
  const auto fraction = [](double x) { return x - std::floor(x); };
  Packets packets;
  std::vector<float> samples(static_cast<size_t>(960 * channels));
  uint32_t seed = 12345;
  for (int k = 0; k < count; ++k) {
    for (int f = 0; f < 960; ++f) {
      const double t = static_cast<double>((from + k) * 960 + f) / 48000;
      const double swell = 0.5 + std::abs(2 * fraction(3 * t) - 1);
      for (int c = 0; c < channels; ++c) {
        seed = seed * 1664525 + 1013904223;
        const double noise = noisy ? static_cast<double>(seed >> 8) / (1 << 24) - 0.5 : 0;
        const double buzz = 2 * fraction(pitch * t + 0.25 * c) - 1;
        samples[static_cast<size_t>(f * channels + c)] = static_cast<float>(0.2 * swell * buzz + 0.3 * noise);
      }
    }
    std::vector<uint8_t> packet(1500);
    const int bytes =
        opus_encode_float(encoder, samples.data(), 960, packet.data(), static_cast<opus_int32>(packet.size()));
    if (bytes <= 0) return {};
    packet.resize(static_cast<size_t>(bytes));
    packets.push_back(std::move(packet));
  }
  return packets;
}

bool celtOnly(const std::vector<uint8_t>& packet) { return (packet[0] >> 3) >= 16; }

bool allCeltOnly(const Packets& packets, bool celt) {
  return !packets.empty() &&
         std::all_of(packets.begin(), packets.end(), [&](const auto& packet) { return celtOnly(packet) == celt; });
}

} // namespace

std::vector<OpusSilkState::Range> OpusSilkState::libopusLayout(std::span<const uint8_t> state, int channels) {
  if (state.size() < silkControls.end) return {};
  const int32_t celt = intAt(state, celtOffsetField);
  const int32_t silk = intAt(state, silkOffsetField);
  if (intAt(state, channelsField) != channels || intAt(state, rateField) != 48000 ||
      intAt(state, controlChannelsField) != channels || intAt(state, controlRateField) != 48000 ||
      silk < static_cast<int32_t>(silkControls.end) || celt <= silk || static_cast<size_t>(celt) >= state.size())
    return {};
  return {silkControls, {static_cast<size_t>(silk), static_cast<size_t>(celt)}};
}

// Decoder A decodes SILK (of two internal channels where it has two) and then CELT; decoder D
// SILK of another band and one internal channel, and other CELT. B is A with D's bytes where the
// layout says none matter. A and B must then decode CELT, SILK and CELT again alike.
bool OpusSilkState::decodesAlike(Layout layout, int channels) {
  const Encoder silkA = encoder(channels, OPUS_APPLICATION_VOIP, 12000 * channels, OPUS_BANDWIDTH_WIDEBAND, OPUS_AUTO);
  const Encoder silkD = encoder(channels, OPUS_APPLICATION_VOIP, 8000, OPUS_BANDWIDTH_NARROWBAND, 1);
  const int celt = OPUS_APPLICATION_RESTRICTED_LOWDELAY;
  const Encoder celtA = encoder(channels, celt, 64000, OPUS_BANDWIDTH_FULLBAND, OPUS_AUTO);
  const Encoder celtD = encoder(channels, celt, 32000, OPUS_BANDWIDTH_SUPERWIDEBAND, OPUS_AUTO);
  if (!silkA || !silkD || !celtA || !celtD) return false;
  const Packets silkBefore = encode(silkA.get(), channels, 140, false, 0, 6);
  const Packets celtBefore = encode(celtA.get(), channels, 140, true, 6, 4);
  const Packets silkOther = encode(silkD.get(), channels, 230, false, 0, 6);
  const Packets celtOther = encode(celtD.get(), channels, 330, true, 6, 4);
  const Packets celtAfter = encode(celtA.get(), channels, 140, true, 10, 3);
  const Packets silkAfter = encode(silkA.get(), channels, 170, false, 13, 6);
  const Packets celtLast = encode(celtA.get(), channels, 170, true, 19, 3);
  if (!allCeltOnly(silkBefore, false) || !allCeltOnly(silkOther, false) || !allCeltOnly(silkAfter, false) ||
      !allCeltOnly(celtBefore, true) || !allCeltOnly(celtOther, true) || !allCeltOnly(celtAfter, true) ||
      !allCeltOnly(celtLast, true))
    return false;

  DecoderMemory a(channels), b(channels), d(channels);
  if (!a.ok() || !b.ok() || !d.ok()) return false;
  for (const Packets* packets : {&silkBefore, &celtBefore})
    for (const auto& packet : *packets)
      if (a.decode(packet).empty()) return false;
  for (const Packets* packets : {&silkOther, &celtOther})
    for (const auto& packet : *packets)
      if (d.decode(packet).empty()) return false;
  const std::vector<Range> ranges = layout(a.bytes(), channels);
  if (ranges.empty() || layout(d.bytes(), channels) != ranges) return false;
  std::copy(a.bytes().begin(), a.bytes().end(), b.bytes().begin());
  for (const Range& range : ranges) {
    if (range.begin > range.end || range.end > b.bytes().size()) return false;
    const std::span<uint8_t> from = d.bytes().subspan(range.begin, range.end - range.begin);
    std::copy(from.begin(), from.end(), b.bytes().begin() + static_cast<ptrdiff_t>(range.begin));
  }
  for (const Packets* packets : {&celtAfter, &silkAfter, &celtLast})
    for (const auto& packet : *packets) {
      const std::vector<float> fromA = a.decode(packet);
      const std::vector<float> fromB = b.decode(packet);
      if (fromA.empty() || fromA.size() != fromB.size() ||
          std::memcmp(fromA.data(), fromB.data(), fromA.size() * sizeof(float)) != 0)
        return false;
    }
  return std::equal(a.bytes().begin(), a.bytes().end(), b.bytes().begin());
}

std::vector<OpusSilkState::Range> OpusSilkState::ignored(std::span<const uint8_t> state, int channels) {
  if (channels == 1) {
    static const bool mono = decodesAlike(libopusLayout, 1);
    if (mono) return libopusLayout(state, 1);
  } else if (channels == 2) {
    static const bool stereo = decodesAlike(libopusLayout, 2);
    if (stereo) return libopusLayout(state, 2);
  }
  return {};
}

bool OpusSilkState::celtOnlyAfter(std::span<const uint8_t> packet, bool before) {
  if (packet.empty()) return before;
  unsigned char toc = 0;
  std::array<const unsigned char*, 48> frames{};
  std::array<opus_int16, 48> sizes{};
  const int count = opus_packet_parse(packet.data(), static_cast<opus_int32>(packet.size()), &toc, frames.data(),
                                      sizes.data(), nullptr);
  if (count < 1) return false;
  if (std::none_of(sizes.begin(), sizes.begin() + count, [](opus_int16 size) { return size > 1; })) return before;
  return (toc >> 3) >= 16;
}

} // namespace quar
