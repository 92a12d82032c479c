// FlacFileReader: the native reader of FLAC files (after any ID3v2 tags). libFLAC decodes them in
// order (FlacFrameReader). The reading ends with the stream's last frame as FlacStreamLength
// finds it, and any whole frames right after it. Where it finds none, it ends with the last frame
// libFLAC finds. Each frame goes where the file's own evidence puts it, by one rule (place()).
// Terms: frames meet where no bytes lie between them. A run is frames whose numbers carry on one
// from another. A jump is a frame numbered past where the run leads, after a frame that carried on
// from its own, the frames after it carrying on from it. The audio starts at the first whole
// frame, whatever its number.
//
//   what the bytes show                                  what is read             what is told
//   ---------------------------------------------------  -----------------------  ----------------
//   1 a frame whose number carries the run on            the frame                nothing
//   2 whole frames that meet, their numbers out of step  the frames in the        nothing
//     but for no jump (a stray, repeated or swapped      order of the bytes
//     frame; renumbered, all alike, at random; a cut)
//   3 a jump between whole frames that meet, and         the order of the bytes   nothing
//     STREAMINFO's MD5 is that of the frames in the
//     order of the bytes
//   4 such a jump, the frames holding exactly the        the order of the bytes   nothing
//     samples STREAMINFO totals, each number once and
//     none missing (any MD5 it states may be that of
//     the frames in their numbers' order)
//   5 such a jump otherwise (other samples than the      silence for the numbers  the loss at the
//     total, numbers held twice or missing, no total;    the jump passes that no  jump, silence
//     no MD5 of the order of the bytes)                  frame holds, as far as   or none
//                                                        the bound allows; then
//                                                        the frame
//   6 bytes that hold no frame, the numbers running on   the frames               other data
//     across them
//   7 bytes that hold no frame, or a frame that fails    the next run at the      the loss
//     its CRC or is cut off, the numbers not running on  place its number gives,
//     across them                                        silence before it as
//                                                        far as the bound allows;
//                                                        strays left out
//   8 the last frames lost or cut off                    silence up to where the  the loss
//                                                        last header ends, as far
//                                                        as the bound allows
//   9 a frame of another channel count or bit depth      nothing of it            the loss
//  10 a stream of the same rate and channels joined on   read on, a run from its  the length
//     (of any bit depth), right after or after a tag     first frame              note; a tag:
//                                                                                 other data
//  11 a stream of another rate or channel count joined   the reading ends         the other
//     on after the last frame                                                     stream
//
// The bound on silence (5, 7, 8) is evidence a few renumbered frames cannot fake. Where
// STREAMINFO states a total, the frames held and the silence together never exceed it. So frames
// that hold the total lose no time, whatever their numbers and MD5 say. Where it states none, or
// the frames hold more, a jump brings libFLAC's silence at most: 5 s, or 50 frames of the size of
// the frame before it. A file that ends inside a frame header lost that frame (8). A STREAMINFO
// total or rate the frames do not bear out brings the length note besides. Rows 3 to 5 read the
// stream once more, at the first jump met; so does row 7 where STREAMINFO states a total. That
// reading starts at the first frame where STREAMINFO states an MD5, else where the reading is. It
// reports progress and takes a cancel as it goes.
// Created by NativeReader::open; one thread at a time, but for the stream's length and the
// descriptor, which pieces decoded at once share.
#pragma once

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "io/platform/FlacFrameReader.h"
#include "io/platform/FlacStreamLength.h"
#include "io/platform/NativeReader.h"

namespace quar {

class FlacFileReader final : public NativeReader {
public:
  // Reads through a duplicate of `fd` (a regular file of `fileBytes` bytes, whose ID3v2 tags in
  // front, if any, end at `start`); null and a status on failure, which is unrecognizedFormat for
  // a file that holds no FLAC stream. A STREAMINFO block that misstates the stream (damage()) is
  // shown to libFLAC as it should have been written.
  static std::unique_ptr<FlacFileReader> open(int fd, int64_t fileBytes, int64_t start, int32_t& status);
  ~FlacFileReader() override;

