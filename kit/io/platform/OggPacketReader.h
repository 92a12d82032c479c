// OggPacketReader: the audio packets of an Ogg Vorbis or Opus stream, in order, each with the
// frames its decode spans. Pages come from libogg's sync layer and packets from its stream layer
// (ogg_stream_*), which joins a packet however many pages carry it. The stream may be chained
// (links one after another, each with headers of its own) and share its file with other streams
// (video, say), whose pages are passed over. Audio starts with the first packet after a link's
// headers, on whatever page it lies. Where the bytes show no loss, packets follow one another as
// libvorbis's and libopus's own readers give them: granule positions, sequence numbers and flags
// that disagree with the packets move nothing, and a page that flags the end of the stream ends
// it where those readers do (its granule position trims its last packet) and lets what follows go
// on. An empty Opus packet is passed over, as libopusfile passes it over, but where the granule
// positions show time missing on its page, which it then stands for as audio lost. Data is lost
// only where the bytes prove it: a gap in the sequence numbers where bytes that are no page lie,
// or where the granule positions bear the gap out and the missing pages are not near; a packet cut
// off or missing its start. After a loss the packets go where the page's granule position puts
// them, so that what follows keeps its place and a loss keeps its time. One thread at a time.
#pragma once

#include <ogg/ogg.h>

#include <cstdint>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "io/platform/OggSyncReader.h"

namespace quar {

// An ogg_packet over `data` (which it points into), the stream's `number`-th packet, placed by no
// granule position, for libvorbis and libopus to read.
ogg_packet oggPacketOf(std::span<const uint8_t> data, int64_t number);

class OggPacketReader {
public:
  enum class Codec { vorbis, opus };
  // The rate Opus decodes at, and the most frames one Opus packet spans (120 ms).
  static constexpr int opusRate = 48000;
  static constexpr int maxOpusPacketFrames = 5760;

  // What a link's headers state.
  struct Link {
    Codec codec = Codec::vorbis;
    uint32_t serial = 0;
    double sampleRate = 0;  // Opus: always 48000, the rate it decodes at
    int channels = 0;
    std::optional<uint32_t> nominalBitRate;  // bits per second (Vorbis)
    // Vorbis: the identification, an empty comment and the setup header, for the decoder.
    std::vector<std::vector<uint8_t>> vorbisHeaders;
    // Opus: the gain (Q7.8 dB) and the channel mapping (family 0: one stream of one or two
    // channels).
    int gain = 0;
    int mappingFamily = 0;
    int streams = 1;
    int coupledStreams = 0;
    std::vector<uint8_t> mapping;
    // Frames decoded at the start that are no audio: Opus's pre-skip; Vorbis's audio in front of
    // libvorbisfile's first sample that the first granule position trims.
    int64_t skip = 0;
    // The granule position where the link's first frame lies (a stream recorded from its middle
    // starts above 0); known once the link's first audio page has been read.
    int64_t startGranule = 0;
  };

  // One audio packet. Frames are counted from the first frame the link's first audio packet
  // decodes to (its "link frames"), the frames it skips included. A packet may be placed back over
  // the one before it, whose frames then stand (a trimmed start, audio after damage). An empty one
  // (Opus) stands for audio lost: its frames are silence, it comes after a loss from its start.
  struct Packet {
    std::span<const uint8_t> data;  // valid until the next call
    size_t link = 0;
    int64_t end = 0;       // the link frame after its last
    int64_t duration = 0;  // frames its decode gives: 0 for Vorbis's first packet after a restart
    int64_t cut = 0;       // frames of its decode dropped at its end (a page that flags the end)
    bool restart = false;  // the decoder starts afresh with it: a link's first, after a loss or a seek
    bool afterLoss = false;  // data was lost or damaged just before it
    int64_t lossFrom = 0;    // with afterLoss: the link frame where the loss began
    int64_t pageOffset = 0;  // of the page it ends on
    bool lastOnPage = false;   // the last packet that ends on that page
    bool beganOnPage = false;  // it began on that page too
    int64_t granule = -1;      // the page's granule position, on the page's last packet (-1: none)
    bool pageEndsStream = false;  // the page flags the end of its stream (on its last packet)
    // Vorbis: libvorbis, having lost its count of frames, has not yet been told where it stands
    // again by a granule position (on the page's last packet): a decoder begun after this page
    // would not trim as it will.
    bool countPending = false;
  };

  enum class Result { packet, end, failure };

  // The granule position `page` states for a link of `codec`, or -1 (none): where it states
  // none, where Opus's readers take it as none (below 0), and where no stream could reach it
  // (beyond ±2^61 frames, over a million years at 48 kHz), so that positions less one another
  // stay in range.
  static int64_t granuleOf(const ogg_page& page, Codec codec);

  // Reads the stream that begins at byte `start` of `fd` (a file of `fileBytes` bytes) and its
  // first link's headers. Null and an AudioStatus on failure: unrecognizedFormat when the file
  // holds no Vorbis or Opus stream (or ends inside its headers), unsupportedFormat for an Opus
  // channel mapping this reader does not decode, malformedData when headers are damaged.
  static std::unique_ptr<OggPacketReader> open(int fd, int64_t start, int64_t fileBytes, int32_t& status);
  ~OggPacketReader();
  OggPacketReader(const OggPacketReader&) = delete;
  OggPacketReader& operator=(const OggPacketReader&) = delete;

