// Ogg Vorbis and Opus read in-process: to the length the granule positions give, the start
// unshifted, in canonical channel order, past damaged pages with the damage notice, and chosen
// by the file's bytes whatever its name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/AudioSource.h"
#include "io/AudioDecoder.h"
#include "io/AudioEncoder.h"
#include "io/IoTestSupport.h"
#include "io/OggOpusWriter.h"

using namespace quar;
using quar::testing::TempFolder;
using quar::testing::bytesOf;
using quar::testing::writeBytes;

namespace {

// One Ogg page of a file: where it lies and its header fields.
struct Page {
  size_t offset;
  size_t size;
  int64_t granule;
  size_t bodyOffset;  // of the first packet
};

// The pages of the Ogg stream in `bytes`, from its first "OggS" on; a cut last page is left out.
std::vector<Page> pagesOf(const std::vector<uint8_t>& bytes) {
  std::vector<Page> pages;
  const std::string capture = "OggS";
  size_t at = std::search(bytes.begin(), bytes.end(), capture.begin(), capture.end()) - bytes.begin();
  while (at + 27 <= bytes.size()) {
    const size_t segments = bytes[at + 26];
    if (at + 27 + segments > bytes.size()) break;
    size_t body = 0;
    for (size_t s = 0; s < segments; ++s) body += bytes[at + 27 + s];
    const size_t size = 27 + segments + body;
    if (at + size > bytes.size()) break;
    int64_t granule = 0;
    for (int i = 7; i >= 0; --i) granule = granule << 8 | bytes[at + 6 + static_cast<size_t>(i)];
    pages.push_back({at, size, granule, at + 27 + segments});
    at += size;
  }
  return pages;
}

// Stores the checksum of `page` anew after its bytes changed.
void seal(std::vector<uint8_t>& bytes, const Page& page) {
  uint8_t* header = bytes.data() + page.offset;
  std::fill_n(header + 22, 4, 0);
  const uint32_t crc = OggCRC::checksum({header, page.size});
  for (size_t i = 0; i < 4; ++i) header[22 + i] = static_cast<uint8_t>(crc >> (8 * i));
}

// `bytes` with the granule position of page `index` set to `granule`.
std::vector<uint8_t> withGranule(std::vector<uint8_t> bytes, size_t index, int64_t granule) {
  const Page page = pagesOf(bytes)[index];
  for (size_t i = 0; i < 8; ++i) bytes[page.offset + 6 + i] = static_cast<uint8_t>(static_cast<uint64_t>(granule) >> (8 * i));
  seal(bytes, page);
  return bytes;
}

// Numbers the pages from byte `from` on one less than they were, as a tool that takes a page out
// of a file leaves them, each with its checksum made anew.
void numberOneLess(std::vector<uint8_t>& bytes, size_t from) {
  for (const Page& page : pagesOf(bytes)) {
    if (page.offset < from) continue;
    uint32_t sequence = 0;
    for (int i = 3; i >= 0; --i) sequence = sequence << 8 | bytes[page.offset + 18 + static_cast<size_t>(i)];
    --sequence;
    for (size_t i = 0; i < 4; ++i) bytes[page.offset + 18 + i] = static_cast<uint8_t>(sequence >> (8 * i));
    seal(bytes, page);
  }
}

// `bytes` with page `index + 1` joined to page `index`: one page holding the packets of both,
// with the later one's granule position; the pages after it are numbered on.
std::vector<uint8_t> withPagesJoined(const std::vector<uint8_t>& bytes, size_t index) {
  const std::vector<Page> pages = pagesOf(bytes);
  const Page& a = pages[index];
  const Page& b = pages[index + 1];
  const auto at = [&](size_t offset) { return bytes.begin() + static_cast<std::ptrdiff_t>(offset); };
  std::vector<uint8_t> joined(bytes.begin(), at(a.offset + 26));
  std::copy(at(b.offset + 6), at(b.offset + 14), joined.begin() + static_cast<std::ptrdiff_t>(a.offset + 6));
  const size_t lacingA = a.bodyOffset - a.offset - 27, lacingB = b.bodyOffset - b.offset - 27;
  joined.push_back(static_cast<uint8_t>(lacingA + lacingB));
  joined.insert(joined.end(), at(a.offset + 27), at(a.bodyOffset));
  joined.insert(joined.end(), at(b.offset + 27), at(b.bodyOffset));
  joined.insert(joined.end(), at(a.bodyOffset), at(a.offset + a.size));
  joined.insert(joined.end(), at(b.bodyOffset), at(b.offset + b.size));
  const size_t after = joined.size();
  joined.insert(joined.end(), at(b.offset + b.size), bytes.end());
  seal(joined, pagesOf(joined)[index]);
  numberOneLess(joined, after);
  return joined;
}

// The frames the granule positions give: the last page's, less an Opus stream's pre-skip (its
// streams start at granule 0).
int64_t granuleLength(const std::filesystem::path& file) {
  const std::vector<uint8_t> bytes = bytesOf(file);
  const std::vector<Page> pages = pagesOf(bytes);
  const uint8_t* head = bytes.data() + pages.front().bodyOffset;
  const int64_t preSkip = std::memcmp(head, "OpusHead", 8) == 0 ? head[10] | head[11] << 8 : 0;
  return pages.back().granule - preSkip;
}

// The whole file read in order (as decodeToArrays does) and in blocks (as the editor does).
struct Reading {
  AudioDecoder::Decoded inOrder;
  AudioFileInfo blocksInfo;
  std::vector<std::vector<float>> blocks;
};

Reading readBothWays(const std::filesystem::path& file) {
  AudioDecoder::Decoded inOrder = AudioDecoder::decodeToArrays(file);
  auto blocks = quar::testing::decodeJoined(file, 4096);
  return {std::move(inOrder), blocks.info, std::move(blocks.channels)};
}

// The largest difference between `channels` and ffmpeg's interleaved reading over the frames
// both hold.
float largestDifference(const std::vector<std::vector<float>>& channels, const std::vector<float>& reference) {
  float largest = 0;
  const size_t count = channels.size();
  const size_t frames = std::min(channels.front().size(), reference.size() / count);
  for (size_t f = 0; f < frames; ++f)
    for (size_t c = 0; c < count; ++c)
      largest = std::max(largest, std::fabs(channels[c][f] - reference[f * count + c]));
  return largest;
}

// Makes `file` with sox: `frames` frames of 16-bit audio at `rate` Hz of what `synth` says
// (sox's synth effect and its arguments), at half of full scale.
void synthesize(const std::filesystem::path& file, int rate, int channels, int64_t frames,
                const std::vector<std::string>& synth) {
  std::vector<std::string> arguments{"-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16",
                                     "-n", file.string(), "synth", std::to_string(frames) + "s"};
  arguments.insert(arguments.end(), synth.begin(), synth.end());
  arguments.insert(arguments.end(), {"vol", "0.5"});
  quar::testing::sox(arguments);
}

float peakOf(const std::vector<float>& samples, size_t from) {
  float peak = 0;
  for (size_t i = from; i < samples.size(); ++i) peak = std::max(peak, std::fabs(samples[i]));
  return peak;
}

} // namespace

