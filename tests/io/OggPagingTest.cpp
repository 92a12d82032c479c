// Ogg Vorbis and Opus read as their decoders read them, whatever the paging: packets that go on
// across pages, pages of any size, Vorbis ending where libvorbis ends it, a page that falsely
// flags the end, and damage after which the audio keeps the place its granule positions give.
// Vorbis is compared with libvorbis's own reading (libvorbisfile), Opus with ffmpeg's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "io/AudioDecoder.h"
#include "io/IoTestSupport.h"
#include "io/OggPages.h"

#include <opus/opus_multistream.h>

using namespace quar;
using quar::testing::TempFolder;
using quar::testing::bytesOf;
using quar::testing::writeBytes;

namespace {

// The damage of a reading that holds every frame, of a file that states `declared`.
DecodeDamage readWhole(int64_t declared) {
  DecodeDamage damage;
  damage.declaredFrames = declared;
  damage.audioIntact = true;
  return damage;
}

using Channels = std::vector<std::vector<float>>;

bool isOpus(const std::filesystem::path& file) { return file.extension() == ".opus"; }

// How far the native reader's Opus may lie from ffmpeg's (whose Opus decoder is its own).
constexpr float opusTolerance = 5e-3f;

// The largest difference between `channels` and `reference` over frames [from, to).
float largestDifference(const Channels& channels, const Channels& reference, int64_t from, int64_t to) {
  float largest = 0;
  for (size_t c = 0; c < channels.size(); ++c)
    for (auto f = static_cast<size_t>(from); f < static_cast<size_t>(to); ++f)
      largest = std::max(largest, std::fabs(channels[c][f] - reference[c][f]));
  return largest;
}

// Whether two readings hold the same frames, sample for sample (gtest would print them all).
::testing::AssertionResult sameSamples(const Channels& a, const Channels& b) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " channels against " << b.size();
  for (size_t c = 0; c < a.size(); ++c) {
    if (a[c].size() != b[c].size())
      return ::testing::AssertionFailure() << a[c].size() << " frames against " << b[c].size();
    const auto [mine, theirs] = std::mismatch(a[c].begin(), a[c].end(), b[c].begin());
    if (mine != a[c].end())
      return ::testing::AssertionFailure() << "channel " << c << " differs from frame " << (mine - a[c].begin())
                                           << ": " << *mine << " against " << *theirs;
  }
  return ::testing::AssertionSuccess();
}

// ffmpeg's interleaved reading as one array per channel.
Channels planar(const std::vector<float>& interleaved, size_t channels) {
  Channels result(channels);
  for (size_t i = 0; i < interleaved.size(); ++i) result[i % channels].push_back(interleaved[i]);
  return result;
}

// A stereo 48000 Hz source of `frames` frames of noise and tones, and what ffmpeg makes of it
// with `options`.
std::filesystem::path encoded(const TempFolder& folder, const std::string& name, int64_t frames,
                              const std::vector<std::string>& options, int channels = 2) {
  const auto source = folder / (name + ".wav");
  std::vector<std::string> arguments{"-r", "48000", "-c", std::to_string(channels), "-b", "16", "-n",
                                     source.string(), "synth", std::to_string(frames) + "s", "pinknoise"};
  for (int c = 1; c < channels; ++c) arguments.insert(arguments.end(), {"sine", std::to_string(200 + 150 * c)});
  arguments.insert(arguments.end(), {"vol", "0.5"});
  quar::testing::sox(arguments);
  const auto file = folder / name;
  std::vector<std::string> encode{"-i", source.string()};
  encode.insert(encode.end(), options.begin(), options.end());
  encode.push_back(file.string());
  quar::testing::ffmpeg(encode);
  return file;
}

int64_t preSkipOf(const std::filesystem::path& file) { return isOpus(file) ? 312 : 0; }

} // namespace

