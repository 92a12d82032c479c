// The program as a user starts it: quarnel opens a WAV file in a private X server (Xvfb on the
// xcb platform, null audio device); xdotool presses Ctrl+S to save, Space to play and again to
// stop, Ctrl+A and Ctrl+Alt+K to silence everything, Ctrl+S, Ctrl+Z to undo, Ctrl+S again and
// Ctrl+Q to quit. The test checks the saved file on disk after each save, that the program stays
// alive until it is asked to quit, and leaves a screenshot of the editor window (taken from the
// X server) in the build folder. Others launch the program a second time while Quit asks about
// unsaved changes, and run Save As onto the file's own name, leaving a screenshot of the panel
// behind its question about replacing the file, and edit and undo while the inspector is shown,
// leaving a screenshot of the window while the loudness is measured again. One more, on an
// 800x600 screen, checks that the window opens inside the screen and that two new windows
// cascade from it, and leaves a screenshot of them. Another, under openbox, hands the running
// program three files at once, then eight, and checks that each window opens a title bar off
// every other one; two more, under openbox, quit and start the program again and check that its
// window opens where it was left, and inside the screen where it was saved partly off it. At
// twice the scale, one checks that the Save As panel lies inside the screen.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMap>
#include <QPixmap>
#include <QProcess>
#include <QRect>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "core/AudioContent.h"
#include "io/AudioDecoder.h"
#include "io/AudioEncoder.h"
#include "support/ProgramEnvironment.h"

namespace {

// Generous limits: only reached when something is wrong.
constexpr int startLimitMs = 60000;
constexpr int stepLimitMs = 20000;

QString display;

// Runs a short command (xdotool) to its end; its standard output.
QByteArray run(const QString& program, const QStringList& arguments) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), display);
  process.setProcessEnvironment(environment);
  process.start(program, arguments);
  if (!process.waitForFinished(stepLimitMs)) return {};
  return process.readAllStandardOutput();
}

void xdotool(const QStringList& arguments) { run(QStringLiteral("xdotool"), arguments); }

// Whether a window manager runs on the display (--openbox).
bool windowManager = false;

// The frame the window manager drew around `window`; none while it has drawn none.
QMargins frameOf(WId window) {
  // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
  const QByteArray answer =
      run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), QStringLiteral("_NET_FRAME_EXTENTS")});
  const QList<QByteArray> extents = answer.mid(answer.indexOf('=') + 1).split(',');
  if (extents.size() != 4) return {};
  return QMargins(extents[0].trimmed().toInt(), extents[2].trimmed().toInt(), extents[1].trimmed().toInt(),
                  extents[3].trimmed().toInt());
}

// How far the frame the window manager drew reaches above `window`; 0 while it has drawn none.
int titleBarOf(WId window) { return frameOf(window).top(); }

// The window's own area on the screen (without the window manager's frame), as xwininfo tells it.
QRect areaOf(WId window) {
  QMap<QByteArray, int> values;
  for (const QByteArray& line : run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)}).split('\n'))
    if (const qsizetype colon = line.indexOf(':'); colon > 0) values[line.left(colon).trimmed()] = line.mid(colon + 1).trimmed().toInt();
  return QRect(values.value("Absolute upper-left X"), values.value("Absolute upper-left Y"), values.value("Width"),
               values.value("Height"));
}

std::string placeText(const QRect& r) {
  return QString::asprintf("%d,%d %dx%d", r.x(), r.y(), r.width(), r.height()).toStdString();
}

struct ShownWindow {
  QString id;
  QRect place;  // on the screen
};