// Vorbis and Opus files whose last page trims the encoder's padding and whose start holds a
// pre-skip are read to the granule length, by the native reader, with the samples ffmpeg
// decodes in place (the start unshifted), in order and in pieces alike. ffmpeg itself cuts 128
// frames off the end of most of these Vorbis files and leaves padding in others.
TEST(OggReader, ReadsVorbisAndOpusToTheirGranuleLength) {
  TempFolder folder;
  struct Case {
    std::string name;
    int rate;
    int channels;
    int64_t frames;
    std::vector<std::string> synth;     // what sox synthesises
    std::vector<std::string> encoder;  // ffmpeg's options; empty: the kit's own Opus writer
    int64_t expectedFrames;            // -1: whatever the granules give (a resampled source)
    float tolerance;                   // against ffmpeg's decoder; 0: not compared
  };
  const std::vector<Case> cases{
      {"vorbis-sine.ogg", 44100, 2, 44100, {"sine", "440"}, {"-c:a", "libvorbis"}, 44100, 1e-4f},
      {"vorbis-noise.ogg", 44100, 2, 10000, {"pinknoise"}, {"-c:a", "libvorbis", "-q:a", "5"}, 10000, 1e-4f},
      {"vorbis-short-mono.ogg", 22050, 1, 1000, {"sine", "300"}, {"-c:a", "libvorbis"}, 1000, 1e-4f},
      {"vorbis-long-mono.ogg", 48000, 1, 200000, {"pinknoise"}, {"-c:a", "libvorbis", "-q:a", "2"}, 200000, 1e-4f},
      {"opus-stereo.opus", 48000, 2, 30000, {"pinknoise"}, {"-c:a", "libopus"}, 30000, 5e-3f},
      {"opus-from-44100.opus", 44100, 2, 44100, {"sine", "440"}, {"-c:a", "libopus"}, -1, 5e-3f},
      {"opus-writer.opus", 48000, 2, 48007, {"sine", "440"}, {}, 48007, 5e-3f},
      // SILK, whose decoders keep their own course after a seek, so that pieces would not meet.
      // ffmpeg's SILK decoder is not libopus's: its output lags by two frames.
      {"opus-speech.opus", 48000, 1, 100000, {"sine", "200"},
       {"-c:a", "libopus", "-b:a", "12k", "-application", "voip"}, 100000, 0},
  };
  std::vector<std::filesystem::path> files;
  for (const Case& c : cases) {
    const auto source = folder / (c.name + ".wav");
    synthesize(source, c.rate, c.channels, c.frames, c.synth);
    files.push_back(folder / c.name);
    if (c.encoder.empty()) {
      const auto decoded = AudioDecoder::decodeToArrays(source);
      AudioEncoder::write(ArraySource(decoded.channels, decoded.info.sampleRate), std::nullopt, files.back(),
                          EncodeSettings::defaults(ExportFormat::opus).normalized());
    } else {
      std::vector<std::string> arguments{"-i", source.string()};
      arguments.insert(arguments.end(), c.encoder.begin(), c.encoder.end());
      arguments.push_back(files.back().string());
      quar::testing::ffmpeg(arguments);
    }
  }
  const auto references = quar::testing::ffmpegSamples(files);
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.name);
    const bool opus = files[k].extension() == ".opus";
    const int64_t granule = granuleLength(files[k]);
    if (c.expectedFrames >= 0) {
      EXPECT_EQ(granule, c.expectedFrames) << "the encoder's own granule positions";
    }
    const Reading reading = readBothWays(files[k]);
    const AudioFileInfo& info = reading.inOrder.info;
    EXPECT_EQ(info.decoderName, "Native");
    EXPECT_EQ(info.containerName, "Ogg");
    EXPECT_EQ(info.codecName, opus ? "Opus" : "Vorbis");
    EXPECT_EQ(info.nativeExportFormat, opus ? std::optional(ExportFormat::opus) : std::nullopt);
    EXPECT_EQ(info.sampleRate, opus ? 48000 : c.rate);
    EXPECT_EQ(info.channelCount, c.channels);
    EXPECT_EQ(info.frameCount, granule);
    EXPECT_FALSE(info.damage);
    EXPECT_EQ(static_cast<int64_t>(reading.inOrder.channels.front().size()), granule);
    EXPECT_EQ(AudioDecoder::probe(files[k]), info);
    EXPECT_EQ(reading.blocksInfo, info);
    EXPECT_EQ(reading.blocks, reading.inOrder.channels) << "the pieces give the samples of the decode in order";
    // ffmpeg's samples, frame for frame where both have them: nothing was added or taken at the start.
    if (c.tolerance > 0) {
      EXPECT_LT(largestDifference(reading.inOrder.channels, references[k]), c.tolerance);
    }
    // Where ffmpeg stops short, what it cut is the audio's own end, not silence.
    const auto ffmpegFrames = static_cast<int64_t>(references[k].size()) / c.channels;
    if (ffmpegFrames < granule) {
      EXPECT_GT(peakOf(reading.inOrder.channels.front(), static_cast<size_t>(ffmpegFrames)), 0.1f);
    }
  }
}

