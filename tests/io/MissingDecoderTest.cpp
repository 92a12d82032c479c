// A file whose codec no installed decoder reads is refused as unsupported, naming the container
// and the codec in the kit's own words; the native reader's words and the tools' lines follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/QuarError.h"
#include "io/AudioDecoder.h"
#include "io/FFmpegTestSupport.h"
#include "io/IoTestSupport.h"

namespace quar {
namespace {

using testing::TempFolder;
using testing::errorOf;

// A PCM WAVE file whose format tag says `tag`.
std::filesystem::path waveWithTag(const TempFolder& folder, uint16_t tag) {
  const auto file = folder / ("tag-" + std::to_string(tag) + ".wav");
  testing::sox({"-n", "-r", "44100", "-c", "2", "-b", "16", "-t", "wavpcm", file.string(), "synth", "0.5", "sine", "440"});
  std::vector<uint8_t> bytes = testing::bytesOf(file);
  const std::string fmt = "fmt ";
  const size_t at = static_cast<size_t>(std::search(bytes.begin(), bytes.end(), fmt.begin(), fmt.end()) - bytes.begin()) + 8;
  bytes[at] = static_cast<uint8_t>(tag & 0xFF);
  bytes[at + 1] = static_cast<uint8_t>(tag >> 8);
  testing::writeBytes(file, bytes);
  return file;
}

TEST(MissingDecoder, TheRefusalNamesTheContainerAndTheCodec) {
  TempFolder folder;
  struct Case {
    uint16_t tag;
    std::string codec;
  };
  const Case cases[] = {{0x674F, "Vorbis"}, {0x6771, "Vorbis"}, {0x1234, "WAVE format 0x1234"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    const auto file = waveWithTag(folder, c.tag);
    const auto error = errorOf([&] { AudioDecoder::decodeToArrays(file); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), QuarError::Kind::unsupportedFormat);
    const std::string native = "The native reader has no decoder for " + c.codec;
    EXPECT_TRUE(error->message().starts_with("no installed decoder reads the " + c.codec + " audio of this WAVE file; " +
                                             native + "; ffmpeg: "))
        << error->message();

    const AudioFileInfo probed = AudioDecoder::probe(file);
    EXPECT_EQ(probed.containerName, "WAVE");
    EXPECT_EQ(probed.codecName, c.codec);

    // Without the FFmpeg tools the reader's words stand, with the hint.
    const auto alone = errorOf([&] { AudioDecoder::decodeToArrays(file, {std::nullopt, std::nullopt}); });
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->errorDescription(), "Unsupported format: " + native + "; install ffmpeg to open more formats");
  }
}

} // namespace
} // namespace quar