// The visible windows whose title matches `pattern` (a regular expression).
std::vector<ShownWindow> windowsNamed(const QString& pattern) {
  std::vector<ShownWindow> found;
  for (const QByteArray& id : run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                             QStringLiteral("--name"), pattern})
                                  .split('\n')) {
    if (id.trimmed().isEmpty()) continue;
    QMap<QByteArray, int> values;
    for (const QByteArray& line :
         run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::fromLatin1(id.trimmed())})
             .split('\n'))
      if (const qsizetype equals = line.indexOf('='); equals > 0) values[line.left(equals)] = line.mid(equals + 1).toInt();
    found.push_back({QString::fromLatin1(id.trimmed()),
                     QRect(values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT"))});
  }
  return found;
}

// The number of distinct colours in the part of `image` inside `area` and outside `covered`.
size_t colourCount(const QImage& image, const QRect& area, const QRect& covered) {
  std::set<QRgb> colours;
  const QRect inside = area.intersected(image.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x)
      if (!covered.contains(x, y)) colours.insert(image.pixel(x, y));
  return colours.size();
}

// A minute of a stereo chord, 16-bit: playback cannot reach its end while the test waits; or
// `seconds` of it under `name`.
QString writeTone(const QTemporaryDir& folder, const QString& name = QStringLiteral("tone.wav"), int seconds = 60) {
  const double rate = 48000;
  std::vector<std::vector<float>> samples(2, std::vector<float>(static_cast<size_t>(seconds) * 48000));
  for (size_t c = 0; c < 2; ++c)
    for (size_t i = 0; i < samples[c].size(); ++i)
      samples[c][i] = static_cast<float>(0.4 * std::sin(2 * M_PI * (330.0 + 110.0 * static_cast<double>(c)) * static_cast<double>(i) / rate));
  quar::EncodeSettings settings = quar::EncodeSettings::defaults(quar::ExportFormat::wav);
  settings.bitDepth = quar::PCMBitDepth::int16;
  settings.dither = quar::DitherMode::none;
  const QString path = folder.filePath(name);
  quar::AudioEncoder::write(quar::AudioContent(samples, rate), std::nullopt, path.toStdString(), settings);
  return path;
}

ino_t inodeOf(const QString& path) {
  struct stat info {};
  return ::stat(path.toLocal8Bit().constData(), &info) == 0 ? info.st_ino : 0;
}

QImage grab(WId window) { return QGuiApplication::primaryScreen()->grabWindow(window).toImage(); }

class EndToEnd : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    path = writeTone(folder);
    original = quar::AudioDecoder::decodeToArrays(path.toStdString()).channels;

    QProcessEnvironment environment = quar::testing::programEnvironment(folder);
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    quarnel.setProcessEnvironment(environment);
    quarnel.setProcessChannelMode(QProcess::ForwardedChannels);
    launch();
  }

  // Starts the program on the file (again, once it has ended: with the settings it left).
  void launch() {
    quarnel.start(QStringLiteral(QUARNEL_PROGRAM), {path});
    ASSERT_TRUE(quarnel.waitForStarted(startLimitMs));
  }

  // Ctrl+Q in the window: whether the program ended as it should.
  bool quitsFrom(WId window) {
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window)});
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")});
    return quarnel.waitForFinished(stepLimitMs) && quarnel.exitStatus() == QProcess::NormalExit &&
           quarnel.exitCode() == 0;
  }

  // The window's own area once the window manager has framed it and it has not moved for a while
  // (the program may place it again once it knows the frame); invalid when it keeps moving.
  static QRect settledArea(WId window) {
    if (!QTest::qWaitFor([&] { return titleBarOf(window) > 0; }, stepLimitMs)) return {};
    QRect area = areaOf(window);
    QElapsedTimer still;
    still.start();
    const bool settled = QTest::qWaitFor(
        [&] {
          if (const QRect next = areaOf(window); next != area) {
            area = next;
            still.restart();
          }
          return still.elapsed() >= 500;
        },
        stepLimitMs);
    return settled ? area : QRect();
  }

  void TearDown() override {
    if (quarnel.state() != QProcess::NotRunning) {
      quarnel.kill();
      quarnel.waitForFinished(stepLimitMs);
    }
  }

  bool alive() const { return quarnel.state() == QProcess::Running; }

  // The editor window of the file once it is mapped; 0 when it does not appear.
  WId waitForWindow() {
    WId found = 0;
    (void)QTest::qWaitFor(
        [&] {
          const QList<QByteArray> ids =
              run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                              QStringLiteral("--name"), QStringLiteral("^tone\\.wav")})
                  .split('\n');
          found = ids.isEmpty() ? 0 : ids.front().trimmed().toULongLong();
          return found != 0 || !alive();
        },
        startLimitMs);
    return found;
  }

  // Presses Ctrl+S until the file is replaced (a save is refused while the file still loads or
  // an edit runs).
  bool saveReplacesFile() {
    const ino_t before = inodeOf(path);
    QElapsedTimer elapsed;
    elapsed.start();
    while (alive() && elapsed.elapsed() < startLimitMs) {
      xdotool({QStringLiteral("key"), QStringLiteral("ctrl+s")});
      if (QTest::qWaitFor([&] { return inodeOf(path) != before && inodeOf(path) != 0; }, 2000)) return true;
    }
    return false;
  }

  // Selects all and silences until the title shows the change (silencing is refused while the
  // file loads).
  bool silencingChangesTheDocument() {
    return QTest::qWaitFor(
        [&] {
          xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
          xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+k")});
          return QTest::qWaitFor([&] { return !windowsNamed(QStringLiteral("^tone\\.wav\\*")).empty(); }, 1000);
        },
        startLimitMs);
  }

  // The window's picture once it has not changed for a while (playback redraws it 30 times a
  // second); null when it keeps changing.
  QImage settledImage(WId window) {
    constexpr qint64 quietMs = 300;
    QImage last = grab(window);
    QElapsedTimer quiet;
    quiet.start();
    const bool settled = QTest::qWaitFor(
        [&] {
          QImage next = grab(window);
          if (next != last) {
            last = std::move(next);
            quiet.restart();
          }
          return quiet.elapsed() >= quietMs;
        },
        stepLimitMs);
    return settled ? last : QImage();
  }

  std::vector<std::vector<float>> savedAudio() const {
    return quar::AudioDecoder::decodeToArrays(path.toStdString()).channels;
  }
  void expectSavedAudioUnchanged() { EXPECT_EQ(savedAudio(), original); }

  QTemporaryDir folder;
  QString path;
  std::vector<std::vector<float>> original;
  QProcess quarnel;
};

TEST_F(EndToEnd, OpensPlaysSilencesUndoesSavesAndQuits) {
  const WId window = waitForWindow();
  ASSERT_NE(window, 0u) << "no editor window appeared";
  xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window)});

  ASSERT_TRUE(saveReplacesFile()) << "Ctrl+S did not save the file";
  expectSavedAudioUnchanged();

  // Space plays: the play button turns into pause, then the position readout runs on.
  const QImage stopped = settledImage(window);
  ASSERT_FALSE(stopped.isNull());
  xdotool({QStringLiteral("key"), QStringLiteral("space")});
  QImage playing;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (playing = grab(window)) != stopped; }, stepLimitMs))
      << "Space did not start playback";
  // The first changes can be the meters rising alone: ten changes take several display ticks,
  // over which the position has run on.
  int changes = 0;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        QImage next = grab(window);
        if (next != playing) {
          playing = std::move(next);
          ++changes;
        }
        return changes >= 10;
      },
      stepLimitMs))
      << "the position does not run";
  // Space again stops where it played to: the window settles on a later position.
  xdotool({QStringLiteral("key"), QStringLiteral("space")});
  const QImage paused = settledImage(window);
  ASSERT_FALSE(paused.isNull()) << "Space did not stop playback";
  EXPECT_TRUE(paused != stopped) << "the position did not move";
  EXPECT_TRUE(QDir().mkpath(QStringLiteral(E2E_OUTPUT_DIR)));
  EXPECT_TRUE(paused.save(QStringLiteral(E2E_OUTPUT_DIR "/editor-window.png")));
  ASSERT_TRUE(alive());

  // Select all and silence: the saved file keeps its length and channels, every sample zero.
  xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
  xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+k")});
  ASSERT_TRUE(saveReplacesFile()) << "Ctrl+S after silencing did not save the file";
  const std::vector<std::vector<float>> silenced = savedAudio();
  ASSERT_EQ(silenced.size(), original.size());
  for (size_t c = 0; c < silenced.size(); ++c) {
    EXPECT_EQ(silenced[c].size(), original[c].size()) << c;
    EXPECT_TRUE(std::ranges::all_of(silenced[c], [](float sample) { return sample == 0.0f; }))
        << "channel " << c << " was not silenced";
  }
  ASSERT_TRUE(alive());

  // Undo brings the original back, bit for bit. The save before keeps the document busy until it
  // has ended, after its file is in place, and a busy document does not undo: Ctrl+Z is pressed
  // again until it does (the silence is the only step to undo).
  bool restored = false;
  QElapsedTimer elapsed;
  elapsed.start();
  while (!restored && alive() && elapsed.elapsed() < startLimitMs) {
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+z")});
    ASSERT_TRUE(saveReplacesFile()) << "Ctrl+S after undo did not save the file";
    restored = savedAudio() == original;
  }
  EXPECT_TRUE(restored) << "Ctrl+Z did not bring the original back";
  ASSERT_TRUE(alive());

  xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")});
  ASSERT_TRUE(quarnel.waitForFinished(stepLimitMs)) << "Ctrl+Q did not quit";
  EXPECT_EQ(quarnel.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(quarnel.exitCode(), 0);
}