// Channels arrive in canonical order (L R C LFE Ls Rs ...), as ffmpeg puts them, from Vorbis and
// Opus streams that store them in Vorbis order (L C R ...), each channel with a tone of its own.
TEST(OggReader, PutsSurroundChannelsInCanonicalOrder) {
  TempFolder folder;
  const struct {
    const char* name;
    int channels;
    const char* codec;
  } cases[] = {{"three.ogg", 3, "libvorbis"}, {"six.ogg", 6, "libvorbis"}, {"eight.ogg", 8, "libvorbis"},
               {"six.opus", 6, "libopus"}};
  std::vector<std::filesystem::path> files;
  for (const auto& c : cases) {
    const auto source = folder / (std::string(c.name) + ".wav");
    std::vector<std::string> tones;
    for (int channel = 0; channel < c.channels; ++channel)
      tones.insert(tones.end(), {"sine", std::to_string(200 + 150 * channel)});
    synthesize(source, 48000, c.channels, 20000, tones);
    files.push_back(folder / c.name);
    quar::testing::ffmpeg({"-i", source.string(), "-c:a", c.codec, files.back().string()});
  }
  const auto references = quar::testing::ffmpegSamples(files);
  for (size_t k = 0; k < files.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    const Reading reading = readBothWays(files[k]);
    ASSERT_EQ(reading.inOrder.info.channelCount, cases[k].channels);
    EXPECT_EQ(reading.inOrder.info.decoderName, "Native");
    EXPECT_LT(largestDifference(reading.inOrder.channels, references[k]), 1e-4f);
    EXPECT_EQ(reading.blocks, reading.inOrder.channels);
  }
}

namespace {

// A Vorbis and an Opus file made from the same stereo 48000 Hz noise of `frames` frames, in
// ffmpeg's paging (about a second a page).
std::vector<std::filesystem::path> vorbisAndOpus(const TempFolder& folder, int64_t frames) {
  const auto source = folder / "source.wav";
  synthesize(source, 48000, 2, frames, {"pinknoise"});
  const std::vector<std::filesystem::path> files{folder / "sound.ogg", folder / "sound.opus"};
  quar::testing::ffmpegOutputs({"-i", source.string()},
                               {{files[0], {"-c:a", "libvorbis"}}, {files[1], {"-c:a", "libopus"}}});
  return files;
}

int64_t preSkipOf(const std::filesystem::path& file) { return file.extension() == ".opus" ? 312 : 0; }

// How far Vorbis and Opus from the native reader may lie from ffmpeg's decode (whose Opus decoder
// is its own).
float toleranceFor(const std::filesystem::path& file) { return file.extension() == ".opus" ? 5e-3f : 1e-4f; }

// The largest difference between `channels` and ffmpeg's interleaved `reference` over frames
// [from, to) of both.
float largestDifference(const std::vector<std::vector<float>>& channels, const std::vector<float>& reference,
                        int64_t from, int64_t to) {
  float largest = 0;
  const size_t count = channels.size();
  for (auto f = static_cast<size_t>(from); f < static_cast<size_t>(to); ++f)
    for (size_t c = 0; c < count; ++c)
      largest = std::max(largest, std::fabs(channels[c][f] - reference[f * count + c]));
  return largest;
}

} // namespace

// Old encoders began the audio on the page that ends the headers (Vorbis's setup header, Opus's
// comment header). That page's packets are audio like any other: the file is read from the first
// packet after the headers to its granule length, with the samples ffmpeg decodes in place.
TEST(OggReader, ReadsTheAudioOnThePageThatEndsTheHeaders) {
  TempFolder folder;
  std::vector<std::filesystem::path> files;
  for (const auto& sound : vorbisAndOpus(folder, 100000)) {
    const std::vector<uint8_t> joined = withPagesJoined(bytesOf(sound), 1);
    ASSERT_GT(pagesOf(joined)[1].granule, 0) << "the page that ends the headers holds audio";
    files.push_back(folder / ("joined" + sound.extension().string()));
    writeBytes(files.back(), joined);
  }
  const auto references = quar::testing::ffmpegSamples(files);
  for (size_t k = 0; k < files.size(); ++k) {
    SCOPED_TRACE(files[k].filename().string());
    const Reading reading = readBothWays(files[k]);
    const AudioFileInfo& info = reading.inOrder.info;
    EXPECT_EQ(info.decoderName, "Native");
    EXPECT_EQ(info.frameCount, 100000);
    EXPECT_EQ(granuleLength(files[k]), 100000);
    EXPECT_FALSE(info.damage);
    EXPECT_EQ(reading.blocks, reading.inOrder.channels);
    // ffmpeg's samples from the first frame on, the first page's included.
    const auto ffmpegFrames = static_cast<int64_t>(references[k].size() / 2);
    EXPECT_NEAR(ffmpegFrames, 100000, 1152);
    EXPECT_LT(largestDifference(reading.inOrder.channels, references[k], 0, std::min<int64_t>(ffmpegFrames, 100000)),
              toleranceFor(files[k]));
  }
}

