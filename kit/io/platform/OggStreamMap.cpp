#include "io/platform/OggStreamMap.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "base/AudioFormats.h"
#include "io/platform/AudioStatus.h"
#include "io/platform/ReadFully.h"

namespace quar {

namespace {

// Bytes at least between two pages a decoder may begin on.
constexpr int64_t seekPointSpacing = 4096;
constexpr int64_t id3v1Bytes = 128;

// The last pages of a link so far: where their packets end, and the last one's granule position.
struct LinkEnd {
  int64_t lastPage = 0;    // link frame after the packets of the last page
  int64_t pageBefore = 0;  // the same for the page before it
  int64_t granule = -1;    // the last page's
  int64_t packetEnd = 0;   // link frame after the last packet
};

} // namespace

std::shared_ptr<const OggStreamMap> OggStreamMap::scan(int fd, int64_t start, int32_t& status) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    status = AudioStatus::fromErrno(errno);
    return nullptr;
  }
  const int64_t fileBytes = info.st_size;
  auto reader = OggPacketReader::open(fd, start, fileBytes, OggPageReader::Checksums::afterGaps, status);
  if (!reader) return nullptr;
  auto map = std::make_shared<OggStreamMap>();
  map->start = start;
  map->fileBytes = fileBytes;
  map->format = reader->links().front();
  const auto sameFormat = [&](const OggPacketReader::Link& link) {
    return link.codec == map->format.codec && link.sampleRate == map->format.sampleRate &&
           link.channels == map->format.channels;
  };

  std::vector<std::optional<int64_t>> declared;
  LinkEnd end;
  // Ends the links up to `link`: each to its last page's granule position where that lies within
  // the page's packets, and to its last packet where it does not.
  const auto endLinks = [&](size_t link) {
    while (map->links.size() < link) {
      const OggPacketReader::Link& described = reader->links()[map->links.size()];
      Link ended;
      ended.firstFrame = map->frames;
      ended.skip = described.codec == Codec::opus ? described.preSkip : 0;
      const int64_t statedEnd = end.granule - described.startGranule;
      int64_t frames = end.packetEnd;
      if (end.granule >= 0 && statedEnd >= end.pageBefore && statedEnd <= end.lastPage) frames = statedEnd;
      else if (end.packetEnd > 0) map->misstatesLength = true;
      ended.frames = std::max<int64_t>(frames - ended.skip, 0);
      declared.push_back(end.granule >= 0 && statedEnd >= ended.skip ? std::optional(statedEnd - ended.skip) : std::nullopt);
      map->frames += ended.frames;
      map->links.push_back(ended);
      end = {};
    }
  };

  int64_t audioStart = -1;  // the page where the first link's audio begins, which may hold headers
  int64_t lastSeekPoint = 0;
  OggPacketReader::Packet packet;
  OggPacketReader::Result result;
  while ((result = reader->next(packet)) == OggPacketReader::Result::packet) {
    endLinks(packet.link);
    if (!sameFormat(reader->links()[packet.link])) {
      status = AudioStatus::unsupportedFormat;
      return nullptr;
    }
    if (packet.afterLoss && !map->firstLoss)
      map->firstLoss = map->frames + std::max<int64_t>(end.packetEnd - reader->links()[packet.link].preSkip, 0);
    if (audioStart < 0) audioStart = packet.pageOffset;
    if (packet.lastOnPage) {
      end.pageBefore = end.lastPage;
      end.lastPage = packet.end;
      end.granule = packet.granule;
      if (packet.link == 0 && packet.beganOnPage && packet.pageOffset > audioStart &&
          (map->seekPoints.empty() || packet.pageOffset - lastSeekPoint >= seekPointSpacing)) {
        map->seekPoints.push_back({packet.pageOffset, packet.end});
        lastSeekPoint = packet.pageOffset;
      }
    }
    end.packetEnd = packet.end;
  }
  if (result == OggPacketReader::Result::failure && reader->readError() != 0) {
    status = AudioStatus::fromErrno(reader->readError());
    return nullptr;
  }
  // A later link whose headers are damaged ends the audio there.
  if (result == OggPacketReader::Result::failure) map->endsEarly = true;
  for (const auto& link : reader->links())
    if (!sameFormat(link)) {
      status = AudioStatus::unsupportedFormat;
      return nullptr;
    }
  endLinks(reader->links().size());

  // What follows the last page: nothing, a tag a tagger put at the end of any file, or bytes that
  // are no page, such as a page cut short, which still states where its link was to end.
  const int64_t trailing = reader->trailingBytes();
  std::array<uint8_t, OggPageReader::headerBytes> header{};
  const bool tagged = trailing == id3v1Bytes && readExactly(fd, header.data(), 3, reader->trailingOffset()) &&
                      std::memcmp(header.data(), "TAG", 3) == 0;
  if (trailing > 0 && !tagged) {
    map->endsEarly = true;
    const OggPacketReader::Link& last = reader->links().back();
    if (trailing >= std::ssize(header) && readExactly(fd, header.data(), std::ssize(header), reader->trailingOffset()) &&
        std::memcmp(header.data(), "OggS", 4) == 0 && header[4] == 0) {
      int64_t granule = 0;
      uint32_t serial = 0;
      for (size_t i = 8; i-- > 0;) granule = granule << 8 | header[6 + i];
      for (size_t i = 4; i-- > 0;) serial = serial << 8 | header[14 + i];
      const int64_t stated = granule - last.startGranule - (last.codec == Codec::opus ? last.preSkip : 0);
      if (serial == last.serial && declared.back() && stated > *declared.back()) declared.back() = stated;
    }
  }
  int64_t total = 0;
  for (const auto& frames : declared) {
    if (!frames) {
      total = -1;
      break;
    }
    total += *frames;
  }
  if (total > 0 && canHoldFrames(fileBytes, total, 0)) map->declaredFrames = total;
  status = AudioStatus::ok;
  return map;
}

} // namespace quar