// A launch while Quit asks about unsaved changes hands its file to the running program and ends;
// the file opens beside the question, and the program goes on.
TEST_F(EndToEnd, ALaunchDuringTheQuitQuestionHandsOverItsFileAndEnds) {
  const WId window = waitForWindow();
  ASSERT_NE(window, 0u) << "no editor window appeared";
  xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window)});
  ASSERT_TRUE(silencingChangesTheDocument()) << "the document did not change";
  xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")});
  std::vector<ShownWindow> question;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !(question = windowsNamed(QStringLiteral("^Quarnel$"))).empty(); }, stepLimitMs))
      << "Quit did not ask about the unsaved changes";

  const QString other = folder.filePath(QStringLiteral("other.wav"));
  ASSERT_TRUE(QFile::copy(path, other));
  QProcess later;
  later.setProcessEnvironment(quarnel.processEnvironment());
  later.setProcessChannelMode(QProcess::ForwardedChannels);
  later.start(QStringLiteral(QUARNEL_PROGRAM), {other});
  ASSERT_TRUE(later.waitForFinished(startLimitMs)) << "the launch did not end";
  EXPECT_EQ(later.exitCode(), 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !windowsNamed(QStringLiteral("^other\\.wav")).empty(); }, stepLimitMs))
      << "the file did not open";

  // The question stays for its answer; the program goes on.
  EXPECT_EQ(windowsNamed(QStringLiteral("^Quarnel$")).size(), 1u);
  EXPECT_TRUE(alive());
}

// Save As onto the file's own name asks whether to replace it; while the question is up, the
// panel behind it still shows its file browser (its upper part is not left blank). The screenshot
// of the screen around the panel is left in the build folder.
TEST_F(EndToEnd, TheSavePanelStaysDrawnBehindItsReplaceQuestion) {
  const WId window = waitForWindow();
  ASSERT_NE(window, 0u) << "no editor window appeared";
  xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window)});
  // The panel and its question share the title; the question is the smaller. Save As is refused
  // while the file still loads.
  std::vector<ShownWindow> shown;
  // Presses `key` in the window `focused` until `count` such windows show.
  const auto showing = [&](size_t count, const QString& focused, const QString& key) {
    return QTest::qWaitFor(
        [&] {
          xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), focused});
          xdotool({QStringLiteral("key"), key});
          return QTest::qWaitFor([&] { return (shown = windowsNamed(QStringLiteral("^Save As$"))).size() == count; }, 1000);
        },
        startLimitMs);
  };
  ASSERT_TRUE(showing(1, QString::number(window), QStringLiteral("ctrl+shift+s"))) << "no save panel appeared";
  const ShownWindow panel = shown.front();
  // Return confirms the proposed name, tone.wav, which exists.
  ASSERT_TRUE(showing(2, panel.id, QStringLiteral("Return"))) << "no question about replacing the file appeared";
  const ShownWindow question =
      std::ranges::min(shown, {}, [](const ShownWindow& w) { return w.place.width() * w.place.height(); });

  // Once the screen has settled: neither half of the panel is blank around the question (a blank
  // part has one colour; the browser and the options below it have many).
  QImage screen;
  QImage last;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        const bool same = screen == last;
        last = screen;
        return same;
      },
      stepLimitMs));
  EXPECT_TRUE(QDir().mkpath(QStringLiteral(E2E_OUTPUT_DIR)));
  EXPECT_TRUE(screen.copy(panel.place.united(question.place)).save(QStringLiteral(E2E_OUTPUT_DIR "/save-as-replace.png")));
  const QRect upper(panel.place.left(), panel.place.top(), panel.place.width(), panel.place.height() / 2);
  EXPECT_GT(colourCount(screen, upper, question.place), 4u) << "the upper half of the panel is blank";
  EXPECT_GT(colourCount(screen, upper.translated(0, upper.height()), question.place), 4u)
      << "the lower half of the panel is blank";

  // Cancel keeps the panel; Escape again closes it, and the file is untouched.
  const ino_t before = inodeOf(path);
  EXPECT_TRUE(showing(1, question.id, QStringLiteral("Escape")));
  EXPECT_TRUE(showing(0, panel.id, QStringLiteral("Escape")));
  EXPECT_EQ(inodeOf(path), before);
  EXPECT_TRUE(alive());
}