// Bytes after the last page (zeros where a recorder had reserved room, a page cut short) hold no
// audio the reader can read. It passes over them once, whatever their length (reading the file
// no more than about twice, to open it and to decode it, in order or in pieces), and ends with the
// last whole page's audio as ffmpeg does. After a stream that ended, they cost no audio: the notice
// says only that the audio is whole. A page cut short is damage: the notice says what the file
// declares (the cut page's granule where its header is whole) and where the audio stops. An
// ID3v1 tag, which taggers append to any file, is nothing to tell.
TEST(OggReader, ReadsPastBytesAfterTheLastPageOnce) {
  if (quar::testing::bytesReadSoFar() < 0) GTEST_SKIP() << "/proc/self/io is not readable here";
  TempFolder folder;
  const auto sounds = vorbisAndOpus(folder, 100000);
  enum class Tail { zeros, cut, tag };
  const struct {
    const char* name;
    Tail tail;
  } cases[] = {{"zeros", Tail::zeros}, {"cut", Tail::cut}, {"tagged", Tail::tag}};
  for (const auto& sound : sounds) {
    const std::vector<uint8_t> original = bytesOf(sound);
    const std::vector<Page> pages = pagesOf(original);
    for (const auto& c : cases) {
      const auto file = folder / (c.name + sound.extension().string());
      SCOPED_TRACE(file.filename().string());
      std::vector<uint8_t> bytes = original;
      if (c.tail == Tail::zeros) bytes.resize(bytes.size() + (8 << 20), 0);
      if (c.tail == Tail::cut) bytes.resize(pages.back().offset + 100);
      if (c.tail == Tail::tag) {
        const std::string tag = "TAGA title";
        bytes.insert(bytes.end(), tag.begin(), tag.end());
        bytes.resize(bytes.size() + 128 - tag.size(), 0);
      }
      writeBytes(file, bytes);
      const int64_t kept = (c.tail == Tail::cut ? pages[pages.size() - 2].granule : pages.back().granule) - preSkipOf(sound);

      int64_t before = quar::testing::bytesReadSoFar();
      const AudioDecoder::Decoded inOrder = AudioDecoder::decodeToArrays(file);
      const int64_t readInOrder = quar::testing::bytesReadSoFar() - before;
      before = quar::testing::bytesReadSoFar();
      const auto blocks = quar::testing::decodeJoined(file, 4096);
      const int64_t readInPieces = quar::testing::bytesReadSoFar() - before;
      if (c.tail == Tail::zeros) {
        EXPECT_LT(readInOrder, 3 * std::ssize(bytes));
        EXPECT_LT(readInPieces, 3 * std::ssize(bytes));
      }

      EXPECT_EQ(inOrder.info.decoderName, "Native");
      EXPECT_EQ(inOrder.info.frameCount, kept);
      EXPECT_EQ(blocks.info, inOrder.info);
      EXPECT_EQ(blocks.channels, inOrder.channels);
      const std::vector<float> reference = quar::testing::ffmpegSamples(file);
      EXPECT_EQ(static_cast<int64_t>(reference.size() / 2), kept);
      EXPECT_LT(largestDifference(inOrder.channels, reference, 0, kept), toleranceFor(file));
      if (c.tail == Tail::tag) {
        EXPECT_FALSE(inOrder.info.damage);
        continue;
      }
      ASSERT_TRUE(inOrder.info.damage);
      EXPECT_EQ(inOrder.info.damage->declaredFrames, 100000);
      EXPECT_EQ(inOrder.info.damage->firstDamageFrame,
                c.tail == Tail::cut ? std::optional(kept) : std::nullopt);
      EXPECT_EQ(inOrder.info.damage->audioIntact, c.tail == Tail::zeros);
      EXPECT_EQ(inOrder.info.damage->bytesAfterAudio, c.tail == Tail::zeros);
    }
  }
}