  // The next audio packet; end after the last (the file's end), failure when a read failed or a
  // later link's headers are damaged.
  Result next(Packet& packet);
  // The links met so far (at least the first).
  const std::vector<Link>& links() const { return links_; }
  // Goes on with the page at `offset`, a page of the first link whose last packet ends on it and
  // began on it, where that packet ends at link frame `end`; the link's first frame lies at
  // granule position `startGranule`.
  void seek(int64_t offset, int64_t end, int64_t startGranule);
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
    bool countLost = false;  // Vorbis: a packet that is no audio came just before it
  };

  OggPacketReader(int fd, int64_t start, int64_t fileBytes);
  // Reads the next page, taking the headers and placing the audio packets that end on it; false
  // at the end of the file or on failure (status_, or a read error).
  bool readPage();
  // Takes what the link's headers say from `packet`, the link's `index`-th; an AudioStatus.
  int32_t takeHeader(std::span<const uint8_t> packet, int index);
  // Starts a new link whose identification header `packet` is, on `page`.
  void beginLink(const ogg_page& page, std::span<const uint8_t> packet);
  // Places the packets that ended on `page` (at `offset`).
  void placePackets(const ogg_page& page, int64_t offset);
  // Places them up to the first that has no length; the bytes from that one on.
  int64_t placeTimedPackets(const ogg_page& page, int64_t offset);
  // Times the empty Opus packets among the page's: where a granule position placed the page before
  // and this page's states `missing` frames more than its packets give, whole Opus frames, at most
  // a packet's for each, they stand for that time in equal shares; otherwise they are dropped, as
  // libopusfile drops them. `endTrims`: the page trims its packets' end to its granule position.
  void timeEmptyPackets(int64_t missing, bool endTrims);
  // Marks data lost before the packets to come: `missingPages` pages and `bytes` bytes.
  void loseData(int64_t missingPages, int64_t bytes);
  // Frames a packet spans (Opus) or its block size (Vorbis), by its first bytes; 0 for a Vorbis
  // packet that is no audio and for an empty Opus packet, -1 for one that has no length.
  int64_t blockSizeOf(std::span<const uint8_t> packet) const;
  // Whether a page of the stream numbered `sequence` was read among the last few, or lies among
  // the next few after the page at `offset`.
  bool sequenceNearby(uint32_t sequence, const ogg_page& page, int64_t offset) const;
  // After a loss, the frames a page that flags the end at `granule` trims off its packets' end:
  // where the packets end is known from the grid packet ends lie on.
  int64_t endTrimAfterLoss(int64_t granule) const;

  int fd_;
  OggSyncReader pages_;
  ogg_stream_state stream_{};  // the current link's
  std::vector<Link> links_;
  std::unique_ptr<VorbisSetup> vorbis_;  // the current link's, for its packets' block sizes
  int headersLeft_ = 0;          // header packets of the current link still to come
  bool granuleSeen_ = false;     // a page of its audio has stated a granule position
  std::optional<uint32_t> nextSequence_;
  bool packetOpen_ = false;       // the last page read ended inside a packet
  // A gap in the sequence numbers with no bytes passed over, not yet borne out or dismissed by
  // the granule positions: the number expected and the pages counted missing.
  std::optional<uint32_t> gapExpected_;
  int64_t gapPages_ = 0;
  uint32_t sequenceShift_ = 0;    // what is taken off the pages' sequence numbers for libogg
  std::array<uint32_t, 32> recentSequences_{};
  size_t sequencesRead_ = 0;
  bool headerPage_ = false;       // the page being read ended the link's headers
  bool audioOnHeaderPage_ = false;  // the page that ended the headers held audio packets
  // Vorbis: the link frame where libvorbisfile's count of frames begins (it starts on the page
  // after the one that ends the headers, whose first packet gives no frames).
  int64_t countFrom_ = 0;
  int64_t lastGranule_ = -1;      // the last granule position stated by a page of the link
  int64_t sinceGranule_ = 0;      // frames of the packets placed since
  // Vorbis: libvorbis lost its count of frames at a packet that is no audio, after audio of the
  // link; the link frame it counts again from, until a granule position tells it where it stands.
  bool countLost_ = false;
  std::optional<int64_t> recountFrom_;
  std::vector<Pending> pending_;
  size_t handedOut_ = 0;
  int64_t position_ = 0;          // link frame after the last packet handed out
  int64_t previousBlock_ = 0;     // Vorbis: block size of the packet before; 0 after a restart
  bool restart_ = true;           // the next packet is decoded afresh
  bool lost_ = false;             // data was lost before the next packet
  int64_t lostBytes_ = 0;         // at most this many bytes of audio were lost there
  int64_t lossFrom_ = 0;          // link frame where the loss began
  std::optional<int64_t> lossGranule_;  // the granule position there, by the last page that stated one
  int64_t lossBlock_ = 0;         // Vorbis: the block size of the packet that ends there
  int64_t packetGrid_ = 0;        // Opus: the greatest common divisor of the link's packets' frames
  std::optional<int64_t> anchor_;  // after a seek: the link frame where the next page's packets end
  int64_t skippedSincePage_ = 0;  // bytes passed over since the last page of the stream
  int64_t trailingBytes_ = 0;
  int32_t status_ = 0;            // AudioStatus of damaged headers, or of a file with no audio stream
};

} // namespace quar