// While the loudness is measured again (Undo of a silenced file), the inspector shows that its
// figures are being measured, not those of before; they come once measuring ends. The window's
// picture while measuring is left in the build folder.
TEST_F(EndToEnd, TheInspectorShowsTheLoudnessBeingMeasuredAgain) {
  const WId window = waitForWindow();
  ASSERT_NE(window, 0u) << "no editor window appeared";
  xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window)});
  ASSERT_TRUE(silencingChangesTheDocument()) << "the document did not change";
  // The inspector at the window's right edge, 360 wide.
  const auto inspector = [](const QImage& picture) {
    return picture.copy(picture.width() - 360, 0, 360, picture.height());
  };
  const QImage silenced = settledImage(window);
  ASSERT_FALSE(silenced.isNull());

  xdotool({QStringLiteral("key"), QStringLiteral("ctrl+z")});
  QImage measuring;
  ASSERT_TRUE(QTest::qWaitFor([&] { return inspector(measuring = grab(window)) != inspector(silenced); }, stepLimitMs))
      << "Undo changed nothing in the inspector";
  const QImage measured = settledImage(window);
  ASSERT_FALSE(measured.isNull());
  EXPECT_TRUE(QDir().mkpath(QStringLiteral(E2E_OUTPUT_DIR)));
  EXPECT_TRUE(measuring.save(QStringLiteral(E2E_OUTPUT_DIR "/loudness-measuring.png")));
  EXPECT_TRUE(measured.save(QStringLiteral(E2E_OUTPUT_DIR "/loudness-measured.png")));
  EXPECT_TRUE(inspector(measuring) != inspector(measured)) << "the inspector showed the new figures at once";
  // The figures of before give way to the section's measuring state, and what follows them moves up.
  const auto lowerHalf = [](const QImage& picture) {
    return picture.copy(0, picture.height() / 2, picture.width(), picture.height() / 2);
  };
  EXPECT_TRUE(lowerHalf(inspector(measuring)) != lowerHalf(inspector(silenced)))
      << "the inspector kept the figures of before while measuring";
  EXPECT_TRUE(alive());
}

// While a channel trim is measured again, the inspector marks the channels' figures (and the
// file's) as being measured, not those of before, and the trims stay usable; the new figures
// come once measuring ends. The window's picture while measuring is left in the build folder.
TEST_F(EndToEnd, TheInspectorMarksTheChannelsBeingMeasuredAfterATrim) {
  const WId window = waitForWindow();
  ASSERT_NE(window, 0u) << "no editor window appeared";
  xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window)});
  // The inspector at the window's right edge, 360 wide.
  const auto inspector = [](const QImage& picture) {
    return picture.copy(picture.width() - 360, 0, 360, picture.height());
  };
  // The first trim slider: the topmost row of the inspector with a run of 40 points or more of
  // the slider's blue fill, left of its handle at +0.0 dB.
  const auto trimSlider = [&](const QImage& picture) -> std::optional<QPoint> {
    for (int y = 0; y < picture.height(); ++y) {
      int run = 0;
      for (int x = picture.width() - 360; x < picture.width(); ++x) {
        const QColor colour = picture.pixelColor(x, y);
        run = colour.blue() > 150 && colour.blue() > colour.red() + 80 && colour.green() > 100 ? run + 1 : 0;
        if (run >= 40) {
          while (x + 1 < picture.width() && picture.pixelColor(x + 1, y) == colour) ++x;
          return QPoint(x, y);
        }
      }
    }
    return std::nullopt;
  };
  // Once the file is measured: its channels' figures and their sliders show.
  QImage before;
  std::optional<QPoint> fill;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        before = settledImage(window);
        return !before.isNull() && (fill = trimSlider(before));
      },
      startLimitMs))
      << "no trim slider showed";

  // A click on the groove right of the handle raises the left channel's trim a step (+1.0 dB).
  xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window),
           QString::number(fill->x() + 40), QString::number(fill->y()), QStringLiteral("click"), QStringLiteral("1")});
  QImage measuring;
  ASSERT_TRUE(QTest::qWaitFor([&] { return inspector(measuring = grab(window)) != inspector(before); }, stepLimitMs))
      << "the trim changed nothing in the inspector";
  const QImage measured = settledImage(window);
  ASSERT_FALSE(measured.isNull());
  EXPECT_TRUE(QDir().mkpath(QStringLiteral(E2E_OUTPUT_DIR)));
  EXPECT_TRUE(measuring.save(QStringLiteral(E2E_OUTPUT_DIR "/trim-measuring.png")));
  EXPECT_TRUE(measured.save(QStringLiteral(E2E_OUTPUT_DIR "/trim-measured.png")));
  // The figures of before (the integrated loudness at the inspector's top) give way to the
  // measuring state, and the new ones differ from it; the slider stays where it was.
  const auto readout = [&](const QImage& picture) { return inspector(picture).copy(0, 0, 360, fill->y() - 60); };
  EXPECT_TRUE(readout(measuring) != readout(before)) << "the inspector kept the figures of before while measuring";
  EXPECT_TRUE(readout(measured) != readout(measuring)) << "the inspector showed the new figures at once";
  EXPECT_TRUE(trimSlider(measuring)) << "the trims did not stay in place while measuring";
  EXPECT_TRUE(alive());
}