// Granule positions that disagree with the packets. A middle page's places nothing where no page
// is lost and the pages after it do not bear it out (lowered, raised ten times, or raised by as
// much as a removed page would raise it while the next page goes on from the packets before): the
// packets follow one another, with no silence between them. A last page's that the file cannot
// hold (2^40, 2^62), that declares more than the pages hold (ten times), none (-1), or less than
// the page before it states a length the audio does not have, as do the pages from the middle on
// raised by more time than a loss keeps (2^40): every packet is read, as ffmpeg reads them (but
// what the last page's granule position trims, as libvorbis and libopusfile trim it), and the
// notice says that the audio is whole and what the file declares (none where it could not
// hold it).
TEST(OggReader, ReadsEveryPacketWhateverTheGranulesSay) {
  TempFolder folder;
  constexpr int64_t frames = 200000;
  const auto sounds = vorbisAndOpus(folder, frames);
  enum class Pages { middle, last, middleOn };  // whose granule positions change
  struct Case {
    std::string name;
    Pages pages;
    std::function<int64_t(int64_t granule, int64_t before)> granule;  // from the page's own and the one before it
    bool declares;                                         // whether the file declares a length it can hold
  };
  const std::vector<Case> cases{
      {"middle-lowered", Pages::middle, [](int64_t granule, int64_t) { return granule - 30000; }, true},
      {"ten-times", Pages::last, [](int64_t granule, int64_t) { return 10 * granule; }, true},
      {"two-to-the-40", Pages::last, [](int64_t, int64_t) { return int64_t{1} << 40; }, false},
      {"two-to-the-62", Pages::last, [](int64_t, int64_t) { return int64_t{1} << 62; }, false},
      {"minus-one", Pages::last, [](int64_t, int64_t) { return int64_t{-1}; }, false},
      {"below-the-page-before", Pages::last, [](int64_t, int64_t before) { return before - 1000; }, true},
      {"middle-ten-times", Pages::middle, [](int64_t granule, int64_t) { return 10 * granule; }, true},
      {"middle-raised-by-a-page", Pages::middle,
       [](int64_t granule, int64_t before) { return 2 * granule - before; }, true},
      {"middle-on-raised-by-2^40", Pages::middleOn,
       [](int64_t granule, int64_t) { return granule + (int64_t{1} << 40); }, false},
  };
  for (const auto& sound : sounds) {
    const std::vector<uint8_t> original = bytesOf(sound);
    const std::vector<Page> pages = pagesOf(original);
    std::vector<std::filesystem::path> files;
    std::vector<int64_t> granules;
    for (const Case& c : cases) {
      const size_t index = c.pages == Pages::last ? pages.size() - 1 : pages.size() / 2;
      const size_t end = c.pages == Pages::middleOn ? pages.size() : index + 1;
      std::vector<uint8_t> bytes = original;
      int64_t granule = 0;  // the last one changed
      for (size_t changed = index; changed < end; ++changed) {
        granule = c.granule(pages[changed].granule, pages[changed - 1].granule);
        bytes = withGranule(bytes, changed, granule);
      }
      granules.push_back(granule);
      files.push_back(folder / (c.name + sound.extension().string()));
      writeBytes(files.back(), bytes);
    }
    // ffmpeg reads every packet of the file that declares ten times its length, untrimmed.
    const auto references = quar::testing::ffmpegSamples(files);
    const auto untrimmed = static_cast<int64_t>(references[1].size() / 2);
    for (size_t k = 0; k < cases.size(); ++k) {
      SCOPED_TRACE(files[k].filename().string());
      const Reading reading = readBothWays(files[k]);
      const AudioFileInfo& info = reading.inOrder.info;
      EXPECT_EQ(info.decoderName, "Native");
      EXPECT_EQ(reading.blocksInfo, info);
      EXPECT_EQ(reading.blocks, reading.inOrder.channels);
      if (cases[k].pages == Pages::middle) {
        EXPECT_EQ(info.frameCount, frames);
        EXPECT_FALSE(info.damage);
        EXPECT_LT(largestDifference(reading.inOrder.channels, references[k], 0, frames), toleranceFor(sound));
        continue;
      }
      // The padding the encoder added after the audio is read too (where ffmpeg's Opus decoder, which
      // is not libopus, decodes it a little otherwise); where the last page states less than the
      // one before it, Vorbis loses its last packet, as libvorbis trims it, and Opus the last
      // page's packets, as libopusfile trims them; where the pages from the middle on are all
      // raised, the last trims its packets against the page before, as the stream ends where the
      // file was made to end.
      const bool belowBefore = cases[k].name == "below-the-page-before";
      if (cases[k].pages == Pages::middleOn) {
        EXPECT_EQ(info.frameCount, frames);
      } else if (belowBefore) {
        EXPECT_LT(info.frameCount, frames);
      } else {
        EXPECT_EQ(info.frameCount, untrimmed);
      }
      EXPECT_GT(untrimmed, frames);
      EXPECT_LT(largestDifference(reading.inOrder.channels, references[1], 0, std::min(frames, info.frameCount)),
                toleranceFor(sound));
      ASSERT_TRUE(info.damage);
      EXPECT_TRUE(info.damage->audioIntact);
      EXPECT_FALSE(info.damage->firstDamageFrame);
      EXPECT_EQ(info.damage->declaredFrames,
                cases[k].declares ? std::optional(granules[k] - preSkipOf(sound)) : std::nullopt);
    }
  }
}

