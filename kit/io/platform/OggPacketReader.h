// OggPacketReader: the audio packets of an Ogg Vorbis or Opus stream, in order, each with the
// frames its decode spans. The stream may be chained (links one after another, each with headers
// of its own) and share its file with other streams (video, say), whose pages are passed over.
// Audio starts with the first packet after a link's headers, on whatever page it lies. Packets
// place themselves, one after another; granule positions place them only where data was lost (a
// page missing, damaged or cut in a packet, or pages taken out with the rest numbered on, which
// only a page's granule position ahead of its packets shows, and only where the next page's bears
// it out): the packets after the loss go where the page's granule position puts them, so that the
// loss keeps its time. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "io/platform/OggPageReader.h"

namespace quar {

class OggPacketReader {
public:
  enum class Codec { vorbis, opus };

  // What a link's headers state.
  struct Link {
    Codec codec = Codec::vorbis;
    uint32_t serial = 0;
    double sampleRate = 0;  // Opus: always 48000, the rate it decodes at
    int channels = 0;
    std::optional<uint32_t> nominalBitRate;  // bits per second (Vorbis)
    // Vorbis: the three headers, Xiph-laced (two lacing counts, then the packets).
    std::vector<uint8_t> vorbisHeaders;
    // Opus: frames decoded at the start that are no audio, the gain (Q7.8 dB), and the channel
    // mapping (family 0: one stream of one or two channels).
    int64_t preSkip = 0;
    int gain = 0;
    int mappingFamily = 0;
    int streams = 1;
    int coupledStreams = 0;
    std::vector<uint8_t> mapping;
    // The granule position where the link's first frame lies (a stream recorded from its middle
    // starts above 0); known once the link's first audio page has been read.
    int64_t startGranule = 0;
  };

  // One audio packet. Frames are counted from the first frame the link's first audio packet
  // decodes to (Opus's pre-skip included): its "link frames".
  struct Packet {
    std::span<const uint8_t> data;  // valid until the next call
    size_t link = 0;
    int64_t end = 0;       // the link frame after its last
    int64_t duration = 0;  // frames its decode gives: 0 for Vorbis's first packet after a restart
    bool restart = false;  // the decoder starts afresh with it: a link's first, after a loss or a seek
    bool afterLoss = false;  // data was lost just before it
    int64_t pageOffset = 0;  // of the page it ends on
    bool lastOnPage = false;  // the last packet that ends on that page
    bool beganOnPage = false;  // it began on that page too
    int64_t granule = -1;    // the page's granule position, on the page's last packet
  };

  enum class Result { packet, end, failure };

  // Reads the stream that begins at byte `start` of `fd` (a file of `fileBytes` bytes) and its
  // first link's headers. Null and an AudioStatus on failure: unrecognizedFormat when the file
  // holds no Vorbis or Opus stream (or ends inside its headers), unsupportedFormat for an Opus
  // channel mapping this reader does not decode, malformedData when headers are damaged.
  static std::unique_ptr<OggPacketReader> open(int fd, int64_t start, int64_t fileBytes,
                                               OggPageReader::Checksums checksums, int32_t& status);
  ~OggPacketReader();
  OggPacketReader(const OggPacketReader&) = delete;
  OggPacketReader& operator=(const OggPacketReader&) = delete;

  // The next audio packet; end after the last (the file's end), failure when a read failed or a
  // later link's headers are damaged.
  Result next(Packet& packet);
  // The links met so far (at least the first).
  const std::vector<Link>& links() const { return links_; }
  // Goes on with the page at `offset`, a page of the first link whose last packet ends on it and
  // began on it, where that packet ends at link frame `end`.
  void seek(int64_t offset, int64_t end);
  // Bytes after the last page that are no page of the file; where they begin.
  int64_t trailingBytes() const { return trailingBytes_; }
  int64_t trailingOffset() const { return pages_.end() - trailingBytes_; }
  // The errno of a read that failed; 0 when none did.
  int readError() const { return pages_.error(); }

private:
  struct VorbisSetup;
  // A packet that ended on the page being read, not yet handed out.
  struct Pending {
    Packet packet;
    int64_t blockSize = 0;  // Vorbis: its block size; Opus: its frames
  };

  OggPacketReader(int fd, int64_t start, int64_t fileBytes, OggPageReader::Checksums checksums);
  // Reads the next page, taking the headers and placing the audio packets that end on it; false
  // at the end of the file or on failure (status_, or a read error).
  bool readPage();
  // Takes what the link's headers say from `packet`, the link's `index`-th; an AudioStatus.
  int32_t takeHeader(std::span<const uint8_t> packet, int index);
  // Starts a new link whose identification header `packet` is, on `page`.
  void beginLink(const OggPage& page, std::span<const uint8_t> packet);
  // Places the packets that ended on `page`.
  void placePackets(const OggPage& page);
  // Places them up to the first that has no length; the bytes from that one on.
  int64_t placeTimedPackets(const OggPage& page);
  // Marks data lost before the packets to come: `missingPages` pages and `bytes` bytes.
  void loseData(int64_t missingPages, int64_t bytes);
  // Frames a packet spans (Opus) or its block size (Vorbis), by its first bytes; 0 for a Vorbis
  // packet that is no audio, -1 for one that has no length.
  int64_t blockSizeOf(std::span<const uint8_t> packet) const;
  // Whether pages before `page` were lost with no trace but its granule position, `jump` frames
  // ahead of its packets (`frames` frames): the next page of the stream that states a granule
  // position states where the packets that end after `page` end, counted from `page`'s.
  bool granuleJumps(const OggPage& page, int64_t jump, int64_t frames);

  int fd_;
  OggPageReader pages_;
  std::unique_ptr<OggPageReader> ahead_;  // reads the pages after one whose granule position jumps
  std::vector<Link> links_;
  std::unique_ptr<VorbisSetup> vorbis_;  // the current link's, for its packets' block sizes
  uint32_t serial_ = 0;          // of the current link's audio stream
  int headersLeft_ = 0;          // header packets of the current link still to come
  bool linkEnded_ = false;       // its last page has been read
  bool audioBegun_ = false;      // its first audio page has been read
  std::optional<uint32_t> nextSequence_;
  std::vector<uint8_t> partial_;  // a packet begun on an earlier page
  bool partialWhole_ = false;     // partial_ holds the packet from its start
  std::vector<uint8_t> joined_;   // the page's first pending packet, where it began on an earlier page
  std::vector<Pending> pending_;
  size_t handedOut_ = 0;
  int64_t position_ = 0;          // link frame after the last packet handed out
  int64_t previousBlock_ = 0;     // Vorbis: block size of the packet before; 0 after a restart
  bool restart_ = true;           // the next packet is decoded afresh
  bool lost_ = false;             // data was lost before the next packet
  int64_t lostBytes_ = 0;         // at most this many bytes of audio were lost there
  std::optional<int64_t> anchor_;  // after a seek: the link frame where the next page's packets end
  int64_t skippedSincePage_ = 0;  // bytes passed over since the last page of the stream
  int64_t trailingBytes_ = 0;
  int32_t status_ = 0;            // AudioStatus of damaged headers, or of a file with no audio stream
};

} // namespace quar