// A value typed into an effect's field counts without Return: with the Parametric EQ added from
// the Effects tab, 3 typed into its Output field and a click on "Apply to Entire File" make the
// file 3 dB louder, and the first Ctrl+Z undoes the whole apply. The window after applying is
// left in the build folder.
TEST_F(EndToEnd, AValueTypedIntoAnEffectFieldIsWhatApplies) {
  const WId window = waitForWindow();
  ASSERT_NE(window, 0u) << "no editor window appeared";
  xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window)});
  ASSERT_TRUE(saveReplacesFile()) << "the file did not load";
  const auto click = [&](QPoint at) {
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window), QString::number(at.x()),
             QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
  };
  // The runs of 40 points or more on `row` of the inspector (the window's right 360 points)
  // whose colour `matches`.
  struct Run {
    int x;
    int length;
  };
  const auto runs = [](const QImage& picture, int row, const auto& matches) {
    std::vector<Run> found;
    int start = -1;
    for (int x = picture.width() - 360; x <= picture.width(); ++x) {
      const bool in = x < picture.width() && matches(picture.pixelColor(x, row));
      if (in && start < 0) start = x;
      if (!in && start >= 0) {
        if (x - start >= 40) found.emplace_back(start, x - start);
        start = -1;
      }
    }
    return found;
  };
  const auto border = [](const QColor& c) { return c.lightness() < 215 && c.saturation() < 30; };
  const auto blue = [](const QColor& c) { return c.blue() > 150 && c.blue() > c.red() + 80 && c.green() > 100; };

  // The Effects tab's empty state: three quick-add buttons in a row, "Parametric EQ" first.
  xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+5")});
  std::optional<QPoint> quickAdd;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const QImage picture = settledImage(window);
        for (int y = 100; y < picture.height() && !quickAdd; ++y)
          if (const auto row = runs(picture, y, border); row.size() == 3)
            quickAdd = QPoint(row[0].x + row[0].length / 2, y + 8);
        return quickAdd.has_value();
      },
      stepLimitMs))
      << "no quick-add buttons in the Effects tab";
  click(*quickAdd);

  // The equaliser's card: its lowest slider is Output's, above the Apply button, whose frame's
  // top and bottom are the lowest blue runs of 120 points or more. The Output field is the
  // slider row's value column, 52 wide: 10 (card padding), 30 (unit) and 8 (spacing) points in
  // from the button's right end.
  QPoint apply;
  QPoint field;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const QImage picture = settledImage(window);
        std::vector<QRect> frame;  // bottom up
        for (int y = picture.height() - 1; y > 100; --y)
          for (const Run& run : runs(picture, y, blue)) {
            if (run.length >= 120 && (frame.empty() || (frame.size() == 1 && frame[0].y() - y >= 10)))
              frame.emplace_back(run.x, y, run.length, 1);
            if (run.length < 120 && frame.size() == 2) {
              apply = QPoint(frame[0].center().x(), (frame[0].y() + frame[1].y()) / 2);
              field = QPoint(frame[0].right() - 10 - 30 - 8 - 26, y);
              return true;
            }
          }
        return false;
      },
      stepLimitMs))
      << "no equaliser card with an Apply button";

  // 3 typed, no Return, then Apply: the document changes.
  click(field);
  xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
  xdotool({QStringLiteral("type"), QStringLiteral("3")});
  const auto edited = [] { return !windowsNamed(QStringLiteral("^tone\\.wav\\*")).empty(); };
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        click(apply);  // refused while the save before still runs
        return QTest::qWaitFor(edited, 2000);
      },
      stepLimitMs))
      << "Apply did not change the document";
  const QImage applied = settledImage(window);
  ASSERT_FALSE(applied.isNull());
  EXPECT_TRUE(QDir().mkpath(QStringLiteral(E2E_OUTPUT_DIR)));
  EXPECT_TRUE(applied.save(QStringLiteral(E2E_OUTPUT_DIR "/effect-typed-value.png")));

  // The first Ctrl+Z undoes the apply, not only the field's text; redone and saved, the file is
  // the original raised by 3 dB.
  xdotool({QStringLiteral("key"), QStringLiteral("ctrl+z")});
  EXPECT_TRUE(QTest::qWaitFor([&] { return !edited(); }, stepLimitMs)) << "the first Ctrl+Z did not undo Apply";
  xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+z")});
  ASSERT_TRUE(QTest::qWaitFor(edited, stepLimitMs)) << "Redo did not apply again";
  ASSERT_TRUE(saveReplacesFile()) << "Ctrl+S after applying did not save the file";
  const std::vector<std::vector<float>> saved = savedAudio();
  ASSERT_EQ(saved.size(), original.size());
  const float gain = std::pow(10.0f, 3.0f / 20);
  for (size_t c = 0; c < saved.size(); ++c) {
    ASSERT_EQ(saved[c].size(), original[c].size()) << c;
    float error = 0;
    for (size_t i = 0; i < saved[c].size(); ++i) error = std::max(error, std::abs(saved[c][i] - original[c][i] * gain));
    EXPECT_LT(error, 1e-3f) << "channel " << c << " is not 3 dB louder";
  }
  EXPECT_TRUE(alive());
}

// On a small screen a new window opens inside it, as large as the screen holds; two more (New,
// New) each open a step lower than the one before, made smaller by their offset, all inside the
// screen. The picture of the three is left in the build folder. Runs on the screen that
// --screen=800x600 gives.
TEST_F(EndToEnd, NewWindowsFitAndCascadeOnASmallScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  if (screen.width() > 1024) GTEST_SKIP() << "needs a small screen (--screen=800x600)";
  const WId window = waitForWindow();
  ASSERT_NE(window, 0u) << "no editor window appeared";
  std::vector<ShownWindow> shown;
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return !(shown = windowsNamed(QStringLiteral("^tone\\.wav"))).empty(); }, stepLimitMs));
  const QRect place = shown.front().place;
  EXPECT_TRUE(screen.contains(place)) << place.x() << "," << place.y() << " " << place.width() << "x" << place.height();
  EXPECT_EQ(place.width(), screen.width());
  EXPECT_EQ(place.height(), screen.height());

  // New, twice, from the file's window.
  for (size_t count = 2; count <= 3; ++count) {
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window)});
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+n")});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (shown = windowsNamed(QStringLiteral("^(tone\\.wav|Untitled)"))).size() == count; }, stepLimitMs))
        << "New made no window";
  }
  std::ranges::sort(shown, {}, [](const ShownWindow& w) { return w.place.y(); });
  for (size_t i = 0; i < shown.size(); ++i) {
    const QRect& r = shown[i].place;
    EXPECT_TRUE(screen.contains(r)) << placeText(r);
    if (i == 0) continue;
    const QRect& before = shown[i - 1].place;
    EXPECT_GT(r.y(), before.y()) << placeText(r) << " after " << placeText(before);
    EXPECT_GE(r.x(), before.x()) << placeText(r) << " after " << placeText(before);
    EXPECT_LT(r.height(), before.height()) << placeText(r) << " after " << placeText(before);
  }

  // Once the window is drawn (the screen has more than a few colours), and settled unless the
  // loudness analysis still draws its progress.
  ASSERT_TRUE(QTest::qWaitFor([&] { return colourCount(grab(0), screen, {}) > 4; }, stepLimitMs)) << "nothing drawn";
  QImage picture = settledImage(0);
  if (picture.isNull()) picture = grab(0);
  EXPECT_TRUE(QDir().mkpath(QStringLiteral(E2E_OUTPUT_DIR)));
  EXPECT_TRUE(picture.save(QStringLiteral(E2E_OUTPUT_DIR "/small-screen.png")));
}