// The same packets paged anew into pages of every size from one lacing value to 255 (so that most
// packets go on across pages, many pages end none, and the pages that end the headers carry
// audio) read exactly as the file as ffmpeg paged it: frames and samples, in order and in pieces.
// That reading is libvorbis's for Vorbis and, within the decoders' difference, ffmpeg's for Opus.
TEST(OggPaging, EveryPageSizeReadsTheSame) {
  TempFolder folder;
  const std::vector<std::filesystem::path> files{
      encoded(folder, "sound.ogg", 20000, {"-c:a", "libvorbis", "-q:a", "6"}),
      encoded(folder, "sound.opus", 20000, {"-c:a", "libopus", "-b:a", "256k"}),
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    const AudioDecoder::Decoded original = AudioDecoder::decodeToArrays(file);
    ASSERT_EQ(original.info.decoderName, "Native");
    EXPECT_EQ(original.info.frameCount, 20000);
    EXPECT_FALSE(original.info.damage);
    if (isOpus(file)) {
      const Channels reference = planar(quar::testing::ffmpegSamples(file), 2);
      ASSERT_EQ(std::ssize(reference.front()), 20000);
      EXPECT_LT(largestDifference(original.channels, reference, 0, 20000), opusTolerance);
    } else {
      EXPECT_TRUE(sameSamples(original.channels, quar::testing::vorbisFileReading(file).channels));
    }
    const std::vector<uint8_t> bytes = bytesOf(file);
    for (size_t segments = 1; segments <= 255; ++segments) {
      SCOPED_TRACE(segments);
      const auto paged = folder / ("paged-" + std::to_string(segments) + file.extension().string());
      writeBytes(paged, quar::testing::repaged(bytes, segments));
      const auto pages = quar::testing::oggPagesOf(bytesOf(paged));
      ASSERT_TRUE(std::all_of(pages.begin() + 1, pages.end() - 1,
                              [&](const auto& page) { return page.lacing.size() == segments; }));
      const AudioDecoder::Decoded reading = AudioDecoder::decodeToArrays(paged);
      EXPECT_EQ(reading.info.decoderName, "Native");
      EXPECT_EQ(reading.info.frameCount, 20000);
      EXPECT_FALSE(reading.info.damage);
      EXPECT_TRUE(sameSamples(reading.channels, original.channels));
      if (segments == 1 || segments == 7 || segments == 255) {
        EXPECT_TRUE(sameSamples(quar::testing::decodeJoined(paged, 1024).channels, original.channels));
      }
    }
  }
}

// Files whose audio packets go on from one page to the next, as ffmpeg pages loud Opus (stereo at
// 510 kbit/s, six channels at 1500 kbit/s) and Vorbis at its best quality, read every packet whole: ffmpeg's frames,
// its samples within the decoders' difference (libvorbis's exactly), no notice, in order and in
// pieces alike.
TEST(OggPaging, PacketsThatGoOnAcrossPagesAreWhole) {
  TempFolder folder;
  const std::vector<std::filesystem::path> files{
      encoded(folder, "stereo.opus", 96000, {"-c:a", "libopus", "-b:a", "510k", "-vbr", "off"}),
      encoded(folder, "six.opus", 96000, {"-c:a", "libopus", "-b:a", "1500k"}, 6),
      encoded(folder, "stereo.ogg", 96000, {"-c:a", "libvorbis", "-q:a", "10"}),
  };
  const auto references = quar::testing::ffmpegSamples(files);
  for (size_t k = 0; k < files.size(); ++k) {
    SCOPED_TRACE(files[k].filename().string());
    const auto pages = quar::testing::oggPagesOf(bytesOf(files[k]));
    ASSERT_TRUE(std::any_of(pages.begin() + 2, pages.end(), [](const auto& page) { return page.continued(); }))
        << "no audio packet goes on across pages";
    const AudioDecoder::Decoded reading = AudioDecoder::decodeToArrays(files[k]);
    const auto channels = static_cast<size_t>(reading.info.channelCount);
    EXPECT_EQ(reading.info.decoderName, "Native");
    EXPECT_FALSE(reading.info.damage);
    EXPECT_EQ(reading.info.frameCount, 96000);
    ASSERT_EQ(std::ssize(references[k]), 96000 * static_cast<int64_t>(channels));
    EXPECT_LT(largestDifference(reading.channels, planar(references[k], channels), 0, 96000),
              isOpus(files[k]) ? opusTolerance : 1e-4f);
    if (!isOpus(files[k])) {
      EXPECT_TRUE(sameSamples(reading.channels, quar::testing::vorbisFileReading(files[k]).channels));
    }
    EXPECT_TRUE(sameSamples(quar::testing::decodeJoined(files[k], 4096).channels, reading.channels));
  }
}

