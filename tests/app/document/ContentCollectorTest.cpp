/*
 * Tests ContentCollector, which gathers decoded blocks handed to it as rooms keyed by start frame
 * and assembles them into AudioContent, and its static decode, which reads a file straight into
 * blocks. The reference each result is checked against comes from feeding AudioDecoder chunks into
 * AudioContentBuilder. The tests check that an unusable format, or finish without begin, throws.
 * They check that the block store's bytes in use return to zero after a decode is released,
 * stopped or runs out of space. They also check that a progress callback returning false ends
 * decoding after its first report.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "DocumentTestSupport.h"
#include "FullStoreSupport.h"
#include "base/QuarError.h"
#include "core/AudioContentBuilder.h"
#include "core/BlockStore.h"
#include "core/ContentTestSupport.h"
#include "document/ContentCollector.h"

using namespace DocumentTestSupport;

namespace {

// Sets only the two fields these tests vary; every other field of the info keeps its default.
quar::AudioFileInfo format(int channels, double rate) {
  quar::AudioFileInfo info;
  info.channelCount = channels;
  info.sampleRate = rate;
  return info;
}

// The file decoded chunk by chunk into a content builder.
quar::AudioContent builtChunkByChunk(const QString& path) {
  // Optional because the channel count and rate are known only once the decoder reports the file's
  // info; the chunk callback dereferences it, so the info must arrive before any chunk.
  std::optional<quar::AudioContentBuilder> builder;
  quar::AudioDecoder::decode(
      path.toStdString(), {},
      [&](const quar::AudioFileInfo& info) { builder.emplace(info.channelCount, info.sampleRate); },
      [&](quar::ChannelViews chunk) { builder->append(chunk); });
  return builder->build();
}

// Writes the frames into a room of the collector for `start` and finishes it.
void add(ContentCollector& collector, const std::vector<std::vector<float>>& frames, int64_t start) {
  // The frame count comes from the first channel, so `frames` must be non-empty and every channel
  // vector must have this same length.
  const auto count = static_cast<int64_t>(frames.front().size());
  // A room is asked for with the channel count, the start frame and the frame count; it is then
  // filled and finished, in that order.
  const std::unique_ptr<quar::BlockRoom> room = collector.room(static_cast<int>(frames.size()), start, count);
  // Channel c's samples go into the room's buffer for channel c, starting at its first frame.
  for (size_t c = 0; c < frames.size(); ++c) std::copy(frames[c].begin(), frames[c].end(), room->channels()[c]);
  // All `count` frames were written, so all of them are reported finished.
  room->finish(count);
}

} // namespace

TEST(ContentCollector, AssemblesBlocksInFrameOrderWhateverOrderTheyArriveIn) {
  ContentCollector collector;
  const std::vector<float> left(100, 0.5f), right(100, -0.5f);
  add(collector, {left, right}, 0);  // before any format: dropped
  collector.begin(format(2, 44100));
  // Frames 100 to 149 arrive before frames 0 to 99, so the collector must order blocks by start
  // frame rather than by arrival.
  add(collector, {std::vector<float>(50, 0.25f), std::vector<float>(50, -0.25f)}, 100);
  add(collector, {left, right}, 0);
  const quar::AudioContent content = collector.finish();
  EXPECT_EQ(content.channelCount(), 2);
  EXPECT_EQ(content.sampleRate(), 44100);
  // 150 is the 100 frames from 0 plus the 50 from 100; the 100 frames added before begin add
  // nothing.
  EXPECT_EQ(content.frameCount(), 150);
  // Frame 99 is the last of the block at 0 and frame 100 is the first of the block at 100, so
  // these two samples show where the blocks join.
  EXPECT_EQ(content.sample(0, 99), 0.5f);
  EXPECT_EQ(content.sample(1, 100), -0.25f);
}

TEST(ContentCollector, WithoutAUsableStreamThereIsNoAudio) {
  // Each format lacks a usable stream: zero or negative channels, zero rate, or a NaN rate.
  for (const quar::AudioFileInfo& info : {format(0, 48000), format(-1, 48000), format(2, 0),
                                          format(2, std::numeric_limits<double>::quiet_NaN())}) {
    ContentCollector collector;
    collector.begin(info);
    try {
      collector.finish();
      ADD_FAILURE() << "no error for " << info.channelCount << " channels at " << info.sampleRate;
    } catch (const quar::QuarError& error) {
      // The error must be exactly decodeFailed with this message, not merely some QuarError.
      EXPECT_EQ(error, quar::QuarError::decodeFailed("no audio stream"));
    }
  }
  ContentCollector neverStarted;
  // A collector that was never begun has no format, so finish must throw as well.
  EXPECT_THROW(neverStarted.finish(), quar::QuarError);
}

// Decoding straight into blocks gives what building the content chunk by chunk gave: the same
// blocks, samples and summaries, for files read concurrently (PCM) and in order (FLAC, AIFF).
TEST(ContentCollector, DecodesTheSameBlocksSamplesAndPeaksAsTheBuilder) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  struct Case {
    const char* name;
    int64_t frames;
    double rate;
    int channels;
    quar::EncodeSettings settings;
  };
  // The frame counts sit around 65536-frame blocks: one case has three full blocks plus 1234
  // frames, one has exactly one block, one has two blocks plus 7 frames, and one falls short of a
  // single block.
  const Case cases[] = {
      {"long.wav", 3 * 65536 + 1234, 48000, 2, pcm(quar::ExportFormat::wav, quar::PCMBitDepth::int24)},
      {"float.wav", 65536, 96000, 3, pcm(quar::ExportFormat::wav, quar::PCMBitDepth::float32)},
      {"mono.flac", 2 * 65536 + 7, 44100, 1, pcm(quar::ExportFormat::flac, quar::PCMBitDepth::int16)},
      {"short.aiff", 1000, 48000, 2, pcm(quar::ExportFormat::aiff, quar::PCMBitDepth::int16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = writeAudio(folder, QString::fromUtf8(c.name), c.frames, c.rate, c.channels, c.settings);
    const quar::AudioContent built = builtChunkByChunk(path);
    // Decoded carries both the info read from the file and the assembled content.
    const ContentCollector::Decoded decoded = ContentCollector::decode(path.toStdString(), {});
    const quar::AudioContent& content = decoded.content;
    EXPECT_EQ(decoded.info.frameCount, c.frames);
    ASSERT_EQ(content.frameCount(), c.frames);
    EXPECT_EQ(content.channelCount(), c.channels);
    EXPECT_EQ(content.sampleRate(), c.rate);
    // The counts must match before the loop indexes the reference's segments by the same position.
    ASSERT_EQ(content.segmentCount(), built.segmentCount());
    for (size_t s = 0; s < content.segments().size(); ++s) {
      const quar::Segment& mine = content.segments()[s];
      const quar::Segment& theirs = built.segments()[s];
      EXPECT_EQ(mine.offset, theirs.offset);
      ASSERT_EQ(mine.count, theirs.count);
      for (int channel = 0; channel < c.channels; ++channel)
        EXPECT_TRUE(std::equal(mine.block->channel(channel), mine.block->channel(channel) + mine.block->frameCount(),
                               theirs.block->channel(channel)));
      // Besides samples, each block's precomputed summary must match the reference's.
      quar::testing::expectSameSummary(mine.block->summary(), theirs.block->summary());
    }
    // Peaks are compared over the full range and over a range starting inside the first block, so
    // summaries and partial reads both have to agree.
    for (const quar::FrameRange range : {quar::FrameRange(0, c.frames), quar::FrameRange(300, c.frames - 299)})
      for (int channel = 0; channel < c.channels; ++channel)
        EXPECT_EQ(content.peaks(channel, range), built.peaks(channel, range));
  }
}

// Every path (linear PCM read at once, FLAC in pieces, six-channel FLAC in order) decodes
// straight into the block store; a decode that is stopped or finds the disk full part way
// leaves none of the space it took.
TEST(ContentCollector, DecodesIntoTheStoreAndLeavesNothingWhenItFails) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  // Each case ends with full.empty(), after which the store must again hold no bytes.
  FullStore full;
  const std::shared_ptr<quar::BlockStore> store = quar::BlockStore::current();
  ASSERT_TRUE(store);
  struct Case {
    const char* name;
    int channels;
    quar::ExportFormat format;
  };
  for (const Case& c : {Case{"tone.wav", 2, quar::ExportFormat::wav}, Case{"tone.flac", 2, quar::ExportFormat::flac},
                        Case{"six.flac", 6, quar::ExportFormat::flac}}) {
    SCOPED_TRACE(c.name);
    // 40 × 65536 + 100 frames: 40 full blocks and a last block of 100 frames, hence 41 segments.
    const QString path =
        writeAudio(folder, QString::fromUtf8(c.name), 40 * 65536 + 100, 48000, c.channels, pcm(c.format, quar::PCMBitDepth::int16));
    {
      const ContentCollector::Decoded decoded = ContentCollector::decode(path.toStdString(), {});
      ASSERT_EQ(decoded.content.segmentCount(), 41);
      // The last block, of 100 frames, is too short for the store.
      for (const quar::Segment& segment : decoded.content.segments())
        EXPECT_EQ(segment.block->inStore(), segment.count == 65536);
      const quar::AudioContent built = builtChunkByChunk(path);
      // Data kept in the store must read back the same as the in-memory reference.
      EXPECT_EQ(decoded.content.readChannels(decoded.content.fullRange()), built.readChannels(built.fullRange()));
    }
    // `decoded` went out of scope at the closing brace, so its blocks must have released all their
    // store space.
    EXPECT_EQ(store->bytesInUse(), 0);
    // Stopped at the first report of progress, with blocks still to come.
    EXPECT_THROW(ContentCollector::decode(path.toStdString(), [](double) { return false; }), quar::QuarError);
    EXPECT_EQ(store->bytesInUse(), 0);
    // Room for two and a half blocks: the decode fails in the middle, some rooms finished and
    // others being filled on other threads.
    store->setCapacityForTesting(int64_t{5} * c.channels * 65536 * int64_t{sizeof(float)} / 2);
    try {
      ContentCollector::decode(path.toStdString(), {});
      ADD_FAILURE() << "decoded onto a full disk";
    } catch (const quar::QuarError& error) {
      // Running out of store space must surface as an outOfSpace error, not as a general decode
      // failure.
      EXPECT_EQ(error.kind(), quar::QuarError::Kind::outOfSpace);
    }
    full.empty();
    // After the failure and emptying, no bytes may remain from the rooms that were finished or
    // part filled.
    EXPECT_EQ(store->bytesInUse(), 0);
  }
}

TEST(ContentCollector, DecodingStopsWhenProgressSaysSo) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  for (const QString& name : {QStringLiteral("tone.wav"), QStringLiteral("tone.flac")}) {
    // 40 blocks' worth of frames, so a decode stopped at the first report would still have many
    // blocks left.
    const QString path = writeAudio(folder, name, 40 * 65536, 48000, 2,
                                    pcm(name.endsWith(QStringLiteral("wav")) ? quar::ExportFormat::wav
                                                                            : quar::ExportFormat::flac,
                                        quar::PCMBitDepth::int16));
    std::vector<double> fractions;
    EXPECT_THROW(ContentCollector::decode(path.toStdString(),
                                          [&](double fraction) {
                                            // Each reported fraction is recorded, and returning
                                            // false asks the decode to stop.
                                            fractions.push_back(fraction);
                                            return false;
                                          }),
                 quar::QuarError)
        << name.toStdString();
    // Exactly one report means the decode asked no more after the first false.
    EXPECT_EQ(fractions.size(), 1u) << name.toStdString();
    // A fraction below 1 shows the stop came before the end of the file.
    EXPECT_LT(fractions.front(), 1) << name.toStdString();
  }
}