  // STREAMINFO's bits per sample, or, once a stream joined on with more was read, those.
  std::optional<int32_t> sourceBitDepth() const override { return sourceBits_; }
  // The frames read of the length, until a jump has the stream read once more: from then on that
  // reading and the rest of this one count by their bytes.
  double readProgress() const override;
  // The stream's length as its last frames give it; none where they are not found.
  const std::optional<FlacStreamLength>& streamLength() const { return length_; }
  // The descriptor the reader reads with pread, which pieces decoded at once may share, and the
  // file's size in bytes.
  int fd() const { return fd_; }
  int64_t fileBytes() const { return fileBytes_; }

protected:
  int32_t readFileOrder(float* const* channels, int64_t maxFrames, int64_t& frames) override;
  // For a stream whose frames number in order (FlacStreamLength::inOrder): the frames before
  // `frame` are taken to be one run from the first frame, nothing between them; the frame holding
  // the last of them, which is read again, begins at `byte`.
  bool readFileOrderFrom(int64_t frame, int64_t byte) override;

private:
  // A frame as the reading takes it, with what the bytes before it showed.
  struct Taken {
    FlacFrameReader::Frame frame;
    // Where the bytes read for it begin (just past the frame before) and end (just past it).
    int64_t from = 0;
    int64_t to = 0;
    bool afterLoss = false;  // bytes before it held no frame, or a frame that failed
    // It is the first frame of a stream joined on; `otherData`: bytes that are none of its
    // metadata (a tag) came before that stream's marker.
    bool joins = false;
    bool otherData = false;
    // Its samples, channel after channel, once copied out of libFLAC's buffers (which the next
    // frame read reuses); empty while they are libFLAC's.
    std::vector<int32_t> held;
    std::array<const int32_t*, FLAC__MAX_CHANNELS> channels{};

    void hold();
    // Points the frame at its held samples again, after a move.
    void repoint();
  };

  // The sample numbers frames hold, as ranges [first, end) that neither overlap nor meet; not
  // known once too scattered to keep.
  struct HeldNumbers {
    std::map<int64_t, int64_t> ranges;
    bool known = true;

    void add(int64_t first, int64_t end);
    // How many of the numbers [first, end) no range holds: all of them where not known.
    int64_t missing(int64_t first, int64_t end) const;
    // Whether they are one range of `count` numbers.
    bool single(int64_t count) const;
  };

  // One reading of the frames in the order of the bytes, and where it is: from the first frame,
  // or from the frame at `framesStart`.
  struct Pass {
    explicit Pass(const FlacFileReader& file, std::optional<int64_t> framesStart = std::nullopt);
    FlacFrameReader frames;
    int64_t errorsSeen = 0;
    bool lastRead = false;    // the stream's last frame was read
    bool afterAudio = false;  // bytes that hold no frame came after it
    bool failed = false;      // libFLAC failed
    // What it read: the samples of the frames like the stream's, whether one was unlike them, and
    // the numbers the frames hold.
    int64_t samples = 0;
    bool unlike = false;
    HeldNumbers held;
  };

  // What the reading once more at a jump found. Whether the frames in the order of the bytes hold
  // all the stream's audio, as STREAMINFO's MD5 or total bears it out. The samples of the frames
  // like the stream's, and the numbers they hold, with the silence kept since.
  struct Weighed {
    bool holdsAll = false;
    int64_t samples = 0;
    HeldNumbers held;
  };
  // How that reading counts in readProgress(): the progress when it began; the bytes it reads and
  // has read; where the first reading was then.
  struct Weighing {
    double from = 0;
    int64_t bytes = 0;
    int64_t done = 0;
    int64_t restFrom = 0;
  };

