// A frame of which the file holds less than its index states (cut off, or the file shrank after
// it was indexed, down to no byte of it) decodes without reading past what it is given, as
// silence where nothing of it is left, and the frames after it decode again.
#include <gtest/gtest.h>


#include <algorithm>
#include <span>

#include "io/IoTestSupport.h"
#include "io/platform/AudioStatus.h"
#include "io/platform/MpegFrameDecoder.h"
#include "io/platform/MpegFrameIndex.h"

using namespace quar;
using quar::testing::TempFolder;
using quar::testing::bytesOf;

TEST(MpegFrameDecoder, AFrameTheFileHoldsLittleOfDecodesAsSilence) {
  TempFolder folder;
  const auto source = folder / "source.wav";
  quar::testing::sox({"-R", "-n", "-r", "22050", "-c", "2", "-b", "16", source.string(), "synth", "1", "sine", "440",
                      "pinknoise", "gain", "-6"});
  // MPEG 1 and MPEG 2 (whose side information is laid out otherwise), layer III, and layer II.
  const auto mpeg1 = folder / "mpeg1.mp3";
  const auto mpeg2 = folder / "mpeg2.mp3";
  const auto layer2 = folder / "layer2.mp2";
  quar::testing::ffmpegOutputs({"-i", source.string()},
                               {{mpeg1, {"-c:a", "libmp3lame", "-b:a", "128k", "-ar", "44100"}},
                                {mpeg2, {"-c:a", "libmp3lame", "-b:a", "32k", "-ac", "1"}},
                                {layer2, {"-c:a", "mp2", "-b:a", "128k", "-ar", "44100"}}});
  for (const auto& file : {mpeg1, mpeg2, layer2}) {
    const auto index = quar::testing::mpegIndexOf(file);
    ASSERT_TRUE(index);
    ASSERT_GT(index->frameCount(), 12);
    const std::vector<uint8_t> bytes = bytesOf(file);
    const auto frameBytes = [&](int64_t frame) {
      const MpegFrameIndex::Frame& held = index->frames[static_cast<size_t>(frame)];
      return std::span(bytes).subspan(static_cast<size_t>(held.offset), static_cast<size_t>(held.length));
    };
    const auto samples = static_cast<size_t>(index->samplesPerFrame * index->channels);
    // None (the file shrank after it was indexed: MpegFrameBytes gives an empty span), the
    // header alone, the bytes before the audio data.
    for (const size_t held : {size_t{0}, size_t{4}, static_cast<size_t>(index->headerBytes)}) {
      SCOPED_TRACE(file.filename().string() + ", " + std::to_string(held) + " bytes held");
      MpegFrameDecoder decoder(*index);
      const float* decoded = nullptr;
      const auto cut = held == 0 ? std::span<const uint8_t>() : frameBytes(10).first(held);
      EXPECT_NE(decoder.decode(10, cut, decoded), AudioStatus::unsupportedFormat);
      ASSERT_NE(decoded, nullptr);
      if (held == 0) {
        EXPECT_TRUE(std::all_of(decoded, decoded + samples, [](float s) { return s == 0; }));
      }
      bool sounds = false;
      for (int64_t frame = 11; frame < index->frameCount(); ++frame) {
        ASSERT_EQ(decoder.decode(frame, frameBytes(frame), decoded), AudioStatus::ok) << frame;
        sounds = sounds || std::any_of(decoded, decoded + samples, [](float s) { return s != 0; });
      }
      EXPECT_TRUE(sounds);
    }
  }
}
