// SndfileReader: the native reader over libsndfile, for WAV (MPEG audio in WAV included), WAVEX,
// RF64, W64, AIFF, AIFC, CAF and AU files, after any ID3v2 tags in front of them. Linear PCM
// is read up to the size its data chunk states, or, where that size was never filled in, every
// whole frame up to the end of the file, those past what libsndfile reads of a 32-bit size (4 GiB)
// straight from the file's bytes. Created by NativeReader::open; one thread at a time, except
// readAt, which linear PCM serves from several threads, each through its own libsndfile handle.
#pragma once

#include <memory>
#include <vector>

#include "io/platform/DataChunk.h"
#include "io/platform/HeaderPatch.h"
#include "io/platform/NativeReader.h"

typedef struct sf_private_tag SNDFILE;

namespace quar {

class SndfileReader final : public NativeReader {
public:
  // Reads through a duplicate of `fd` (a regular file of `fileBytes` bytes, whose ID3v2 tags in
  // front, if any, end at `start`); null and a status on failure, which is unrecognizedFormat for
  // containers outside the list above. A header that misstates the length (damage()) is shown to
  // libsndfile as it should have been written.
  static std::unique_ptr<SndfileReader> open(int fd, int64_t fileBytes, int64_t start, int32_t& status);
  ~SndfileReader() override;

  bool canReadAt() const override { return fileFormat_.formatID == AudioFormatID::linearPCM; }

protected:
  int32_t readFileOrder(float* const* channels, int64_t maxFrames, int64_t& frames) override;
  int32_t readFileOrderAt(int64_t start, float* const* channels, int64_t frames) const override;

private:
  // libsndfile's view of the file through the reader's descriptor.
  struct Stream;
  // Linear PCM that libsndfile does not reach: frames from `fromFrame` on, held from `dataOffset`
  // on as samples of a libsndfile subtype in the given byte order.
  struct PcmPastSndfile {
    int64_t fromFrame;
    int64_t dataOffset;
    int subtype;
    bool bigEndian;
  };

  SndfileReader();
  // Sets the length of a file with a data chunk of samples of a libsndfile major format and
  // subtype, and notes what its size declares; false where libsndfile would leave samples the
  // chunk holds unread.
  bool takeLength(const DataChunk& data, int majorFormat, int subtype);
  // Reads `frames` frames from `start` on, which lie past what libsndfile reads, into `channels`
  // from index `at`.
  int32_t readPastSndfile(int64_t start, int64_t frames, float* const* channels, int64_t at) const;

  SNDFILE* file_ = nullptr;
  // The reader's own descriptor of the file, its size, where the container's header begins (after
  // tags in front of it), and what libsndfile is shown in place of the header's bytes.
  int fd_ = -1;
  int64_t fileBytes_ = 0;
  int64_t origin_ = 0;
  std::vector<HeaderPatch> patches_;
  std::unique_ptr<Stream> stream_;
  // Linear PCM with a data chunk: reading in order stops at lengthFrames_, where its size ends.
  bool stopsAtLength_ = false;
  std::optional<PcmPastSndfile> pastSndfile_;
  // Frames read in file order so far.
  int64_t readFrames_ = 0;
  std::vector<float> interleaved_;
};

} // namespace quar