  // `streamStart`: where the "fLaC" marker lies.
  FlacFileReader(int fd, int64_t fileBytes, int64_t streamStart, std::optional<FlacStreamLength> length);
  // The total STREAMINFO states, where the file could hold it.
  std::optional<int64_t> declaredFrames() const;
  // Decodes on until there is audio to hand on (a frame, or silence in place of what was lost);
  // false at the end of the stream or when libFLAC fails (status_).
  bool takeNextFrame();
  // The rule of the table above, for the frame taken last (current_): whether it is read, after
  // `silence_` frames of silence in place of what was lost before it.
  bool place(const std::optional<int64_t>& declared);
  // Notes a FLAC stream of another rate or channel count whose marker lies among the `bytes` bytes
  // at `from` (-1: not known), searching a few of them at most; whether there is one.
  bool noteJoinedStream(int64_t from, int64_t bytes);
  // The next frame in the file's order, read ahead or read now; false when there is none.
  bool nextFrame(Taken& frame);
  bool readFrame(Pass& pass, Taken& frame) const;
  // Where the "fLaC" marker of a file joined on lies, among the bytes from `from` to `to`: right
  // after tags of any size, or among the first MiB. Its stream has this one's rate and channels,
  // and its first frame is `frame`, read up to `to`.
  std::optional<int64_t> joinedStreamMarker(int64_t from, int64_t to, const FlacFrameReader::Frame& frame) const;
  // Whether the frame after `frame` is not where the run so far leads (expected_): reads up to
  // `readAhead` frames ahead and tells whether they go back to that run or carry on from `frame`.
  bool startsNewRun(Taken& frame);
  // Reads the stream once more (weighed_), the first time it is asked; false when the progress
  // handler cancelled it (status_).
  bool weigh();
  // The most silence the evidence allows in place of what was lost before the frame taken last.
  // Where STREAMINFO states a total the frames do not exceed: what it leaves beside the frames
  // held and the silence kept (known after weighing, or once all was read). Else libFLAC's for a
  // gap it fills.
  int64_t silenceBound() const;
  // Keeps the time of the numbers from where the run led to the frame taken last that no frame of
  // the file holds (all of them, before weighing), as far as silenceBound allows; whether any.
  bool keepLost();
  // Once no frame is left: keeps the place of frames lost at the end and notes what the reading
  // found; true when silence is to come.
  bool finish(const std::optional<int64_t>& declared);

  static constexpr size_t readAhead = 3;

  int fd_;
  int64_t fileBytes_;
  int64_t streamStart_;
  std::optional<FlacStreamLength> length_;
  HeaderPatch streamInfo_;  // shown to libFLAC
  Pass pass_;
  int bitsPerSample_ = 0;  // STREAMINFO's
  int64_t statedFrames_ = 0;
  // Frames handed on so far: the place of the next.
  int64_t delivered_ = 0;
  // The bits per sample of the stream read now (one joined on may have others), and the most of
  // any stream read so far.
  int streamBits_ = 0;
  int sourceBits_ = 0;
  // The number of the first sample of the frame the run of frames so far leads to, once the first
  // frame is read.
  int64_t expected_ = 0;
  bool started_ = false;
  // The number of the sample after the frame read last, its samples, and whether it carried on
  // from the one read before it (or began a stream).
  int64_t lastEnd_ = 0;
  int64_t lastFrames_ = 0;
  bool ranOn_ = false;
  // What the open found, where the reading may show otherwise: the length the numbers gave.
  std::optional<DecodeDamage> damageAtOpen_;
  // What comes next: silent frames, then the frames of `current_` from `frameOffset_` on; and the
  // silence kept so far in place of what was lost.
  int64_t silence_ = 0;
  int64_t silenceKept_ = 0;
  Taken current_;
  int64_t frameOffset_ = 0;
  std::deque<Taken> ahead_;
  // Strays are left out: a loss came before them, and the run has not gone on since.
  bool leavingOut_ = false;
  std::optional<Weighed> weighed_;
  std::optional<Weighing> weighing_;
  bool ended_ = false;
  int32_t status_ = 0;
};

} // namespace quar
