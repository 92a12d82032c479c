// The decoder of an Ogg stream's packets: what its state says of each Opus stream.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <opus/opus.h>
#include <unistd.h>

#include <memory>
#include <span>
#include <vector>

#include "io/IoTestSupport.h"
#include "io/OggPages.h"
#include "io/platform/AudioStatus.h"
#include "io/platform/OggDecoder.h"
#include "io/platform/OggStreamMap.h"
#include "io/platform/OpusSilkState.h"

using namespace quar;
using quar::testing::OggPageParts;
using quar::testing::TempFolder;

namespace {

using Packet = std::vector<uint8_t>;

// One packet of `frames` frames of a tone from a new encoder of `channels` channels.
Packet encoded(int channels, int application, int frames) {
  int error = OPUS_OK;
  OpusEncoder* encoder = opus_encoder_create(48000, channels, application, &error);
  EXPECT_EQ(error, OPUS_OK);
  if (application == OPUS_APPLICATION_VOIP) opus_encoder_ctl(encoder, OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_NARROWBAND));
  std::vector<float> samples(static_cast<size_t>(frames * channels));
  for (size_t k = 0; k < samples.size(); ++k) samples[k] = 0.3f * static_cast<float>((k / 2 % 100) / 50.0 - 1);
  Packet packet(1500);
  const int bytes = opus_encode_float(encoder, samples.data(), frames, packet.data(), 1500);
  opus_encoder_destroy(encoder);
  EXPECT_GT(bytes, 0);
  packet.resize(static_cast<size_t>(std::max(bytes, 0)));
  return packet;
}

// A multistream packet of a stereo stream's packet `first` (of one frame), self-delimited, and a
// mono stream's `second`.
Packet twoStreams(const Packet& first, const Packet& second) {
  EXPECT_EQ(first[0] & 3, 0);
  const size_t length = first.size() - 1;
  Packet joined{first[0]};
  if (length < 252) {
    joined.push_back(static_cast<uint8_t>(length));
  } else {
    joined.push_back(static_cast<uint8_t>(252 + (length & 3)));
    joined.push_back(static_cast<uint8_t>((length - 252 - (length & 3)) / 4));
  }
  joined.insert(joined.end(), first.begin() + 1, first.end());
  joined.insert(joined.end(), second.begin(), second.end());
  return joined;
}

// A page of stream 5 numbered `sequence` holding `packets`.
OggPageParts pageOf(const std::vector<Packet>& packets, uint32_t sequence, uint8_t flags, int64_t granule) {
  OggPageParts page;
  page.serial = 5;
  page.sequence = sequence;
  page.flags = flags;
  page.granule = granule;
  for (const Packet& packet : packets) {
    page.lacing.insert(page.lacing.end(), packet.size() / 255, 255);
    page.lacing.push_back(static_cast<uint8_t>(packet.size() % 255));
    page.body.insert(page.body.end(), packet.begin(), packet.end());
  }
  return page;
}

} // namespace

// Three channels in two streams (a stereo one and a mono one), each 20 ms of CELT, then a packet
// whose mono stream is 10 ms of SILK: the packet is silence, but its SILK went into the mono
// stream's decoder, so SILK's part of that decoder's state counts from then on when decoders'
// states are compared; after the first packet, which left both streams in CELT-only mode, it did
// not.
TEST(OggDecoder, AStreamsModeFollowsAPacketOfAnotherDuration) {
  TempFolder folder;
  const int celt = OPUS_APPLICATION_RESTRICTED_LOWDELAY;
  const Packet silk = encoded(1, OPUS_APPLICATION_VOIP, 480);
  ASSERT_LT(silk[0] >> 3, 12) << "a SILK packet";
  const std::vector<Packet> audio{twoStreams(encoded(2, celt, 960), encoded(1, celt, 960)),
                                  twoStreams(encoded(2, celt, 960), silk),
                                  twoStreams(encoded(2, celt, 960), encoded(1, celt, 960))};
  const Packet head{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 3, 0, 0, 0x80, 0xBB, 0, 0, 0, 0, 1, 2, 1, 0, 2, 1};
  const Packet tags{'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 0, 0, 0, 0, 0, 0, 0, 0};
  const auto file = folder / "two-streams.opus";
  quar::testing::writeBytes(file, quar::testing::oggFileBytes({pageOf({head}, 0, 2, 0), pageOf({tags}, 1, 0, 0),
                                                               pageOf(audio, 2, 4, 3 * 960)}));

  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int32_t status = AudioStatus::ok;
  const std::shared_ptr<const OggStreamMap> map = OggStreamMap::scan(fd, 0, status);
  ASSERT_TRUE(map);
  const std::unique_ptr<OggDecoder> decoder = OggDecoder::open(fd, map, status);
  ASSERT_TRUE(decoder);
  const size_t monoState = static_cast<size_t>(opus_decoder_get_size(2));
  // Whether the decoder's state, with a byte of the mono stream's SILK decoder changed, is equal.
  const auto equalWithSilkChanged = [&] {
    std::vector<uint8_t> state;
    decoder->copyState(state);
    EXPECT_TRUE(decoder->stateEquals(state));
    const std::vector<OpusSilkState::Range> ranges =
        OpusSilkState::libopusLayout(std::span<const uint8_t>(state).subspan(monoState), 1);
    EXPECT_EQ(ranges.size(), 2u);
    if (ranges.size() != 2) return true;
    state[monoState + ranges[1].begin] ^= 1;
    return decoder->stateEquals(state);
  };
  std::span<const float* const> channels;
  int64_t frames = 0;
  ASSERT_EQ(decoder->read(960, channels, frames), OggDecoder::Outcome::audio);
  ASSERT_TRUE(decoder->atPacketEnd());
  EXPECT_TRUE(equalWithSilkChanged());
  ASSERT_EQ(decoder->read(960, channels, frames), OggDecoder::Outcome::gap);
  ASSERT_EQ(frames, 960);
  ASSERT_TRUE(decoder->atPacketEnd());
  EXPECT_FALSE(equalWithSilkChanged());
  ::close(fd);
}