// Granule positions at the ends of their range, which a stream could never reach (beyond 2^61
// frames either way), on the first audio page, a middle one, the last, every one from the middle
// on, or a last page cut short: read as pages that state none, in order and in blocks (where the
// differences taken of them overflowed before).
TEST(OggReader, AGranulePositionNoStreamReachesIsReadAsNone) {
  TempFolder folder;
  enum class Pages { first, middle, last, middleOn, cutLast };
  const struct {
    const char* name;
    Pages pages;
  } places[] = {{"first", Pages::first}, {"middle", Pages::middle}, {"last", Pages::last},
                {"middle-on", Pages::middleOn}, {"cut-last", Pages::cutLast}};
  const int64_t farthest = int64_t{1} << 61;
  constexpr int64_t lowest = std::numeric_limits<int64_t>::min(), highest = std::numeric_limits<int64_t>::max();
  const int64_t granules[] = {lowest, lowest + 1, -farthest - 1, farthest + 1, highest};
  for (const auto& sound : vorbisAndOpus(folder, 150000)) {
    const std::vector<uint8_t> original = bytesOf(sound);
    const std::vector<Page> pages = pagesOf(original);
    const size_t firstAudio = static_cast<size_t>(
        std::find_if(pages.begin(), pages.end(), [](const Page& page) { return page.granule > 0; }) - pages.begin());
    for (const auto& place : places) {
      size_t from = pages.size() / 2, to = pages.size() / 2 + 1;
      if (place.pages == Pages::first) from = firstAudio, to = firstAudio + 1;
      if (place.pages == Pages::last || place.pages == Pages::cutLast) from = pages.size() - 1, to = pages.size();
      if (place.pages == Pages::middleOn) to = pages.size();
      const auto file = folder / (place.name + sound.extension().string());
      const auto readWith = [&](int64_t granule) {
        std::vector<uint8_t> bytes = original;
        for (size_t k = from; k < to; ++k) bytes = withGranule(bytes, k, granule);
        if (place.pages == Pages::cutLast) bytes.resize(pages.back().offset + 100);
        writeBytes(file, bytes);
        return readBothWays(file);
      };
      const Reading none = readWith(-1);
      for (const int64_t granule : granules) {
        SCOPED_TRACE(file.filename().string() + " at " + std::to_string(granule));
        const Reading reading = readWith(granule);
        EXPECT_EQ(reading.inOrder.info, none.inOrder.info);
        EXPECT_EQ(reading.inOrder.channels, none.inOrder.channels);
        EXPECT_EQ(reading.blocksInfo, none.blocksInfo);
        EXPECT_EQ(reading.blocks, none.blocks);
      }
    }
  }
}

// A page that is damaged (its checksum fails), zeroed or missing loses its own audio and no more:
// its time stays, as silence, where the granule positions put it, and what follows plays at its
// place, as ffmpeg decodes it from the whole file. A packet that states no length (an Opus packet
// of no frames) loses the rest of its page alike, after the packets before it. The notice says
// where the loss begins. A page removed with the pages after it numbered on shows no loss in the
// bytes: the packets follow one another.
TEST(OggReader, KeepsALostPagesTimeAsSilence) {
  TempFolder folder;
  const auto sounds = vorbisAndOpus(folder, 240000);
  enum class Damage { flipped, zeroed, missing, removed, noLength };
  const struct {
    const char* name;
    Damage damage;
  } cases[] = {{"flipped", Damage::flipped},
               {"zeroed", Damage::zeroed},
               {"missing", Damage::missing},
               {"removed", Damage::removed},
               {"no-length", Damage::noLength}};
  for (const auto& sound : sounds) {
    const std::vector<uint8_t> original = bytesOf(sound);
    const std::vector<Page> pages = pagesOf(original);
    const size_t lost = pages.size() / 2;
    const int64_t preSkip = preSkipOf(sound);
    std::vector<std::filesystem::path> files{sound};
    std::vector<int64_t> lossStarts;
    for (const auto& c : cases) {
      // Every Vorbis packet has a length here (a mode of the two its setup header holds).
      if (c.damage == Damage::noLength && sound.extension() != ".opus") continue;
      files.push_back(folder / (std::string(c.name) + sound.extension().string()));
      std::vector<uint8_t> bytes = original;
      const Page& page = pages[lost];
      const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(page.offset);
      if (c.damage == Damage::flipped) bytes[page.bodyOffset + 20] ^= 0x40;
      if (c.damage == Damage::zeroed) std::fill_n(first, page.size, 0);
      if (c.damage == Damage::missing || c.damage == Damage::removed)
        bytes.erase(first, first + static_cast<std::ptrdiff_t>(page.size));
      if (c.damage == Damage::removed) numberOneLess(bytes, page.offset);
      lossStarts.push_back(pages[lost - 1].granule - preSkip);
      if (c.damage == Damage::noLength) {
        // The page's second packet (after a first of 20 ms, as ffmpeg makes them): frame count code
        // 3 with a count of 0 frames.
        size_t second = page.bodyOffset;
        for (size_t s = page.offset + 27; bytes[s] == 255; ++s) second += 255;
        second += bytes[page.offset + 27 + (second - page.bodyOffset) / 255];
        bytes[second] |= 3;
        bytes[second + 1] = 0;
        seal(bytes, page);
        lossStarts.back() += 960;
      }
      writeBytes(files.back(), bytes);
    }
    const std::vector<float> reference = quar::testing::ffmpegSamples(files).front();
    for (size_t k = 1; k < files.size(); ++k) {
      SCOPED_TRACE(files[k].filename().string());
      const int64_t lossStart = lossStarts[k - 1];
      const Reading reading = readBothWays(files[k]);
      const AudioFileInfo& info = reading.inOrder.info;
      const auto& channels = reading.inOrder.channels;
      EXPECT_EQ(info.decoderName, "Native");
      EXPECT_EQ(reading.blocksInfo, info);
      EXPECT_EQ(reading.blocks, channels);
      EXPECT_EQ(std::ssize(reference) / 2, 240000) << "ffmpeg's reading of the whole file";
      if (files[k].stem() == "removed") {
        // Every page there by the bytes: the packets follow one another, as libvorbisfile and
        // ffmpeg read them, and only the length the file states is wrong.
        EXPECT_NEAR(info.frameCount, 240000 - (pages[lost].granule - pages[lost - 1].granule), 1024);
        ASSERT_TRUE(info.damage);
        EXPECT_TRUE(info.damage->audioIntact);
        EXPECT_LT(largestDifference(channels, reference, 0, lossStart), toleranceFor(sound));
        continue;
      }
      ASSERT_EQ(info.frameCount, 240000);
      ASSERT_TRUE(info.damage);
      EXPECT_EQ(info.damage->declaredFrames, 240000);
      EXPECT_EQ(info.damage->firstDamageFrame, lossStart);
      EXPECT_FALSE(info.damage->audioIntact);
      // The whole file's audio up to the lost page, silence for the page's time, and the whole
      // file's audio again, at its place, a quarter second after the loss (once the decoder begun
      // anew there has settled).
      EXPECT_LT(largestDifference(channels, reference, 0, lossStart), toleranceFor(sound));
      const int64_t lossEnd = pages[lost].granule - preSkip;
      EXPECT_EQ(peakOf(std::vector<float>(channels[0].begin() + lossStart, channels[0].begin() + lossEnd), 0), 0.0f);
      EXPECT_LT(largestDifference(channels, reference, lossEnd + 12000, 240000), toleranceFor(sound));
    }
  }
}

