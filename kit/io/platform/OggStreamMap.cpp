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
constexpr int64_t noGranule = -1;

// The last pages of a link so far.
struct LinkEnd {
  int64_t granule = noGranule;  // the last page's granule position
  bool endsStream = false;    // the last page flags the end of the stream
  int64_t packetEnd = 0;      // link frame after the last packet
  std::optional<int64_t> falseEnd;  // granule position of a page that flagged the end before more came
};

} // namespace

std::shared_ptr<const OggStreamMap> OggStreamMap::scan(int fd, int64_t start, int32_t& status) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    status = AudioStatus::fromErrno(errno);
    return nullptr;
  }
  const int64_t fileBytes = info.st_size;
  auto reader = OggPacketReader::open(fd, start, fileBytes, status);
  if (!reader) return nullptr;
  auto map = std::make_shared<OggStreamMap>();
  map->start = start;
  map->fileBytes = fileBytes;
  const auto sameFormat = [&](const OggPacketReader::Link& link) {
    const OggPacketReader::Link& first = reader->links().front();
    return link.codec == first.codec && link.sampleRate == first.sampleRate && link.channels == first.channels;
  };

  std::vector<std::optional<int64_t>> declared;
  LinkEnd end;
  // Ends the links up to `link`, each after its last packet (which a page that flags the end
  // trimmed to its granule position).
  const auto endLinks = [&](size_t link) {
    while (map->links.size() < link) {
      const OggPacketReader::Link& described = reader->links()[map->links.size()];
      Link ended;
      ended.firstFrame = map->frames;
      ended.skip = described.skip;
      const int64_t statedEnd = end.granule - described.startGranule;
      const int64_t frames = end.packetEnd;
      if (end.packetEnd > 0 && (end.granule == noGranule || statedEnd != end.packetEnd)) map->misstatesLength = true;
      ended.frames = std::max<int64_t>(frames - ended.skip, 0);
      const int64_t declaredEnd = (end.falseEnd ? *end.falseEnd : end.granule) - described.startGranule;
      declared.push_back(end.granule != noGranule && declaredEnd >= ended.skip ? std::optional(declaredEnd - ended.skip)
                                                                        : std::nullopt);
      if (end.falseEnd) map->misstatesLength = true;
      map->frames += ended.frames;
      map->links.push_back(ended);
      end = {};
    }
  };

  int64_t audioStart = -1;  // the page where the first link's audio begins, which may hold headers
  int64_t lastSeekPoint = 0;
  std::optional<size_t> otherLink;  // the first link of another kind, where the reading ends
  OggPacketReader::Packet packet;
  OggPacketReader::Result result;
  while ((result = reader->next(packet)) == OggPacketReader::Result::packet) {
    const OggPacketReader::Link& link = reader->links()[packet.link];
    if (!sameFormat(link)) {
      otherLink = packet.link;
      break;
    }
    endLinks(packet.link);
    if (packet.afterLoss && !map->firstLoss)
      map->firstLoss = map->frames + std::max<int64_t>(packet.lossFrom - link.skip, 0);
    // A page that flagged the end of the stream, with more of it after it.
    if (end.endsStream && !end.falseEnd) end.falseEnd = end.granule;
    if (audioStart < 0) audioStart = packet.pageOffset;
    if (packet.lastOnPage) {
      end.granule = packet.granule;
      end.endsStream = packet.pageEndsStream;
      if (packet.link == 0 && packet.beganOnPage && !packet.countPending && packet.granule != noGranule &&
          packet.pageOffset > audioStart &&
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
  // A link of another kind with no audio packets ends the reading too.
  for (size_t k = 0; !otherLink && k < reader->links().size(); ++k)
    if (!sameFormat(reader->links()[k])) otherLink = k;
  if (otherLink) {
    const OggPacketReader::Link& other = reader->links()[*otherLink];
    map->otherLink = OtherLink{other.codec, other.sampleRate, other.channels};
  }
  endLinks(otherLink.value_or(reader->links().size()));
  // Once read through: the first link's granule time is known.
  map->format = reader->links().front();

  // What follows the last page: nothing, a tag a tagger put at the end of any file, other bytes
  // (junk, a tag of another kind), which cost nothing whether or not that page flags the end, or a
  // page of the stream cut short, where the stream goes on no more, which still states where its
  // link was to end. (Not where a link of another kind follows: the reading ended before it.)
  const int64_t trailing = otherLink ? 0 : reader->trailingBytes();
  std::array<uint8_t, OggSyncReader::headerBytes> header{};
  const bool tagged = trailing == id3v1Bytes && readExactly(fd, header.data(), 3, reader->trailingOffset()) &&
                      std::memcmp(header.data(), "TAG", 3) == 0;
  if (trailing > 0 && !tagged) {
    const OggPacketReader::Link& last = reader->links().back();
    bool cut = false;
    const ogg_page page{header.data(), std::ssize(header), nullptr, 0};
    if (trailing >= std::ssize(header) && readExactly(fd, header.data(), std::ssize(header), reader->trailingOffset()) &&
        std::memcmp(header.data(), "OggS", 4) == 0 && ogg_page_version(&page) == 0) {
      cut = static_cast<uint32_t>(ogg_page_serialno(&page)) == last.serial;
      const int64_t granule = OggPacketReader::granuleOf(page, last.codec);
      const int64_t stated = granule - last.startGranule - last.skip;
      if (cut && granule != noGranule && declared.back() && stated > *declared.back()) declared.back() = stated;
    }
    if (cut) map->endsEarly = true;
    else map->bytesAfterEnd = true;
  }
  int64_t total = 0;
  for (const auto& frames : declared) {
    if (!frames) {
      total = -1;
      break;
    }
    total += *frames;
    if (!canHoldFrames(fileBytes, total, 0)) break;  // more than the file holds: none declared
  }
  if (total > 0 && canHoldFrames(fileBytes, total, 0)) map->declaredFrames = total;
  status = AudioStatus::ok;
  return map;
}

} // namespace quar