// A Vorbis stream ends where libvorbis ends it, with its samples: a stream of one audio page that
// ends the stream is trimmed to that page's granule position, and one whose page does not flag the
// end loses as many frames as libvorbis trims off its last packet; a last page of many trims its
// last packet. A last granule position past the packets' end gives every packet and no more, with
// the note that the file states another length; on a single page, it only places the stream
// later in granule time.
TEST(OggVorbisLength, EndsWhereLibvorbisEndsIt) {
  TempFolder folder;
  const auto single = encoded(folder, "single.ogg", 10279, {"-c:a", "libvorbis"});
  const auto several = encoded(folder, "several.ogg", 100003, {"-c:a", "libvorbis"});
  const auto singlePages = quar::testing::oggPagesOf(bytesOf(single));
  ASSERT_EQ(singlePages.size(), 3u) << "the headers' two pages and one audio page";
  ASSERT_EQ(singlePages.back().granule, 10279);
  const auto severalPages = quar::testing::oggPagesOf(bytesOf(several));
  ASSERT_EQ(severalPages.back().granule, 100003);
  struct Case {
    std::string name;
    std::vector<quar::testing::OggPageParts> pages;
    int64_t frames;  // -1: every packet's, more than the stream's own
    std::optional<DecodeDamage> damage;
  };
  std::vector<Case> cases{{"single", singlePages, 10279, std::nullopt},
                          {"several", severalPages, 100003, std::nullopt}};
  cases.push_back({"single-unflagged", singlePages, 10279, std::nullopt});
  cases.back().pages.back().flags &= ~4;
  cases.push_back({"single-granule-past", singlePages, -1, std::nullopt});
  cases.back().pages.back().granule = 20000;
  cases.push_back({"several-granule-past", severalPages, -1, readWhole(110000)});
  cases.back().pages.back().granule = 110000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = folder / (c.name + ".ogg");
    writeBytes(file, quar::testing::oggFileBytes(c.pages));
    const quar::testing::OggReading reference = quar::testing::vorbisFileReading(file);
    const AudioDecoder::Decoded reading = AudioDecoder::decodeToArrays(file);
    EXPECT_EQ(reading.info.decoderName, "Native");
    if (c.frames >= 0) {
      EXPECT_EQ(reading.info.frameCount, c.frames);
    } else {
      EXPECT_GT(reading.info.frameCount, c.name.starts_with("single") ? 10279 : 100003);
      EXPECT_LT(reading.info.frameCount, c.pages.back().granule);
    }
    EXPECT_EQ(std::ssize(reference.channels.front()), reading.info.frameCount);
    EXPECT_TRUE(sameSamples(reading.channels, reference.channels));
    EXPECT_EQ(reading.info.damage, c.damage);
    EXPECT_TRUE(sameSamples(quar::testing::decodeJoined(file, 4096).channels, reading.channels));
  }
}