// Under a window manager, files handed to the running program together (three, then eight) open
// each in its own window a step off every other one, so that every title bar shows; the screen
// is left in the build folder. Runs where --openbox starts one (on the 1366x768 screen it is run on).
TEST_F(EndToEnd, WindowsOfFilesHandedOverTogetherCascadeOffEveryWindow) {
  if (!windowManager) GTEST_SKIP() << "needs a window manager (--openbox)";
  const WId window = waitForWindow();
  ASSERT_NE(window, 0u) << "no editor window appeared";
  const QString titles = QStringLiteral("^(tone|w[0-9]+)\\.wav");
  ASSERT_TRUE(QTest::qWaitFor([&] { return windowsNamed(titles).size() == 1; }, stepLimitMs));
  int titleBar = 0;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (titleBar = titleBarOf(window)) > 0; }, stepLimitMs))
      << "the window manager framed no window";

  int number = 2;
  for (const int together : {3, 8}) {
    QStringList files;
    for (int i = 0; i < together; ++i, ++number) files << writeTone(folder, QString::asprintf("w%02d.wav", number), 2);
    QProcess launch;
    launch.setProcessEnvironment(quarnel.processEnvironment());
    launch.setProcessChannelMode(QProcess::ForwardedChannels);
    launch.start(QStringLiteral(QUARNEL_PROGRAM), files);
    ASSERT_TRUE(launch.waitForFinished(startLimitMs)) << "the launch did not end";
    EXPECT_EQ(launch.exitCode(), 0);
    const size_t count = static_cast<size_t>(number - 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return windowsNamed(titles).size() == count; }, startLimitMs))
        << "the files did not open";
  }
  // Once the window manager has framed and placed them all (no window moves for a while).
  std::vector<ShownWindow> shown;
  QElapsedTimer still;
  still.start();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        std::vector<ShownWindow> next = windowsNamed(titles);
        const auto places = [](const std::vector<ShownWindow>& windows) {
          std::vector<QRect> rects;
          for (const ShownWindow& w : windows) rects.push_back(w.place);
          return rects;
        };
        if (places(next) != places(shown)) {
          shown = std::move(next);
          still.restart();
        }
        return still.elapsed() >= 1000;
      },
      startLimitMs));
  ASSERT_EQ(shown.size(), 12u);
  // (xdotool counts the frame's corner twice into a framed window's place: the same for all.)
  for (size_t i = 0; i < shown.size(); ++i) {
    const QRect& r = shown[i].place;
    for (size_t j = 0; j < i; ++j) {
      const QPoint offset = r.topLeft() - shown[j].place.topLeft();
      EXPECT_TRUE(std::abs(offset.x()) >= titleBar || std::abs(offset.y()) >= titleBar)
          << "windows at " << r.x() << "," << r.y() << " and " << shown[j].place.x() << "," << shown[j].place.y();
    }
  }
  const QImage picture = grab(0);
  EXPECT_TRUE(QDir().mkpath(QStringLiteral(E2E_OUTPUT_DIR)));
  EXPECT_TRUE(picture.save(QStringLiteral(E2E_OUTPUT_DIR "/handed-over-together.png")));
}

} // namespace

// Under a window manager, a window moved, quitted and opened again opens where it was left, its
// own area within a pixel of where it was, launch after launch (the report: a title bar lower and
// a border's width further right each time). Runs where --openbox starts one.
TEST_F(EndToEnd, AWindowOpensWhereItWasLeftLaunchAfterLaunch) {
  if (!windowManager) GTEST_SKIP() << "needs a window manager (--openbox)";
  std::vector<QRect> places;
  for (int launches = 1; launches <= 5; ++launches) {
    if (launches > 1) launch();
    const WId window = waitForWindow();
    ASSERT_NE(window, 0u) << "no editor window appeared, launch " << launches;
    QRect place = settledArea(window);
    ASSERT_TRUE(place.isValid()) << "the window did not settle, launch " << launches;
    // Left elsewhere than a new window goes.
    if (launches == 1) {
      xdotool({QStringLiteral("windowmove"), QString::number(window), QStringLiteral("300"), QStringLiteral("150")});
      ASSERT_TRUE(QTest::qWaitFor([&] { return areaOf(window).topLeft() != place.topLeft(); }, stepLimitMs))
          << "the window did not move";
      place = settledArea(window);
    }
    places.push_back(place);
    ASSERT_TRUE(quitsFrom(window)) << "Ctrl+Q did not quit, launch " << launches;
  }
  std::string seen;
  for (const QRect& place : places) seen += placeText(place) + "; ";
  for (const QRect& place : places) {
    EXPECT_LE(std::abs(place.x() - places.front().x()), 1) << seen;
    EXPECT_LE(std::abs(place.y() - places.front().y()), 1) << seen;
    EXPECT_EQ(place.size(), places.front().size()) << seen;
  }
}

