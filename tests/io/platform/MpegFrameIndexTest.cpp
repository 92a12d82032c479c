// The frame index reads a file through a window far smaller than a long file: frames, tags and
// damage where the window moves on, and a tag whose end lies beyond it, are indexed as in a short
// file (and as through a window smaller than a frame, or of a few frames), and the decode in
// pieces, which reads each piece's frames for itself, gives the samples of the decode in order. An
// ID3v2 tag in front of a file of any kind ends where its bytes say.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "io/AudioDecoder.h"
#include "io/IoTestSupport.h"
#include "io/platform/MpegFrameIndex.h"

using namespace quar;
using quar::testing::TempFolder;
using quar::testing::bytesOf;
using quar::testing::writeBytes;

namespace {

using Bytes = std::vector<uint8_t>;

// An ID3v2 tag of `body` bytes of padding.
Bytes id3v2(size_t body) {
  Bytes tag{'I', 'D', '3', 4, 0, 0};
  for (int shift = 21; shift >= 0; shift -= 7) tag.push_back(static_cast<uint8_t>((body >> shift) & 0x7F));
  tag.resize(tag.size() + body);
  return tag;
}

} // namespace

TEST(MpegFrameIndex, ALongFileIsIndexedAsAShortOne) {
  TempFolder folder;
  const auto source = folder / "source.wav";
  const auto plain = folder / "plain.mp3";
  quar::testing::sox({"-R", "-n", "-r", "44100", "-c", "2", "-b", "16", source.string(), "synth", "1", "sine", "440",
                      "pinknoise", "gain", "-6"});
  quar::testing::ffmpeg({"-i", source.string(), "-c:a", "libmp3lame", "-b:a", "320k", "-write_xing", "0",
                         "-id3v2_version", "0", plain.string()});
  const Bytes copy = bytesOf(plain);
  const auto copyIndex = quar::testing::mpegIndexOf(plain);
  ASSERT_TRUE(copyIndex);
  const int64_t copyFrames = copyIndex->frameCount();

  // About 6 MB of copies of the plain frames, with junk between two copies every 700 KB, and tags
  // as long as 1 MB and 5 MB.
  Bytes bytes;
  std::vector<int64_t> restarts;
  int64_t frames = 0;
  for (int k = 0; bytes.size() < (size_t{6} << 20); ++k) {
    if (k > 0 && bytes.size() / (700 << 10) != (bytes.size() - copy.size()) / (700 << 10)) {
      bytes.insert(bytes.end(), {0x01, 0xFF, 0xFB, 0x02, 0x00});
      restarts.push_back(frames);
    }
    if (k == 40 || k == 90) {
      const Bytes tag = id3v2(k == 40 ? 1 << 20 : 5 << 20);
      bytes.insert(bytes.end(), tag.begin(), tag.end());
    }
    bytes.insert(bytes.end(), copy.begin(), copy.end());
    frames += copyFrames;
  }
  const auto file = folder / "long.mp3";
  writeBytes(file, bytes);

  const auto index = quar::testing::mpegIndexOf(file);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->frameCount(), frames);
  EXPECT_EQ(index->restarts, restarts);
  EXPECT_TRUE(index->firstDamagedFrame);
  // Every frame where a copy's frame of its place lies, of its length.
  for (size_t f = 0; f < index->frames.size(); ++f) {
    const MpegFrameIndex::Frame& frame = index->frames[f];
    ASSERT_EQ(bytes[static_cast<size_t>(frame.offset)], 0xFF) << frame.offset;
    ASSERT_EQ(frame.length, copyIndex->frames[f % static_cast<size_t>(copyFrames)].length) << f;
  }
  // Through a window smaller than a frame, and one of a few frames, the same index.
  for (const int64_t window : {int64_t{512}, int64_t{8} << 10})
    EXPECT_TRUE(quar::testing::mpegIndexOf(file, window) == index) << window;

  const AudioDecoder::Decoded inOrder = AudioDecoder::decodeToArrays(file);
  EXPECT_EQ(inOrder.info.frameCount, frames * index->samplesPerFrame);
  EXPECT_TRUE(quar::testing::decodeJoined(file, 1 << 16).channels == inOrder.channels);
}