namespace {

// A Vorbis and an Opus file of `frames` frames in ffmpeg's paging (about a second a page).
std::vector<std::filesystem::path> vorbisAndOpus(const TempFolder& folder, int64_t frames) {
  return {encoded(folder, "sound.ogg", frames, {"-c:a", "libvorbis"}),
          encoded(folder, "sound.opus", frames, {"-c:a", "libopus"})};
}

} // namespace

// A middle page that flags the end of the stream, followed by the rest of the stream in sequence,
// ends nothing: every page is read, the samples those of the file as it was, with the note that
// the file states another length (where the flagged page ends) and that the audio is whole;
// where audio is lost besides, the notice says so.
TEST(OggDamage, APageThatFalselyFlagsTheEndIsReadPast) {
  TempFolder folder;
  constexpr int64_t frames = 240000;
  for (const auto& sound : vorbisAndOpus(folder, frames)) {
    SCOPED_TRACE(sound.filename().string());
    const AudioDecoder::Decoded whole = AudioDecoder::decodeToArrays(sound);
    ASSERT_EQ(whole.info.frameCount, frames);
    auto pages = quar::testing::oggPagesOf(bytesOf(sound));
    const size_t middle = pages.size() / 2;
    pages[middle].flags |= 4;
    const int64_t flaggedEnd = pages[middle].granule - preSkipOf(sound);
    const auto flagged = folder / ("flagged" + sound.extension().string());
    writeBytes(flagged, quar::testing::oggFileBytes(pages));
    // The same with a later page missing.
    const size_t missing = middle + 2;
    const int64_t lossStart = pages[missing - 1].granule - preSkipOf(sound);
    pages.erase(pages.begin() + static_cast<std::ptrdiff_t>(missing));
    const auto flaggedAndLost = folder / ("flagged-lost" + sound.extension().string());
    writeBytes(flaggedAndLost, quar::testing::oggFileBytes(pages));

    const AudioDecoder::Decoded reading = AudioDecoder::decodeToArrays(flagged);
    EXPECT_EQ(reading.info.decoderName, "Native");
    EXPECT_EQ(reading.info.frameCount, frames);
    EXPECT_TRUE(sameSamples(reading.channels, whole.channels));
    EXPECT_EQ(reading.info.damage, readWhole(flaggedEnd));
    EXPECT_TRUE(sameSamples(quar::testing::decodeJoined(flagged, 4096).channels, reading.channels));

    const AudioDecoder::Decoded lost = AudioDecoder::decodeToArrays(flaggedAndLost);
    EXPECT_EQ(lost.info.frameCount, frames);
    ASSERT_TRUE(lost.info.damage);
    EXPECT_FALSE(lost.info.damage->audioIntact);
    EXPECT_EQ(lost.info.damage->firstDamageFrame, lossStart);
  }
}

