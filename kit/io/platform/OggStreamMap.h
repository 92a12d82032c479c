// OggStreamMap: what one pass through an Ogg file finds of its Vorbis or Opus stream, from the
// pages' layout and the first bytes of each packet (the checksums of pages that follow one another
// are left to the decode): its links and their lengths, the pages a decoder can begin on, and
// where the file differs from what it states of itself. Its frames, "the reading", are what
// OggDecoder delivers: each link from its first audio packet on (Opus less its pre-skip), to the
// length its last page's granule position states where that agrees with the pages (trimming the
// encoder's padding), else to its last packet; a loss keeps its time as silence. The pass reads
// the file once through, whatever follows the stream. Immutable once made; any thread.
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
    int64_t skip = 0;        // link frames decoded before its first frame of the reading (Opus's pre-skip)
  };
  // A page a decoder can begin on (OggPacketReader::seek): its offset in the file, and the link
  // frame where the last packet that ends on it ends.
  struct SeekPoint {
    int64_t offset = 0;
    int64_t end = 0;
  };

  int64_t start = 0;      // of the stream in the file
  int64_t fileBytes = 0;
  // The first link's headers; every link has its codec, rate and channel count.
  OggPacketReader::Link format;
  std::vector<Link> links;
  std::vector<SeekPoint> seekPoints;  // of the first link, in order, at least a few KiB apart
  int64_t frames = 0;
  // The frames the last granule positions state; none where one states none, none at all, or
  // more than the file can hold.
  std::optional<int64_t> declaredFrames;
  // The frame of the reading where audio was first lost: pages missing (or taken out, where only
  // the granule positions show it) or cut in a packet, packets with no length.
  std::optional<int64_t> firstLoss;
  // A last granule position states another length than the pages hold.
  bool misstatesLength = false;
  // Bytes after the stream's last page that are no page of it (other data, a page cut short).
  bool endsEarly = false;

  // The map of the stream that begins at byte `start` of `fd`. Null and an AudioStatus on
  // failure: those of OggPacketReader::open, unsupportedFormat for links that differ in codec,
  // rate or channel count, or an errno's.
  static std::shared_ptr<const OggStreamMap> scan(int fd, int64_t start, int32_t& status);
};

} // namespace quar