// A place saved partly off the screen (a screen since made smaller, or a frame saved without its
// title bar) opens inside the screen's free area, frame and all, keeping its size where it fits.
// Runs where --openbox starts a window manager.
TEST_F(EndToEnd, AWindowSavedPartlyOffTheScreenOpensInsideIt) {
  if (!windowManager) GTEST_SKIP() << "needs a window manager (--openbox)";
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  WId window = waitForWindow();
  ASSERT_NE(window, 0u) << "no editor window appeared";
  const std::vector<QRect> saved{
      // As the report saw it on 1600x1000: its status bar below the screen.
      QRect(QPoint(201, 220), QSize(1398, 775)),
      QRect(available.bottomRight() - QPoint(900, 500), QSize(1000, 600)),
      QRect(available.topLeft() - QPoint(50, 10), QSize(1000, 600)),
  };
  for (const QRect& frame : saved) {
    ASSERT_TRUE(quitsFrom(window)) << "Ctrl+Q did not quit";
    QSettings settings(folder.filePath(QStringLiteral("config/Quarnel/Quarnel.ini")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("EditorWindow"), frame);
    settings.sync();
    launch();
    window = waitForWindow();
    ASSERT_NE(window, 0u) << "no editor window appeared";
    const QRect place = settledArea(window);
    const QRect framed = place.marginsAdded(frameOf(window));
    EXPECT_TRUE(available.contains(framed)) << placeText(framed) << " saved as " << placeText(frame);
    if (frame.width() + 2 <= available.width() && frame.height() + 40 <= available.height()) {
      EXPECT_EQ(place.size(), frame.size()) << placeText(place) << " saved as " << placeText(frame);
    }
  }
}

// At twice the scale on a 1600x1000 screen (800x500 points), the Save As panel with its export
// options lies inside the screen (the report: it ran off the screen below Bitrate). The
// screenshot of the screen is left in the build folder.
TEST_F(EndToEnd, TheSavePanelFitsTheScreenAtTwiceTheScale) {
  WId window = waitForWindow();
  ASSERT_NE(window, 0u) << "no editor window appeared";
  ASSERT_TRUE(quitsFrom(window)) << "Ctrl+Q did not quit";
  QProcessEnvironment environment = quarnel.processEnvironment();
  environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
  quarnel.setProcessEnvironment(environment);
  launch();
  window = waitForWindow();
  ASSERT_NE(window, 0u) << "no editor window appeared at twice the scale";
  // Save As is refused while the file still loads.
  std::vector<ShownWindow> panels;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window)});
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+s")});
        return QTest::qWaitFor([&] { return !(panels = windowsNamed(QStringLiteral("^Save As$"))).empty(); }, 1000);
      },
      startLimitMs))
      << "no save panel appeared";
  // Once the screen has settled.
  QImage screen;
  QImage last;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        screen = grab(0);
        const bool same = screen == last;
        last = screen;
        return same;
      },
      stepLimitMs));
  EXPECT_TRUE(QDir().mkpath(QStringLiteral(E2E_OUTPUT_DIR)));
  EXPECT_TRUE(screen.save(QStringLiteral(E2E_OUTPUT_DIR "/save-as-scaled.png")));
  panels = windowsNamed(QStringLiteral("^Save As$"));
  ASSERT_EQ(panels.size(), 1u);
  EXPECT_TRUE(screen.rect().contains(panels.front().place)) << placeText(panels.front().place);
}

// The amplitude of the tone at `frequency` Hz in `samples` (48 kHz) over the second from
// `start`: whole cycles of any whole frequency.
double toneAmplitude(const std::vector<float>& samples, double frequency, size_t start) {
  constexpr size_t count = 48000;
  double re = 0, im = 0;
  for (size_t i = 0; i < count && start + i < samples.size(); ++i) {
    const double phase = 2 * M_PI * frequency * static_cast<double>(i) / 48000;
    re += samples[start + i] * std::cos(phase);
    im -= samples[start + i] * std::sin(phase);
  }
  return 2 * std::hypot(re, im) / count;
}

// A 32-channel 16-bit WAV, each channel a tone of its own, handed to the running program, faded
// in over everything and saved with Ctrl+S keeps its 32 channels: each saved channel holds its
// own tone and none of the others'.
TEST_F(EndToEnd, SaveKeepsEveryChannelOfA32ChannelWav) {
  ASSERT_NE(waitForWindow(), 0u) << "no editor window appeared";
  constexpr size_t channels = 32;
  const auto toneOf = [](size_t channel) { return 200.0 + 100.0 * static_cast<double>(channel); };
  // Made by sox, two seconds, each channel's tone at 0.3 (-10.5 dB).
  const QString wide = folder.filePath(QStringLiteral("tones32.wav"));
  QStringList arguments{QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-b"), QStringLiteral("16"),
                        QStringLiteral("-c"), QString::number(channels), wide, QStringLiteral("synth"), QStringLiteral("2")};
  for (size_t c = 0; c < channels; ++c) arguments << QStringLiteral("sine") << QString::number(toneOf(c));
  arguments << QStringLiteral("gain") << QStringLiteral("-10.46");
  QProcess sox;
  sox.start(QStringLiteral("sox"), arguments);
  ASSERT_TRUE(sox.waitForFinished(stepLimitMs) && sox.exitCode() == 0) << sox.readAllStandardError().toStdString();

  QProcess handOver;
  handOver.setProcessEnvironment(quarnel.processEnvironment());
  handOver.setProcessChannelMode(QProcess::ForwardedChannels);
  handOver.start(QStringLiteral(QUARNEL_PROGRAM), {wide});
  ASSERT_TRUE(handOver.waitForFinished(startLimitMs)) << "the launch did not end";
  std::vector<ShownWindow> shown;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !(shown = windowsNamed(QStringLiteral("^tones32\\.wav"))).empty(); }, startLimitMs))
      << "the file did not open";
  const QString window = shown.front().id;
  // Select all and Fade In until the title shows the change (refused while the file loads).
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
        xdotool({QStringLiteral("key"), QStringLiteral("super+ctrl+i")});
        return QTest::qWaitFor([&] { return !windowsNamed(QStringLiteral("^tones32\\.wav\\*")).empty(); }, 1000);
      },
      startLimitMs))
      << "Fade In did not change the document";

  const ino_t before = inodeOf(wide);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+s")});
        return QTest::qWaitFor([&] { return inodeOf(wide) != before && inodeOf(wide) != 0; }, 2000) || !alive();
      },
      startLimitMs) && alive())
      << "Ctrl+S did not save the file";
  EXPECT_TRUE(windowsNamed(QStringLiteral("^Save As$")).empty()) << "Save asked about a file it can write";
  ASSERT_TRUE(QTest::qWaitFor([&] { return windowsNamed(QStringLiteral("^tones32\\.wav\\*")).empty(); }, stepLimitMs));
  const std::vector<std::vector<float>> saved = quar::AudioDecoder::decodeToArrays(wide.toStdString()).channels;
  ASSERT_EQ(saved.size(), channels);
  for (size_t c = 0; c < saved.size(); ++c) {
    ASSERT_EQ(saved[c].size(), 2u * 48000) << "channel " << c;
    // The second half, faded from half to full gain: its own tone at 0.3 times 0.5 to 1.
    const double own = toneAmplitude(saved[c], toneOf(c), 48000);
    EXPECT_GT(own, 0.15) << "channel " << c;
    EXPECT_LT(own, 0.3) << "channel " << c << " was not faded";
    for (size_t other = 0; other < saved.size(); ++other) {
      if (other == c) continue;
      EXPECT_LT(toneAmplitude(saved[c], toneOf(other), 48000), 0.01) << "channel " << c << " holds " << other;
    }
  }
  EXPECT_TRUE(alive());
}