// A page of random bytes with a good checksum costs the damaged page's time and no more: the
// notice says where it is first found, the reading keeps the file's length, and the audio after it
// plays at once where its granule positions put it, with the samples of the file as it was (Opus's
// once its decoder, begun afresh, has settled). Two pages swapped, or sequence numbers that jump
// from the middle on, lose nothing: every page is there.
TEST(OggDamage, AudioAfterDamageKeepsItsPlace) {
  TempFolder folder;
  constexpr int64_t frames = 384000;
  enum class Damage { swapped, noise, sequence };
  const struct {
    const char* name;
    Damage damage;
  } cases[] = {{"swapped", Damage::swapped}, {"noise", Damage::noise}, {"sequence", Damage::sequence}};
  for (const auto& sound : vorbisAndOpus(folder, frames)) {
    const AudioDecoder::Decoded whole = AudioDecoder::decodeToArrays(sound);
    ASSERT_EQ(whole.info.frameCount, frames);
    const auto original = quar::testing::oggPagesOf(bytesOf(sound));
    const size_t m = original.size() / 2;
    const int64_t preSkip = preSkipOf(sound);
    for (const auto& c : cases) {
      const auto file = folder / (std::string(c.name) + sound.extension().string());
      SCOPED_TRACE(file.filename().string());
      auto pages = original;
      if (c.damage == Damage::swapped) std::swap(pages[m], pages[m + 1]);
      if (c.damage == Damage::noise) {
        std::mt19937 random(7);
        for (uint8_t& byte : pages[m].body) byte = static_cast<uint8_t>(random());
      }
      if (c.damage == Damage::sequence)
        for (size_t k = m; k < pages.size(); ++k) pages[k].sequence += 7;
      writeBytes(file, quar::testing::oggFileBytes(pages));

      const AudioDecoder::Decoded reading = AudioDecoder::decodeToArrays(file);
      EXPECT_EQ(reading.info.decoderName, "Native");
      ASSERT_EQ(reading.info.frameCount, frames);
      EXPECT_TRUE(sameSamples(quar::testing::decodeJoined(file, 4096).channels, reading.channels));
      if (c.damage != Damage::noise) {
        EXPECT_FALSE(reading.info.damage && reading.info.damage->firstDamageFrame);
        if (c.damage == Damage::sequence) {
          EXPECT_TRUE(sameSamples(reading.channels, whole.channels));
        }
        continue;
      }
      ASSERT_TRUE(reading.info.damage);
      EXPECT_FALSE(reading.info.damage->audioIntact);
      // Where the first damaged page begins; a page of noise may begin with packets that decode.
      const int64_t damageStart = original[m - 1].granule - preSkip;
      const int64_t damageEnd = c.damage == Damage::noise ? original[m].granule - preSkip : damageStart + 1;
      EXPECT_GE(reading.info.damage->firstDamageFrame.value_or(-1), damageStart);
      EXPECT_LT(reading.info.damage->firstDamageFrame.value_or(-1), damageEnd);
      EXPECT_EQ(largestDifference(reading.channels, whole.channels, 0, damageStart), 0.0f);
      // Past the damaged pages, and the packet after them that begins the decoder afresh.
      const int64_t settled = original[m + 1].granule - preSkip + (isOpus(sound) ? 12000 : 2048);
      EXPECT_LT(largestDifference(reading.channels, whole.channels, settled, frames), isOpus(sound) ? opusTolerance : 1e-30f);
      EXPECT_TRUE(sameSamples(quar::testing::decodeJoined(file, 4096).channels, reading.channels));
    }
  }
}

// A file cut anywhere in its audio reads up to its last whole page, with the notice that it is
// damaged from there on.
TEST(OggDamage, ACutFileSaysWhereItsAudioStops) {
  TempFolder folder;
  for (const auto& sound : vorbisAndOpus(folder, 240000)) {
    const std::vector<uint8_t> bytes = bytesOf(sound);
    for (const double fraction : {0.3, 0.5, 0.77, 0.999}) {
      SCOPED_TRACE(sound.extension().string() + " cut at " + std::to_string(fraction));
      const auto file = folder / ("cut" + sound.extension().string());
      writeBytes(file, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(
                                                                            fraction * static_cast<double>(bytes.size()))));
      const AudioDecoder::Decoded reading = AudioDecoder::decodeToArrays(file);
      EXPECT_EQ(reading.info.decoderName, "Native");
      ASSERT_TRUE(reading.info.damage);
      EXPECT_FALSE(reading.info.damage->audioIntact);
      EXPECT_EQ(reading.info.damage->firstDamageFrame, reading.info.frameCount);
      EXPECT_LT(reading.info.frameCount, 240000);
      EXPECT_EQ(quar::testing::decodeJoined(file, 4096).info, reading.info);
    }
  }
}