// An ID3v2 tag in front of a file ends after a footer where one follows its body, whether its
// header flags one or not, and at its body where the footer it flags is missing: every frame of
// the file behind it is read, as the file without the tag reads (for the WAV, as ffmpeg reads it),
// and nothing is said of damage.
TEST(MpegFrameIndex, ATagInFrontEndsWhereItsBytesSay) {
  TempFolder folder;
  const auto wav = folder / "a.wav";
  quar::testing::sox({"-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth", "1", "sine", "440",
                      "pinknoise", "gain", "-6"});
  const auto aiff = folder / "a.aiff";
  const auto flac = folder / "a.flac";
  const auto mp3 = folder / "a.mp3";
  const auto ogg = folder / "a.ogg";
  quar::testing::ffmpegOutputs({"-i", wav.string()}, {{aiff, {}},
                                                      {flac, {}},
                                                      {mp3, {"-c:a", "libmp3lame", "-b:a", "128k"}},
                                                      {ogg, {"-c:a", "libvorbis"}}});
  // An ID3v2.4 tag holding one text frame, with `flags` in its header and a footer after it or not.
  const auto tag = [](uint8_t flags, bool footer) {
    const Bytes frame{'T', 'I', 'T', '2', 0, 0, 0, 6, 0, 0, 3, 'Q', 'u', 'i', 'e', 't'};
    const auto size = static_cast<uint8_t>(frame.size());
    Bytes bytes{'I', 'D', '3', 4, 0, flags, 0, 0, 0, size};
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    if (footer) bytes.insert(bytes.end(), {'3', 'D', 'I', 4, 0, flags, 0, 0, 0, size});
    return bytes;
  };
  const struct {
    const char* name;
    Bytes tag;
  } tags[] = {
      {"flags a footer it lacks", tag(0x10, false)},
      {"flags its footer", tag(0x10, true)},
      {"has a footer it does not flag", tag(0x00, true)},
  };
  const std::vector<float> ffmpegWav = quar::testing::ffmpegSamples(wav);
  for (const auto& file : {wav, aiff, flac, mp3, ogg}) {
    const quar::testing::InterleavedDecode untagged = quar::testing::interleavedInOrder(file);
    if (file == wav) {
      EXPECT_TRUE(untagged.interleaved == ffmpegWav);
    }
    for (const auto& t : tags) {
      SCOPED_TRACE(file.filename().string() + ", a tag that " + t.name);
      const auto tagged = folder / ("tagged-" + file.filename().string());
      Bytes bytes = t.tag;
      const Bytes original = bytesOf(file);
      bytes.insert(bytes.end(), original.begin(), original.end());
      writeBytes(tagged, bytes);
      quar::testing::InterleavedDecode decoded;
      try {
        decoded = quar::testing::interleavedInOrder(tagged);
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
        continue;
      }
      EXPECT_EQ(decoded.info.decoderName, "Native");
      EXPECT_FALSE(decoded.info.damage);
      EXPECT_EQ(decoded.info.frameCount, untagged.info.frameCount);
      EXPECT_TRUE(decoded.interleaved == untagged.interleaved) << "the samples differ";
    }
  }
}

// Two files joined whose frames differ only in whether a checksum protects them are one stream:
// every frame is indexed, none skipped as damage and no stream of another kind found.
TEST(MpegFrameIndex, FramesWithAndWithoutAChecksumAreOneStream) {
  TempFolder folder;
  const auto source = folder / "source.wav";
  const auto plain = folder / "plain.mp3";
  quar::testing::sox({"-R", "-n", "-r", "44100", "-c", "2", "-b", "16", source.string(), "synth", "1", "sine", "440"});
  quar::testing::ffmpeg({"-i", source.string(), "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0",
                         "-id3v2_version", "0", plain.string()});
  const auto index = quar::testing::mpegIndexOf(plain);
  ASSERT_TRUE(index);
  Bytes bytes = bytesOf(plain);
  const Bytes copy = bytes;
  bytes.insert(bytes.end(), copy.begin(), copy.end());
  // The second copy's headers say a checksum follows them (the protection bit cleared).
  for (const MpegFrameIndex::Frame& frame : index->frames)
    bytes[copy.size() + static_cast<size_t>(frame.offset) + 1] &= 0xFE;
  const auto joined = folder / "joined.mp3";
  writeBytes(joined, bytes);

  const auto joinedIndex = quar::testing::mpegIndexOf(joined);
  ASSERT_TRUE(joinedIndex);
  EXPECT_EQ(joinedIndex->frameCount(), 2 * index->frameCount());
  EXPECT_FALSE(joinedIndex->otherStream);
}

// A file that ends a few bytes into a frame's header, where the window it is read through ends
// (a file of 128 KiB, the first window's size): the frame is indexed as cut off, and what is
// looked at in it past the end (where an info frame's tag would be) reads as zeros, never past
// the window.
TEST(MpegFrameIndex, AFrameCutOffWhereTheWindowEndsIsReadWithinIt) {
  TempFolder folder;
  const auto source = folder / "source.wav";
  const auto plain = folder / "plain.mp3";
  quar::testing::sox({"-R", "-n", "-r", "44100", "-c", "2", "-b", "16", source.string(), "synth", "4", "sine", "440",
                      "pinknoise", "gain", "-6"});
  quar::testing::ffmpeg({"-i", source.string(), "-c:a", "libmp3lame", "-b:a", "320k", "-write_xing", "0",
                         "-id3v2_version", "0", plain.string()});
  const Bytes frames = bytesOf(plain);
  const auto plainIndex = quar::testing::mpegIndexOf(plain);
  ASSERT_TRUE(plainIndex);
  constexpr int64_t size = int64_t{128} << 10;
  ASSERT_GT(std::ssize(frames), size);
  // The last frame that begins more than an ID3v2 tag and 64 bytes before the end.
  int64_t last = 0;
  while (plainIndex->frames[static_cast<size_t>(last + 1)].offset < size - 10 - 64) ++last;
  for (const int64_t left : {4, 5, 12, 20, 36, 39, 40, 44, 53}) {
    SCOPED_TRACE(left);
    // A tag in front moves the frame to `left` bytes before the end.
    const int64_t start = size - left - plainIndex->frames[static_cast<size_t>(last)].offset;
    Bytes bytes = id3v2(static_cast<size_t>(start - 10));
    bytes.insert(bytes.end(), frames.begin(), frames.begin() + (size - start));
    const auto file = folder / "cut.mp3";
    writeBytes(file, bytes);
    const auto index = quar::testing::mpegIndexOf(file);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->frameCount(), last + 1);
    EXPECT_EQ(index->frames.back().offset, size - left);
    EXPECT_EQ(index->firstDamagedFrame, last);
  }
}