// Save As and Export write the name as typed, quotes, dashes and Greek letters and all, in the
// folder typed or else the panel's: `Track "Live" mix` is saved as `Track "Live" mix.wav` beside
// the file, and a path into another folder ending in ".flac" is exported there as FLAC. The
// export panel with the typed path is left in the build folder.
TEST_F(EndToEnd, SaveAsAndExportWriteTheNameAsTyped) {
  const WId window = waitForWindow();
  ASSERT_NE(window, 0u) << "no editor window appeared";
  ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("sub")));
  // Presses `key` in the editor window until a panel titled `title` shows; its window id.
  const auto panelOf = [&](const QString& key, const QString& title) {
    std::vector<ShownWindow> shown;
    (void)QTest::qWaitFor(
        [&] {
          xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window)});
          xdotool({QStringLiteral("key"), key});
          return QTest::qWaitFor([&] { return !(shown = windowsNamed(title)).empty(); }, 1000);
        },
        startLimitMs);
    return shown.empty() ? QString() : shown.front().id;
  };
  // Replaces the panel's name with `name` as typed on the keyboard.
  const auto typeName = [&](const QString& panel, const QString& name) {
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), panel});
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), name});
  };

  const QString saveAs = panelOf(QStringLiteral("ctrl+shift+s"), QStringLiteral("^Save As$"));
  ASSERT_FALSE(saveAs.isEmpty()) << "no save panel appeared";
  typeName(saveAs, QStringLiteral("Track \"Live\" mix"));
  xdotool({QStringLiteral("key"), QStringLiteral("Return")});
  const QString saved = folder.filePath(QStringLiteral("Track \"Live\" mix.wav"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(saved); }, stepLimitMs)) << "nothing was saved under the typed name";
  EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("Live.wav"))));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !windowsNamed(QStringLiteral("^Track \"Live\" mix\\.wav")).empty(); }, stepLimitMs))
      << "the window does not show the saved name";
  EXPECT_EQ(quar::AudioDecoder::decodeToArrays(saved.toStdString()).channels, original);

  const QString exportPanel = panelOf(QStringLiteral("ctrl+shift+e"), QStringLiteral("^Export Audio$"));
  ASSERT_FALSE(exportPanel.isEmpty()) << "no export panel appeared";
  const QString exported = folder.filePath(QStringLiteral("sub/He said \"hi\" \u2014 \u03A9\u03BC\u03AD\u03B3\u03B1.flac"));
  typeName(exportPanel, exported);
  const QImage typed = grab(exportPanel.toULongLong());
  EXPECT_TRUE(QDir().mkpath(QStringLiteral(E2E_OUTPUT_DIR)));
  EXPECT_TRUE(typed.save(QStringLiteral(E2E_OUTPUT_DIR "/export-typed-name.png")));
  xdotool({QStringLiteral("key"), QStringLiteral("Return")});
  EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(exported) && windowsNamed(QStringLiteral("^Export Audio$")).empty(); },
                              stepLimitMs))
      << "nothing was exported under the typed name";
  EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("hi.flac"))));
  EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("sub/hi.flac"))));
  ASSERT_TRUE(QTest::qWaitFor([&] { return inodeOf(exported) != 0 && quar::AudioDecoder::probe(exported.toStdString()).frameCount > 0; },
                              stepLimitMs));
  const quar::AudioFileInfo info = quar::AudioDecoder::probe(exported.toStdString());
  EXPECT_EQ(info.nativeExportFormat, quar::ExportFormat::flac);
  EXPECT_EQ(info.channelCount, 2);
  EXPECT_TRUE(alive());
}

// Starts a private X server (Xvfb picks a free display and reports it) with a screen of
// 1600x1000, or of the size that --screen=WxH gives, with --openbox that window manager on it,
// then the tests, which connect to it too, to take screenshots.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QString size = QStringLiteral("1600x1000");
  for (int i = 1; i < argc; ++i)
    if (const QString argument = QString::fromLocal8Bit(argv[i]); argument.startsWith(QStringLiteral("--screen=")))
      size = argument.mid(9);
  QProcess xvfb;
  xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                       QStringLiteral("0"), size + QStringLiteral("x24"), QStringLiteral("-nolisten"),
                                       QStringLiteral("tcp")});
  if (!xvfb.waitForStarted(startLimitMs)) {
    fprintf(stderr, "Xvfb could not start (tools/install-deps.sh installs it)\n");
    return 1;
  }
  QByteArray number;
  while (!number.endsWith('\n') && xvfb.waitForReadyRead(startLimitMs)) number += xvfb.readAllStandardOutput();
  if (number.trimmed().isEmpty()) {
    fprintf(stderr, "Xvfb reported no display\n");
    return 1;
  }
  display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
  setenv("DISPLAY", display.toLocal8Bit().constData(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  // With --openbox, the window manager on the display: it runs its start-up command once it
  // manages the screen.
  QProcess openbox;
  if (std::find(argv + 1, argv + argc, std::string_view("--openbox")) != argv + argc) {
    const QByteArray ready = "quarnel-e2e: window manager ready";
    openbox.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable"), QStringLiteral("--startup"),
                                              QStringLiteral("echo ") + QString::fromLatin1(ready)});
    QByteArray said;
    while (!said.contains(ready) && openbox.waitForReadyRead(startLimitMs)) said += openbox.readAllStandardOutput();
    if (!said.contains(ready)) {
      fprintf(stderr, "openbox did not start (tools/install-deps.sh installs it)\n");
      return 1;
    }
    windowManager = true;
  }
  int status = 0;
  {
    QGuiApplication app(argc, argv);
    status = RUN_ALL_TESTS();
  }
  if (windowManager) {
    openbox.terminate();
    openbox.waitForFinished(stepLimitMs);
  }
  xvfb.terminate();
  xvfb.waitForFinished(stepLimitMs);
  return status;
}