// The bytes, not the name, choose the reader: Ogg Vorbis and Opus under any name or behind an
// ID3 tag go to the Ogg reader, and other files are read as what they hold.
TEST(OggReader, TheBytesChooseTheReaderWhateverTheName) {
  TempFolder folder;
  const auto source = folder / "source.wav";
  synthesize(source, 44100, 2, 44100, {"sine", "440"});
  const auto vorbis = folder / "a.ogg";
  const auto opus = folder / "a.opus";
  const auto flac = folder / "a.flac";
  const auto m4a = folder / "a.m4a";
  quar::testing::ffmpegOutputs({"-i", source.string()}, {{vorbis, {"-c:a", "libvorbis"}},
                                                        {opus, {"-c:a", "libopus"}},
                                                        {flac, {"-c:a", "flac"}},
                                                        {m4a, {"-c:a", "aac"}}});
  // An ID3v2.4 tag of 20 bytes with one text frame, as taggers put before any file.
  const std::vector<uint8_t> id3{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20, 'T', 'I', 'T', '2', 0, 0, 0, 10, 0, 0,
                                 3,   'A', ' ', 't', 'i', 't', 'l', 'e', '!', '!'};
  const struct {
    const char* name;
    std::filesystem::path original;
    bool tagged;
  } cases[] = {
      {"vorbis.mp3", vorbis, false}, {"vorbis.wav", vorbis, false}, {"vorbis", vorbis, false},
      {"tagged-vorbis.mp3", vorbis, true}, {"opus.ogg", opus, false}, {"opus.m4a", opus, false},
      {"tagged-opus.opus", opus, true}, {"wav.flac", source, false}, {"flac.wav", flac, false},
      {"m4a.mp3", m4a, false}, {"flac.ogg", flac, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = folder / c.name;
    std::vector<uint8_t> bytes = c.tagged ? id3 : std::vector<uint8_t>{};
    const std::vector<uint8_t> original = bytesOf(c.original);
    bytes.insert(bytes.end(), original.begin(), original.end());
    writeBytes(file, bytes);
    const auto expected = AudioDecoder::decodeToArrays(c.original);
    const auto decoded = AudioDecoder::decodeToArrays(file);
    EXPECT_EQ(decoded.info.decoderName, "Native");
    EXPECT_EQ(decoded.info.containerName, expected.info.containerName);
    EXPECT_EQ(decoded.info.codecName, expected.info.codecName);
    EXPECT_EQ(decoded.info.frameCount, expected.info.frameCount);
    EXPECT_EQ(decoded.channels, expected.channels);
  }
}

// An Opus header's output gain applies to every sample, as ffmpeg applies it.
TEST(OggReader, AppliesTheOpusHeaderGain) {
  TempFolder folder;
  const auto source = folder / "source.wav";
  const auto plain = folder / "plain.opus";
  const auto louder = folder / "louder.opus";
  synthesize(source, 48000, 2, 60000, {"pinknoise"});
  quar::testing::ffmpeg({"-i", source.string(), "-c:a", "libopus", plain.string()});
  // +6 dB in the header (Q7.8 at bytes 16 and 17 of OpusHead), with the page's checksum made anew.
  std::vector<uint8_t> bytes = bytesOf(plain);
  const Page head = pagesOf(bytes).front();
  bytes[head.bodyOffset + 16] = 0x00;
  bytes[head.bodyOffset + 17] = 0x06;
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(head.offset + 22), 4, 0);
  const uint32_t crc = OggCRC::checksum({bytes.data() + head.offset, head.size});
  for (size_t i = 0; i < 4; ++i) bytes[head.offset + 22 + i] = static_cast<uint8_t>(crc >> (8 * i));
  writeBytes(louder, bytes);

  const Reading unchanged = readBothWays(plain);
  const Reading gained = readBothWays(louder);
  ASSERT_EQ(gained.inOrder.info.frameCount, unchanged.inOrder.info.frameCount);
  const float factor = std::pow(10.0f, 6.0f / 20.0f);
  float largest = 0;
  for (size_t c = 0; c < 2; ++c)
    for (size_t f = 0; f < unchanged.inOrder.channels[c].size(); ++f)
      largest = std::max(largest, std::fabs(gained.inOrder.channels[c][f] - factor * unchanged.inOrder.channels[c][f]));
  EXPECT_LT(largest, 1e-4f);
  EXPECT_EQ(gained.blocks, gained.inOrder.channels);
  EXPECT_LT(largestDifference(gained.inOrder.channels, quar::testing::ffmpegSamples(louder)), 1e-2f);
}