namespace {

// The reading of `file`, `source` with a page lost: as long as the source, with the loss told at
// `lossStart`, the source's samples before it, silence up to `silentUntil`, and the source's
// samples again past the packet that begins the decoder afresh after `lossEnd` (and, for Opus, once
// it has settled); the same read in blocks.
void expectLossInPlace(const std::filesystem::path& file, const std::filesystem::path& source,
                       const AudioDecoder::Decoded& whole, int64_t lossStart, int64_t silentUntil, int64_t lossEnd) {
  const int64_t frames = whole.info.frameCount;
  const AudioDecoder::Decoded reading = AudioDecoder::decodeToArrays(file);
  EXPECT_EQ(reading.info.decoderName, "Native");
  ASSERT_EQ(reading.info.frameCount, frames);
  ASSERT_TRUE(reading.info.damage);
  EXPECT_FALSE(reading.info.damage->audioIntact);
  EXPECT_EQ(reading.info.damage->firstDamageFrame, lossStart);
  EXPECT_EQ(largestDifference(reading.channels, whole.channels, 0, lossStart), 0.0f);
  const Channels silence(2, std::vector<float>(static_cast<size_t>(frames)));
  EXPECT_EQ(largestDifference(reading.channels, silence, lossStart, silentUntil), 0.0f);
  const int64_t settled = lossEnd + (isOpus(source) ? 12000 : 2048);
  EXPECT_LT(largestDifference(reading.channels, whole.channels, settled, frames), isOpus(source) ? opusTolerance : 1e-30f);
  EXPECT_TRUE(sameSamples(quar::testing::decodeJoined(file, 4096).channels, reading.channels));
}

} // namespace

// The page before the last one lost (the numbers left with the gap): the last page, which trims
// its last packet, keeps its audio where the file as it was has it, ending at its granule
// position; the lost time is silence, with the notice.
TEST(OggDamage, ALostPageBeforeTheLastKeepsTheEndInPlace) {
  TempFolder folder;
  // About half a second on the last page, whose granule position lies inside its last packet.
  constexpr int64_t frames = 264037;
  for (const auto& sound : vorbisAndOpus(folder, frames)) {
    SCOPED_TRACE(sound.filename().string());
    const AudioDecoder::Decoded whole = AudioDecoder::decodeToArrays(sound);
    ASSERT_EQ(whole.info.frameCount, frames);
    auto pages = quar::testing::oggPagesOf(bytesOf(sound));
    const size_t lost = pages.size() - 2;
    const int64_t lossStart = pages[lost - 1].granule - preSkipOf(sound);
    const int64_t lossEnd = pages[lost].granule - preSkipOf(sound);
    ASSERT_GT(frames - lossEnd, 20000);
    pages.erase(pages.begin() + static_cast<std::ptrdiff_t>(lost));
    const auto file = folder / ("lost-before-last" + sound.extension().string());
    writeBytes(file, quar::testing::oggFileBytes(pages));

    expectLossInPlace(file, sound, whole, lossStart, lossEnd, lossEnd);
  }
}

// Pages of two lacing values, one of them lost (the numbers left with the gap): the pages on
// either side of it end inside a packet, the lost page ends one packet and begins the next, and
// the page after it goes on with that packet and ends none (it states no granule position). The
// flags agree across the gap, but the packet joined across it is no packet of the file: the loss
// is told, with its place, and the audio after it keeps its place.
TEST(OggDamage, ALostPageBeforeOneThatStatesNoGranuleIsALoss) {
  TempFolder folder;
  constexpr int64_t frames = 96000;
  // Rates whose packets span several lacing values.
  for (const auto& sound : {encoded(folder, "sound.ogg", frames, {"-c:a", "libvorbis", "-q:a", "10"}),
                            encoded(folder, "sound.opus", frames, {"-c:a", "libopus", "-b:a", "450k"})}) {
    SCOPED_TRACE(sound.filename().string());
    const AudioDecoder::Decoded whole = AudioDecoder::decodeToArrays(sound);
    ASSERT_EQ(whole.info.frameCount, frames);
    auto pages = quar::testing::oggPagesOf(quar::testing::repaged(bytesOf(sound), 2));
    size_t lost = pages.size() / 2;
    while (!(pages[lost - 1].endsInsidePacket() && pages[lost].packetsEnding() > 0 && pages[lost].endsInsidePacket() &&
             pages[lost + 1].packetsEnding() == 0))
      ASSERT_LT(++lost + 2, pages.size());
    ASSERT_EQ(pages[lost + 1].granule, -1);
    int64_t lossStart = -1;
    for (size_t k = lost; lossStart < 0; --k) lossStart = pages[k - 1].granule;
    lossStart -= preSkipOf(sound);
    int64_t lossEnd = -1;
    for (size_t k = lost + 1; lossEnd < 0; ++k) lossEnd = pages[k].granule;
    lossEnd -= preSkipOf(sound);
    pages.erase(pages.begin() + static_cast<std::ptrdiff_t>(lost));
    const auto file = folder / ("lost-before-no-granule" + sound.extension().string());
    writeBytes(file, quar::testing::oggFileBytes(pages));

    // The packet joined across the loss may sound up to a short block before the next page.
    expectLossInPlace(file, sound, whole, lossStart, lossEnd - 1024, lossEnd);
  }
}

