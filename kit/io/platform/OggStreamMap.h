// OggStreamMap: what one pass through an Ogg file finds of its Vorbis or Opus stream, from the
// pages and the first bytes of each packet: its links and their lengths, the pages a decoder can
// begin on, and where the file differs from what it states of itself. Its frames, "the reading",
// are what OggDecoder delivers: each link from its first audio packet on (less Opus's pre-skip,
// and what libvorbis trims where the first granule position lies before the packets' end), to
// the length the granule position of its last page states where that page ends the stream within
// its last packet (trimming the encoder's padding, as libvorbis and libopus's readers do), else to
// its last packet; a loss keeps its time as silence. A link of another codec, rate or channel count
// ends the reading where it begins. The pass reads the file once through, whatever follows the
// stream. Immutable once made; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "io/platform/OggPacketReader.h"

namespace quar {

struct OggStreamMap {
  using Codec = OggPacketReader::Codec;

  struct Link {
    int64_t firstFrame = 0;  // of the reading
    int64_t frames = 0;
    int64_t skip = 0;        // link frames decoded before its first frame of the reading
  };
  // A page a decoder can begin on (OggPacketReader::seek): its offset in the file, and the link
  // frame where the last packet that ends on it ends.
  struct SeekPoint {
    int64_t offset = 0;
    int64_t end = 0;
  };

  int64_t start = 0;      // of the stream in the file
  int64_t fileBytes = 0;
  // The first link's headers and where its frames lie in granule time; every link has its codec,
  // rate and channel count.
  OggPacketReader::Link format;
  std::vector<Link> links;
  std::vector<SeekPoint> seekPoints;  // of the first link, in order, at least a few KiB apart
  int64_t frames = 0;
  // The frames the last granule positions state (or a page that flags the end of its stream
  // before more of it follows); none where one states none, none at all, or more than the file
  // can hold.
  std::optional<int64_t> declaredFrames;
  // The frame of the reading where audio was first lost or damaged: pages missing, damaged or
  // out of place (where only the granule positions show it too), cut in a packet, packets with
  // no length, empty Opus packets standing for time the granule positions show missing.
  std::optional<int64_t> firstLoss;
  // The file states another length than its pages hold: a last granule position that is no end
  // of its packets, or a page that flags the end of its stream before more of it follows.
  bool misstatesLength = false;
  // The stream stops without its end: a page of it cut short after its last page, or a later
  // link's damaged headers.
  bool endsEarly = false;
  // Bytes that are no page follow the last page (a tag, other data), whether or not it flags the
  // end of the stream: they cost no audio.
  bool bytesAfterEnd = false;
  // The first link of another codec, rate or channel count than the first link's, where the
  // reading ends: what its headers state.
  struct OtherLink {
    Codec codec = Codec::vorbis;
    double sampleRate = 0;  // Hz
    int channels = 0;
  };
  std::optional<OtherLink> otherLink;

  // The map of the stream that begins at byte `start` of `fd`. Null and an AudioStatus on
  // failure: those of OggPacketReader::open, or an errno's.
  static std::shared_ptr<const OggStreamMap> scan(int fd, int64_t start, int32_t& status);
};

} // namespace quar