// Chained Ogg streams (files joined end to end) are read whole when their parts share rate and
// channel count; otherwise the FFmpeg tools read them.
TEST(OggReader, ReadsChainedStreamsWhole) {
  TempFolder folder;
  const auto source = [&](const std::string& name, int rate, int frames, const std::string& hertz) {
    const auto file = folder / name;
    synthesize(file, rate, 2, frames, {"sine", hertz});
    return file;
  };
  const auto first = source("first.wav", 48000, 30000, "440");
  const auto second = source("second.wav", 48000, 20000, "660");
  // Each part with a serial number of its own, as a chain needs.
  const auto encode = [&](const std::filesystem::path& wav, const std::string& extension, const std::string& codec,
                          const std::string& serial) {
    const auto file = folder / (wav.stem().string() + extension);
    quar::testing::ffmpeg({"-i", wav.string(), "-c:a", codec, "-serial_offset", serial, file.string()});
    return file;
  };
  const auto join = [&](const std::filesystem::path& a, const std::filesystem::path& b, const std::string& name) {
    std::vector<uint8_t> bytes = bytesOf(a);
    const std::vector<uint8_t> tail = bytesOf(b);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    writeBytes(folder / name, bytes);
    return folder / name;
  };
  const struct {
    const char* name;
    std::filesystem::path first, second;
  } cases[] = {
      {"chained.ogg", encode(first, ".ogg", "libvorbis", "1"), encode(second, ".ogg", "libvorbis", "2")},
      {"chained.opus", encode(first, ".opus", "libopus", "1"), encode(second, ".opus", "libopus", "2")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reading reading = readBothWays(join(c.first, c.second, c.name));
    EXPECT_EQ(reading.inOrder.info.decoderName, "Native");
    EXPECT_EQ(reading.inOrder.info.frameCount, 50000);
    EXPECT_FALSE(reading.inOrder.info.damage);
    EXPECT_EQ(reading.blocks, reading.inOrder.channels);
    const auto firstAlone = AudioDecoder::decodeToArrays(c.first);
    const std::vector<float>& firstPart = firstAlone.channels[0];
    EXPECT_TRUE(std::equal(firstPart.begin(), firstPart.end(), reading.inOrder.channels[0].begin()));
  }
}

// A chain that goes on with a link of another kind (another rate, channel count or codec) is read
// up to that link, natively, as its first link alone reads, in order and in blocks; the notice
// names the link and where it begins. Links after it are not read, even of the first kind.
TEST(OggReader, EndsAChainAtALinkOfAnotherKindWithTheNotice) {
  TempFolder folder;
  const auto source = [&](const std::string& name, int rate, int channels, int frames) {
    const auto file = folder / name;
    synthesize(file, rate, channels, frames, {"sine", "440", "pinknoise"});
    return file;
  };
  // Each link with a serial number of its own, as a chain needs.
  int serial = 0;
  const auto encode = [&](const std::filesystem::path& wav, const std::string& codec) {
    const auto file = folder / (wav.stem().string() + "-" + codec + ".ogg");
    quar::testing::ffmpeg(
        {"-i", wav.string(), "-c:a", codec, "-serial_offset", std::to_string(++serial), file.string()});
    return file;
  };
  const auto stereo = source("stereo.wav", 48000, 2, 30000);
  const auto vorbis = encode(stereo, "libvorbis");
  const auto opus = encode(stereo, "libopus");
  const auto otherRate = encode(source("other-rate.wav", 22050, 2, 20000), "libvorbis");
  const auto mono = source("mono.wav", 48000, 1, 20000);
  const auto vorbisMono = encode(mono, "libvorbis");
  const auto opusMono = encode(mono, "libopus");
  const auto vorbisAgain = encode(source("again.wav", 48000, 2, 20000), "libvorbis");

  const struct {
    std::string name;
    std::vector<std::filesystem::path> links;
    DecodeDamage::OtherStream other;
  } cases[] = {
      {"Vorbis, then Vorbis at another rate", {vorbis, otherRate}, {"Vorbis", 22050, 2}},
      {"Vorbis, then Vorbis of one channel", {vorbis, vorbisMono}, {"Vorbis", 48000, 1}},
      {"Vorbis, then Opus", {vorbis, opus}, {"Opus", 48000, 2}},
      {"Opus, then Opus of one channel", {opus, opusMono}, {"Opus", 48000, 1}},
      {"Vorbis, another rate, Vorbis again", {vorbis, otherRate, vorbisAgain}, {"Vorbis", 22050, 2}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes;
    for (const auto& link : c.links) {
      const std::vector<uint8_t> linkBytes = bytesOf(link);
      bytes.insert(bytes.end(), linkBytes.begin(), linkBytes.end());
    }
    const auto file = folder / ("chain-" + std::to_string(i) + ".ogg");
    writeBytes(file, bytes);
    const AudioDecoder::Decoded first = AudioDecoder::decodeToArrays(c.links.front());
    ASSERT_FALSE(first.info.damage);
    const Reading reading = readBothWays(file);
    const AudioFileInfo& info = reading.inOrder.info;
    EXPECT_EQ(info.decoderName, "Native");
    EXPECT_EQ(info.sampleRate, first.info.sampleRate);
    EXPECT_EQ(info.channelCount, first.info.channelCount);
    EXPECT_EQ(info.frameCount, first.info.frameCount);
    EXPECT_TRUE(reading.inOrder.channels == first.channels);
    EXPECT_EQ(reading.blocks, reading.inOrder.channels);
    DecodeDamage expected;
    expected.declaredFrames = first.info.frameCount;
    expected.otherStream = c.other;
    EXPECT_EQ(info.damage, expected);
    EXPECT_EQ(reading.blocksInfo.damage, expected);
  }
}