// Six-channel Opus, whose packets hold one packet per stream (all but the last self-delimited,
// in each of Opus's four framings: frames of 10 to 120 ms, constant and variable bit rates), has
// exactly the samples of libopus's multistream decoder, in canonical channel order.
TEST(OggPaging, SurroundOpusHasTheMultistreamDecodersSamples) {
  TempFolder folder;
  const std::vector<std::vector<std::string>> options{
      {"-frame_duration", "10"}, {"-frame_duration", "20", "-b:a", "1500k"}, {"-frame_duration", "40"},
      {"-frame_duration", "60", "-vbr", "off"}, {"-frame_duration", "120"}};
  for (size_t k = 0; k < options.size(); ++k) {
    std::vector<std::string> encode{"-c:a", "libopus"};
    encode.insert(encode.end(), options[k].begin(), options[k].end());
    const auto file = encoded(folder, "six-" + std::to_string(k) + ".opus", 30000, encode, 6);
    SCOPED_TRACE(options[k].front() + " " + options[k][1]);
    // libopus's own decode of the packets, less the pre-skip, in Vorbis order (L C R Ls Rs LFE).
    const auto packets = quar::testing::oggPacketsOf(bytesOf(file));
    const std::vector<uint8_t>& head = packets.front().data;
    ASSERT_EQ(head[18], 1) << "channel mapping family";
    int error = 0;
    OpusMSDecoder* decoder = opus_multistream_decoder_create(48000, 6, head[19], head[20], head.data() + 21, &error);
    ASSERT_EQ(error, OPUS_OK);
    Channels reference(6);
    std::vector<float> interleaved(5760 * 6);
    for (size_t p = 2; p < packets.size(); ++p) {
      const int frames = opus_multistream_decode_float(decoder, packets[p].data.data(),
                                                       static_cast<opus_int32>(packets[p].data.size()),
                                                       interleaved.data(), 5760, 0);
      ASSERT_GT(frames, 0);
      for (size_t f = 0; f < static_cast<size_t>(frames); ++f)
        for (size_t c = 0; c < 6; ++c) reference[c].push_back(interleaved[f * 6 + c]);
    }
    opus_multistream_decoder_destroy(decoder);
    const int64_t preSkip = head[10] | head[11] << 8;
    for (auto& channel : reference) {
      channel.erase(channel.begin(), channel.begin() + preSkip);
      channel.resize(30000);
    }
    const Channels canonical{reference[0], reference[2], reference[1], reference[5], reference[3], reference[4]};
    const AudioDecoder::Decoded reading = AudioDecoder::decodeToArrays(file);
    EXPECT_EQ(reading.info.decoderName, "Native");
    EXPECT_FALSE(reading.info.damage);
    EXPECT_TRUE(sameSamples(reading.channels, canonical));
  }
}
