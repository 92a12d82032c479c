/*
 * Checks that Save keeps every channel of a document, or asks before it would lose some. The
 * helper writes its multichannel fixtures with libsndfile rather than the kit's encoder. Each test
 * loops over its cases: it opens a file through the fixture, edits it, saves, compares the result
 * with the expected samples or with the original bytes, and closes that document before the next
 * case.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QLabel>

#include <sndfile.h>

#include <algorithm>
#include <cmath>

#include "DocumentTestSupport.h"
#include "core/Processing.h"

using namespace DocumentTestSupport;
using quar::ExportFormat;
using quar::PCMBitDepth;

namespace {

// Writes `frames` of the test signal in `channels` channels, 16-bit, with libsndfile in the
// container `format` (SF_FORMAT_WAV, _AIFF or _CAF).
QString writeWithLibsndfile(const QTemporaryDir& folder, const QString& name, int format, int64_t frames, int channels) {
  const QString path = folder.filePath(name);
  // readChannels returns one vector per channel, but libsndfile takes the frames interleaved.
  const auto planar = signal(frames, channels, 48000).readChannels(quar::FrameRange(0, frames));
  std::vector<float> interleaved(static_cast<size_t>(frames * channels));
  for (size_t c = 0; c < planar.size(); ++c)
    for (size_t i = 0; i < planar[c].size(); ++i) interleaved[i * planar.size() + c] = planar[c][i];
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = channels;
  // The container type is OR-ed with the 16-bit PCM sample encoding.
  info.format = format | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.toUtf8().constData(), SFM_WRITE, &info);
  // With a null handle, sf_strerror reports why the last open failed.
  EXPECT_TRUE(file) << sf_strerror(nullptr);
  if (file) {
    sf_writef_float(file, interleaved.data(), frames);
    sf_close(file);
  }
  return path;
}

} // namespace

class AudioDocumentChannelsTest : public AudioDocumentFixture {};

// A 32-channel file, each channel a tone of its own, faded in and saved with Save, keeps its 32
// channels in WAV, AIFF and CAF: each saved channel is its own channel faded, not a mix.
TEST_F(AudioDocumentChannelsTest, SaveKeepsEveryChannelOfAWavAiffOrCafFile) {
  constexpr int64_t frames = 9600;
  for (const auto& [format, name] : {std::pair{SF_FORMAT_WAV, "tones.wav"}, std::pair{SF_FORMAT_AIFF, "tones.aiff"},
                                     std::pair{SF_FORMAT_CAF, "tones.caf"}}) {
    SCOPED_TRACE(name);
    const QString path = writeWithLibsndfile(folder, QString::fromUtf8(name), format, frames, 32);
    AudioDocument* document = openLoaded(path);
    ASSERT_TRUE(document);
    ASSERT_EQ(document->model().content().channelCount(), 32);
    // The expected result is faded from the loaded content over every frame, which is the range
    // selectAll gives the model's fade.
    const quar::AudioContent faded = quar::applyingFade(document->model().content(), quar::FadeDirection::fadeIn,
                                                        quar::FadeShape::linear, quar::FrameRange(0, frames));
    document->model().selectAll();
    document->model().fade(quar::FadeDirection::fadeIn, quar::FadeShape::linear);
    // The fade runs as a job, so the edit is not in place until the document is idle.
    ASSERT_TRUE(waitUntilIdle(*document));
    ASSERT_TRUE(document->isEdited());

    document->saveDocument();
    ASSERT_TRUE(waitUntilSaved(*document));
    // With no panel, Save wrote in the file's own format, which holds all 32 channels.
    EXPECT_TRUE(document->windowForSheet()->findChildren<SavePanel*>().empty());
    EXPECT_FALSE(document->isEdited());
    EXPECT_EQ(infoOf(path).channelCount, 32);
    const auto saved = samplesOf(path);
    ASSERT_EQ(saved.size(), 32u);
    const auto expectedChannels = faded.readChannels(quar::FrameRange(0, frames));
    for (size_t c = 0; c < 32; ++c) {
      const std::vector<float>& expected = expectedChannels[c];
      const std::vector<float>& channel = saved[c];
      ASSERT_EQ(channel.size(), expected.size());
      float error = 0;
      for (size_t i = 0; i < channel.size(); ++i) error = std::max(error, std::fabs(channel[i] - expected[i]));
      // 4 / 32768 is four steps of a 16-bit sample, the depth the fixture was written at.
      EXPECT_LT(error, 4.0f / 32768) << "channel " << c;
    }
    document->close();
  }
}

// Save does not mix a document down to a format that holds fewer channels: it asks with the
// Save As panel, whose options say what the format holds, and leaves the file alone.
TEST_F(AudioDocumentChannelsTest, SaveAsksWhenTheFilesFormatHoldsFewerChannels) {
  struct Case {
    const char* name;
    quar::EncodeSettings settings;
    int channels;
    const char* note;
  };
  const Case cases[] = {
      {"voice.opus", quar::EncodeSettings::defaults(ExportFormat::opus), 6, "Opus supports at most 2 channels"},
      {"take.flac", pcm(ExportFormat::flac, PCMBitDepth::int16), 10, "FLAC supports at most 8 channels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file itself has 2 channels, which its format holds; the edit below brings in the extra
    // channels.
    const QString path = writeAudio(folder, QString::fromUtf8(c.name), 4800, 48000, 2, c.settings);
    // These are the bytes the file must still have after the refused save; the array is empty if
    // the file could not be read.
    const QByteArray before = [&] {
      QFile file(path);
      return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    AudioDocument* document = openLoaded(path);
    ASSERT_TRUE(document);
    // The file has save settings, so a plain Save would not need a panel; here the panel can only
    // come from the channel count.
    ASSERT_TRUE(document->saveSettings());
    edit(*document, signal(4800, c.channels, 48000));

    // Starting at true means the check below fails unless the callback actually ran with false.
    bool saved = true;
    document->saveDocument([&](bool result) { saved = result; });
    SavePanel* panel = savePanel(*document);
    ASSERT_TRUE(panel) << "Save asks";
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Save As"));
    const auto labels = panel->findChildren<QLabel*>();
    EXPECT_TRUE(std::ranges::any_of(labels, [&](const QLabel* label) { return label->text().contains(QString::fromUtf8(c.note)); }))
        << "the panel does not say what the format holds";
    // Rejecting the panel is the Cancel that must leave the document edited and the file
    // unchanged.
    panel->reject();
    EXPECT_FALSE(saved);
    EXPECT_TRUE(document->isEdited());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    document->close();
  }
}
