/*
 * Benchmarks the editor's document handling end to end: opening a file and timing each phase up to
 * the first waveform draw, timing edits and undos and the loudness analysis after each, checking
 * that undoing every edit gives back the same samples, editing under a tight address-space limit,
 * and opening many generated files into one running editor. Each command builds an
 * EditorApplication with private folders, then turns the Qt event loop with runUntil until a
 * condition on the model, its jobs or its analysis holds. OpenedDocument and DocumentsWatch
 * connect to the model's, job runner's and analysis's signals and stamp the moments on a
 * Stopwatch. Every command returns its timings and memory figures as Json.
 */
#include "DocumentBench.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QPointer>
#include <QTemporaryDir>
#include <QUrl>

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "AppDelegate.h"
#include "Arguments.h"
#include "BenchSupport.h"
#include "OffscreenApplication.h"
#include "base/MemoryLimit.h"
#include "core/BlockStore.h"
#include "document/AudioDocument.h"
#include "document/AudioDocumentController.h"
#include "editor/EditorModel.h"
#include "window/EditorWindowController.h"
#include "inspector/SignalStatsState.h"
#include "platform/ErrorAlert.h"
#include "platform/JobPool.h"
#include "platform/NativePath.h"
#include "platform/Platform.h"
#include "platform/SingleInstance.h"
#include "platform/UndoManager.h"
#include "views/EditorRootView.h"
#include "views/TimelineView.h"

namespace quar::bench {

namespace {

using Property = EditorModel::Property;
using AnalysisProperty = LoudnessAnalysis::Property;

// Settings, recent documents and recordings go to a temporary folder, not the user's.
class PrivateFolders {
public:
  // Throws when the temporary folder can't be made, so no run ever falls back to the user's own
  // folders.
  PrivateFolders() {
    if (!folder_.isValid()) throw std::runtime_error("can’t create a temporary folder");
    // The third argument of setenv is 1, so any value already set in the environment is replaced.
    setenv("XDG_CONFIG_HOME", (folder_.path() + QStringLiteral("/config")).toUtf8().constData(), 1);
    setenv("XDG_DATA_HOME", (folder_.path() + QStringLiteral("/data")).toUtf8().constData(), 1);
    setenv("XDG_RUNTIME_DIR", folder_.path().toUtf8().constData(), 1);
  }

  const QTemporaryDir& folder() const { return folder_; }

private:
  QTemporaryDir folder_;
};

// The editor's application: its memory allocation, private folders, the offscreen platform at
// `devicePixelRatio` device pixels per point, the null audio device.
class EditorApplication {
public:
  // The members are built before this body runs, so the platform is configured only once the
  // offscreen application exists.
  explicit EditorApplication(double devicePixelRatio = 2) : application_(devicePixelRatio) {
    Platform::configureApplication();
    EditorWindowController::installAsDocumentWindow();
  }

  const QTemporaryDir& folder() const { return folders_.folder(); }

private:
  struct Memory {
    // Being the first member, this runs configureMemory before the folders and the application are
    // constructed.
    Memory() { Platform::configureMemory(); }
  } memory_;
  // Members are built in the order they are declared, so the XDG variables are set before the
  // OffscreenApplication is constructed, and it is destroyed before the folder it points to.
  PrivateFolders folders_;
  OffscreenApplication application_;
};

// Reads the whole file once, so that opening it finds it in the page cache.
void readThrough(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  // Reads 1 MiB (1 << 20 bytes) at a time.
  std::vector<char> buffer(1 << 20);
  // Keeps going while a read fills the buffer or a last partial read still returned bytes; it ends
  // on the first read that returns nothing. A file that can't be opened ends the loop at once,
  // without an error.
  while (file.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || file.gcount() > 0) {}
}

// One file opened as the editor opens it, with the moments (seconds since the open began) at
// which each phase ended.
class OpenedDocument {
public:
  // All the stamps come from clock_, which starts with this object, so each moment is measured in
  // seconds from the start of the open.
  OpenedDocument(AudioDocumentController& controller, const std::filesystem::path& path) {
    const QUrl url = QUrl::fromLocalFile(NativePath::fromBytes(std::filesystem::absolute(path).native()));
    auto owned = std::make_unique<AudioDocument>();
    // The controller takes ownership below; document_ is a QPointer, so it becomes null once the
    // document is deleted, and close() and alive() rely on that.
    document_ = owned.get();
    // The Info tab shows the signal statistics, which are measured only while it is shown.
    owned->model().viewSettings().setInspectorTab(InspectorTab::info);
    const QString type = controller.typeForContentsOfUrl(url);
    owned->read(url, type);
    owned->setFileType(type);
    owned->setFileUrl(url);
    // read_ covers finding the type and reading the file, before the controller or any window is
    // involved.
    read_ = clock_.seconds();
    controller.addDocument(std::move(owned));

    EditorModel& model = document_->model();
    // A failed edit ends the benchmark with its error, where the editor would show an alert.
    model.setPresentError([this](std::exception_ptr error) { failure_ = error; });
    // The first time the job runner goes idle, the content has been built. The contentBuilt_ == 0
    // test makes sure only that first moment is stamped.
    QObject::connect(&model.jobs(), &JobRunner::changed, &model, [this, &model] {
      if (!model.jobs().busy() && contentBuilt_ == 0) {
        contentBuilt_ = clock_.seconds();
        // Runs once the load has been installed, before the timeline's low-priority redraw.
        QMetaObject::invokeMethod(&model, [this] { modelLoaded_ = clock_.seconds(); }, Qt::QueuedConnection);
      }
    });
    QObject::connect(&model, &EditorModel::changed, &model, [this, &model](Property property) {
      const double now = clock_.seconds();
      // Saves the timeline's draw count at the moment the content arrives, so waitForFirstDraw
      // counts only draws made after it. It is 0 while no timeline is known yet.
      if (property == Property::content) drawsBeforeContent_ = timeline_ ? timeline_->drawCount() : 0;
      // Each new content version stamps lastContentChange_, which the edit commands use as the
      // moment an edit went in.
      if (property == Property::contentVersion) lastContentChange_ = now;
    });
    const LoudnessAnalysis& analysis = model.analysis();
    QObject::connect(&analysis, &LoudnessAnalysis::changed, &model, [this, &analysis](AnalysisProperty property) {
      // Stamps the moment each analysis ends, which is when isAnalyzing turns false.
      if (property == AnalysisProperty::isAnalyzing && !analysis.isAnalyzing()) lastAnalysis_ = clock_.seconds();
    });
    document_->makeWindowControllers();
    document_->showWindows();
    window_ = clock_.seconds();
    // Takes the timeline and the statistics state from the editor window; if there are several
    // editor windows, the last one wins.
    for (const auto& controller : document_->windowControllers())
      if (auto* editor = dynamic_cast<EditorWindowController*>(controller.get())) {
        timeline_ = editor->rootView()->timeline();
        statistics_ = editor->window()->findChild<SignalStatsState*>();
      }
    if (!timeline_) throw std::runtime_error("the document has no timeline");
    // Without a SignalStatsState in the window, the statistics are neither waited for nor
    // reported.
    if (statistics_)
      QObject::connect(statistics_, &SignalStatsState::changed, statistics_, [this] {
        if (statistics_->stats()) statisticsDone_ = clock_.seconds();
      });
  }

  EditorModel& model() const { return document_->model(); }

  // Waits for the first waveform drawn from the file's audio.
  void waitForFirstDraw() {
    runUntil(
        [&] {
          alive();
          // All three must hold: the load has been handled, the content has frames, and the
          // timeline has drawn since the content arrived. alive() throws instead when the document
          // closed because the file could not be opened.
          return modelLoaded_ > 0 && model().content().frameCount() > 0 && timeline_->drawCount() > drawsBeforeContent_;
        },
        "the first draw");
    firstDraw_ = clock_.seconds();
  }

  // Waits for the file's loudness figures and the signal statistics.
  void waitForAnalyses() {
    runUntil([&] { return fileLoudnessIsCurrent(); }, "the loudness analysis");
    // Records when the last analysis ended, not when this check passed, so event-loop delays are
    // not counted.
    loudness_ = lastAnalysis_;
    if (statistics_) runUntil([&] { return statistics_->stats().has_value(); }, "the signal statistics");
  }

  // Waits until the edit begun at content version `version` is in and no job runs; throws when
  // the edit failed instead.
  void waitForEdit(int64_t version, const std::string& what) {
    runUntil(
        [&] {
          // std::exchange clears failure_ as it reads it, so an error is raised only once and a
          // later edit starts with no failure set.
          if (const std::exception_ptr failure = std::exchange(failure_, nullptr)) {
            try {
              std::rethrow_exception(failure);
            } catch (const std::exception& error) {
              // Only errors derived from std::exception get the edit's name added to their
              // message.
              throw std::runtime_error(what + " failed: " + error.what());
            }
          }
          // Done once no job runs and the content version has moved past the one read before the
          // edit.
          return !model().jobs().busy() && model().contentVersion() != version;
        },
        what);
  }

  bool fileLoudnessIsCurrent() const {
    alive();
    const LoudnessAnalysis& analysis = model().analysis();
    // Current means figures exist, no analysis runs, and the file task isn't waiting to start one.
    return analysis.loudness() && !analysis.isAnalyzing() && !analysis.fileTask().isWaiting();
  }

  // Closes the document and waits until everything it started has ended and it is deleted.
  void close() {
    document_->close();
    // Waits for both job pools to finish, so no job still touches the document while it is
    // deleted.
    JobPool::userInitiated().waitForDone();
    JobPool::utility().waitForDone();
    runUntil(
        [&] {
          // Deletion is deferred through the event queue, so deferred-delete events are delivered
          // until the QPointer turns null.
          QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
          return !document_;
        },
        "the document to go");
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();  // what the document left to run once it was gone
  }

  double now() const { return clock_.seconds(); }
  double lastContentChange() const { return lastContentChange_; }
  double lastAnalysis() const { return lastAnalysis_; }
  double firstDraw() const { return firstDraw_; }

  Json phases() const {
    // Each phase is the time since the end of the one before it. For example, with read 0.10 s and
    // the window up at 0.35 s, window is 0.25. The first-draw phase is measured from modelLoaded_.
    return {{"read", read_},
            {"window", window_ - read_},
            {"content", contentBuilt_ - window_},
            {"modelLoad", modelLoaded_ - contentBuilt_},
            {"firstDraw", firstDraw_ - modelLoaded_}};
  }
  Json moments() const {
    // statisticsSeconds is null when the window has no statistics state; loudnessSeconds is 0
    // until waitForAnalyses has run.
    return {{"firstDrawSeconds", firstDraw_},
            {"loudnessSeconds", loudness_},
            {"statisticsSeconds", statistics_ ? Json(statisticsDone_) : Json()}};
  }

private:
  void alive() const {
    // Throws when the controller has already closed the document or deleted it.
    if (!document_ || document_->isClosed())
      throw std::runtime_error("the document closed: the file could not be opened");
  }

  Stopwatch clock_;
  QPointer<AudioDocument> document_;
  TimelineView* timeline_ = nullptr;
  SignalStatsState* statistics_ = nullptr;
  std::exception_ptr failure_;  // what the last edit failed with
  int drawsBeforeContent_ = 0;
  double read_ = 0, window_ = 0, contentBuilt_ = 0, modelLoaded_ = 0, firstDraw_ = 0, loudness_ = 0,
         statisticsDone_ = 0, lastContentChange_ = 0, lastAnalysis_ = 0;
};

std::filesystem::path existingInput(const Arguments& arguments) {
  // Takes the first positional argument; an unreadable path fails here, before any editor is set
  // up.
  const std::filesystem::path path = arguments.positional(0);
  if (!std::filesystem::exists(path)) throw std::runtime_error("no such file: " + path.string());
  return path;
}

// A document opened as the editor opens it, drawn, with the analyses of its audio done.
struct AnalysedDocument {
  // Members are built in declaration order: the application first, then the controller, then the
  // opened document. They are destroyed in the reverse order, so the application outlives both.
  explicit AnalysedDocument(const std::filesystem::path& path) : opened(controller, path) {
    opened.waitForFirstDraw();
    opened.waitForAnalyses();
  }
  const EditorApplication application;
  AudioDocumentController controller;
  OpenedDocument opened;
};


// A stereo 48 kHz tone.
class ShortTone final : public AudioSource {
public:
  // A negative or zero frame count is not checked here; the frame count is whatever the caller
  // passes.
  explicit ShortTone(int64_t frames) : frames_(frames) {}

  int channelCount() const override { return 2; }
  double sampleRate() const override { return 48000; }
  int64_t frameCount() const override { return frames_; }
  void read(FrameRange range, std::span<float* const> destinations) const override {
    for (size_t c = 0; c < destinations.size(); ++c) {
      // Channel c plays 440 + 110·c Hz; channel 1, for example, plays 550 Hz, a step of
      // 2π·550/48000 ≈ 0.072 radians per frame.
      const double step = 2 * std::numbers::pi * (440 + 110 * static_cast<double>(c)) / sampleRate();
      // The phase comes from the absolute frame number, so ranges read one after another join
      // without a break. The amplitude is 0.25.
      for (int64_t frame = range.lowerBound; frame < range.upperBound; ++frame)
        destinations[c][frame - range.lowerBound] = static_cast<float>(0.25 * std::sin(step * static_cast<double>(frame)));
    }
  }

private:
  int64_t frames_;
};

// The documents of the controller in the order they came: each is shown once its audio is in
// its model and its window has drawn it, settled once its loudness figures are current too.
class DocumentsWatch {
public:
  explicit DocumentsWatch(DocumentController& controller) : controller_(controller) {
    // context_ is the connection's context object, so the connection ends when this watch is
    // destroyed.
    QObject::connect(&controller, &DocumentController::documentsChanged, &context_, [this] { documentsChanged(); });
  }

  size_t count() const { return documents_.size(); }
  // How many documents from the first on are shown (or settled), in order.
  size_t shown() { return advance(shown_, [](const Watched& watched) { return isShown(watched); }); }
  size_t settled() {
    return advance(settled_, [](const Watched& watched) {
      const LoudnessAnalysis& analysis = watched.document->model().analysis();
      return analysis.loudness() && !analysis.isAnalyzing() && !analysis.fileTask().isWaiting();
    });
  }

private:
  struct Watched {
    QPointer<AudioDocument> document;
    const TimelineView* timeline = nullptr;
    // −1 means the content hasn't arrived yet, which keeps isShown false until it does.
    int drawsBeforeContent = -1;  // until the audio is in
  };

  static bool isShown(const Watched& watched) {
    // Shown means the content has arrived, no job runs, and the timeline has drawn since the
    // content arrived.
    return watched.timeline && watched.drawsBeforeContent >= 0 && !watched.document->model().jobs().busy() &&
           watched.timeline->drawCount() > watched.drawsBeforeContent;
  }

  size_t advance(size_t& index, const std::function<bool(const Watched&)>& done) {
    for (; index < documents_.size(); ++index) {
      const Watched& watched = *documents_[index];
      // A document gone or closed ends the whole run, since the counts could never reach their
      // target.
      if (!watched.document || watched.document->isClosed())
        throw std::runtime_error("a document closed: its file could not be opened");
      if (!done(watched)) break;
    }
    return index;
  }

  void documentsChanged() {
    const std::vector<Document*>& documents = controller_.documents();
    // The watch only ever grows; a controller holding fewer documents than were seen means one was
    // closed, and that throws.
    if (documents.size() < documents_.size()) throw std::runtime_error("a document closed");
    for (size_t i = documents_.size(); i < documents.size(); ++i) {
      auto* document = dynamic_cast<AudioDocument*>(documents[i]);
      if (!document) throw std::runtime_error("a document is no audio document");
      // Each entry is held by unique_ptr, so the reference captured below stays valid when the
      // vector grows and moves its elements.
      Watched& watched = *documents_.emplace_back(std::make_unique<Watched>(Watched{document}));
      QObject::connect(&document->model(), &EditorModel::changed, &context_, [&watched](Property property) {
        // Acts only on content changes, and only while the document still exists.
        if (property != Property::content || !watched.document) return;
        for (const auto& controller : watched.document->windowControllers())
          if (auto* editor = dynamic_cast<EditorWindowController*>(controller.get()))
            watched.timeline = editor->rootView()->timeline();
        // The draw count at the moment the content arrives is the mark that a later draw must
        // pass; it is 0 if no editor window has a timeline.
        watched.drawsBeforeContent = watched.timeline ? watched.timeline->drawCount() : 0;
      });
    }
  }

  DocumentController& controller_;
  QObject context_;
  std::vector<std::unique_ptr<Watched>> documents_;
  size_t shown_ = 0, settled_ = 0;
};

// The processor time of this process so far, all threads, user and system, in seconds.
double processorSeconds() {
  rusage usage{};
  // RUSAGE_SELF counts every thread of this process.
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec * 1e-6; };
  // For example, 1 s and 250000 µs of user time plus 0 s of system time gives 1.25.
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One run of open-many: `count` files opened into one running editor, then all closed.
Json openManyOnce(int count, double seconds, bool commandLine) {
  // One point per device pixel here, where the other commands use the default of 2.
  const EditorApplication application(1);
  setenv("QUARNEL_NO_OPEN_PANEL", "1", 1);
  const QString folder = application.folder().path();
  QStringList paths;
  // seconds · 48000 frames per file: the default 0.5 s gives 24000 frames.
  const ShortTone tone(static_cast<int64_t>(seconds * 48000));
  const EncodeSettings settings{ExportFormat::wav, PCMBitDepth::int16, 0, DitherMode::none, std::nullopt};
  for (int i = 0; i < count; ++i) {
    // Numbers are padded to four digits, so i = 6 gives "tone 0007.wav".
    paths << folder + QStringLiteral("/tone %1.wav").arg(i + 1, 4, 10, QLatin1Char('0'));
    writeAudio(tone, paths.back().toStdString(), settings);
  }

  const QString endpoint = folder + QStringLiteral("/quarnel.instance");
  SingleInstance instance(endpoint);
  // This process must be the listening instance; otherwise the later launch in the hand-over case
  // would have no one to hand its files to.
  if (instance.start({}) != SingleInstance::Role::listening)
    throw std::runtime_error("can’t listen on " + endpoint.toStdString());
  AppDelegate delegate;
  delegate.startLaunching();
  // Files handed over by a later launch reach the delegate through openFromLaterLaunch.
  QObject::connect(&instance, &SingleInstance::requested, &delegate, &AppDelegate::openFromLaterLaunch);
  delegate.finishLaunching();
  std::optional<DocumentsWatch> watching(std::in_place, delegate.documentController());
  DocumentsWatch& watch = *watching;
  // Handles what launching posted, so the baseline memory below is measured after startup has
  // settled.
  QCoreApplication::processEvents();

  // The memory, processor time and clock baselines are taken after setup, so only the opening of
  // the files is counted.
  const int64_t before = residentBytes();
  const double processorBefore = processorSeconds();
  const Stopwatch clock;
  double handedOver = 0;
  std::jthread launch;
  if (commandLine) {
    // The command-line case opens the files directly in this process.
    delegate.openFiles(paths);
  } else {
    // The hand-over case plays a second launch on its own thread, which passes the paths to this
    // instance over the endpoint while this thread runs the event loop. The thread aborts the
    // process if it isn't handed over.
    launch = std::jthread([&] {
      SingleInstance later(endpoint);
      if (later.start(paths) != SingleInstance::Role::handedOver) std::abort();
      handedOver = clock.seconds();
    });
  }
  const auto target = static_cast<size_t>(count);
  // Both the count and the shown count must reach the target, since documents arrive over several
  // documentsChanged signals.
  runUntil([&] { return watch.count() == target && watch.shown() == target; }, "every window");
  const double shown = clock.seconds();
  const int64_t residentShown = residentBytes();
  runUntil([&] { return watch.settled() == target; }, "every document’s loudness");
  const double settled = clock.seconds();
  const int64_t residentSettled = residentBytes();
  const double processor = processorSeconds() - processorBefore;
  // Joined before handedOver is read in the result.
  if (launch.joinable()) launch.join();

  // What Quit does before the program ends: every document closed, its windows gone.
  watching.reset();
  const double processorBeforeClosing = processorSeconds();
  const Stopwatch closing;
  bool closed = false;
  // The watch is already destroyed, since its documentsChanged slot throws as soon as the
  // controller holds fewer documents than it has seen. closed turns true only when the callback
  // reports done.
  delegate.documentController().closeAllDocuments([&closed](bool done) { closed = done; });
  runUntil([&] { return closed; }, "every document closed");
  // Delivers the deferred deletions, so closedSeconds includes removing the documents.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const double closedSeconds = closing.seconds();
  const double closingProcessor = processorSeconds() - processorBeforeClosing;
  // The per-file figures divide by count. For example, 50 MB of resident growth over 100 files
  // gives 500 kB per file.
  return {{"files", count},
          {"from", commandLine ? "commandLine" : "handOver"},
          {"handedOverSeconds", commandLine ? Json() : Json(handedOver)},
          {"shownSeconds", shown},
          {"settledSeconds", settled},
          {"closedSeconds", closedSeconds},
          {"closingProcessorSecondsPerFile", closingProcessor / count},
          {"secondsPerFile", shown / count},
          {"processorSecondsPerFile", processor / count},
          {"residentBeforeBytes", before},
          {"residentShownBytes", residentShown},
          {"residentSettledBytes", residentSettled},
          {"residentPerFileBytes", static_cast<double>(residentSettled - before) / count},
          {"peakResidentBytes", peakResidentBytes()}};
}
} // namespace

Json openCommand(const Words& words) {
  const Arguments arguments(words, {});
  arguments.expectPositional(1, "IN");
  const std::filesystem::path path = existingInput(arguments);
  const EditorApplication application;
  // Reads the file once before timing, so the measured open finds it in the page cache and leaves
  // out the disk.
  readThrough(path);
  QCoreApplication::processEvents();

  AudioDocumentController controller;
  // The baseline is taken after the application is set up, so it counts only what opening the
  // document adds.
  const int64_t before = residentBytes();
  OpenedDocument opened(controller, path);
  opened.waitForFirstDraw();
  opened.waitForAnalyses();
  const int64_t peak = peakResidentBytes();
  const Json openedMemory = residentByKind();
  const AudioContent& content = opened.model().content();
  const int64_t frames = content.frameCount();
  const int channels = content.channelCount();
  const double rate = content.sampleRate();
  // Four bytes per sample per channel. For example, 2,880,000 stereo frames (60 s at 48 kHz) give
  // 23,040,000 bytes.
  const int64_t sampleBytes = frames * channels * static_cast<int64_t>(sizeof(float));
  Json json = opened.moments();
  json["phases"] = opened.phases();
  json["peakResidentBytes"] = peak;
  opened.close();
  // Measured after the close and before the decode below, so the kit's own decode isn't in the
  // after-close figures.
  const int64_t after = residentBytes();
  const Json closedMemory = residentByKind();

  // The kit's own decode of the same file, as `quar-bench decode` does it.
  const DecodedFile decoded = decodeFile(path);
  const double decodeSeconds = decoded.seconds;

  json["frames"] = frames;
  json["channels"] = channels;
  json["sampleRate"] = rate;
  json["decodeSeconds"] = decodeSeconds;
  json["decodeStages"] = stagesJson(decoded);
  // How many decodes fit in the time to the first draw: a first draw at 0.6 s with a 0.3 s decode
  // gives 2.
  json["firstDrawToDecode"] = opened.firstDraw() / decodeSeconds;
  json["sampleBytes"] = sampleBytes;
  // Peak memory per byte of float samples: 1.5 means the open peaked at one and a half times the
  // size of the samples.
  json["peakToSampleBytes"] = static_cast<double>(peak) / static_cast<double>(sampleBytes);
  json["residentBeforeOpenBytes"] = before;
  json["residentAfterCloseBytes"] = after;
  json["residentGrowthAfterCloseBytes"] = after - before;
  json["residentAfterOpen"] = openedMemory;
  json["residentAfterClose"] = closedMemory;
  return json;
}

Json editsCommand(const Words& words) {
  const Arguments arguments(words, {});
  arguments.expectPositional(1, "IN");
  const std::filesystem::path path = existingInput(arguments);
  AnalysedDocument analysed(path);
  OpenedDocument& opened = analysed.opened;
  EditorModel& model = opened.model();
  const double rate = model.content().sampleRate();
  // The rate edit always converts to the other of 44.1 and 48 kHz, so it never keeps the file's
  // own rate.
  const double otherRate = rate == 44100 ? 48000 : 44100;

  struct Edit {
    const char* name;
    std::function<void()> run;
  };
  // The edits run in this order, each one on the content left by the one before. Each undo takes
  // back the edit just before it.
  const Edit edits[] = {
      {"gain", [&] { model.applyGain(-1); }},
      {"undo", [&] { model.undo(); }},
      {"redo", [&] { model.redo(); }},
      {"sampleRate", [&] { model.changeSampleRate(otherRate); }},
      {"undo", [&] { model.undo(); }},
      {"timePitch", [&] {
         // Selects the first 10 seconds, 441000 frames at 44.1 kHz, for the time-pitch edit.
         model.setSelection(quar::FrameRange(0, static_cast<int64_t>(10 * rate)), std::nullopt);
         model.timePitch(1.25, 0);
       }},
      {"undo", [&] { model.undo(); }},
  };
  Json results = Json::array();
  double slowest = 0;
  for (const Edit& edit : edits) {
    const double requested = opened.now();
    // The version read before the edit is what waitForEdit compares against.
    const int64_t version = model.contentVersion();
    edit.run();
    opened.waitForEdit(version, std::string("the edit ") + edit.name);
    // The moment of the last content change, which stands for the moment the edit went in.
    const double committed = opened.lastContentChange();
    runUntil([&] { return opened.fileLoudnessIsCurrent(); }, std::string("the loudness after ") + edit.name);
    // Measured from the content change to the end of the analysis after it.
    const double measured = opened.lastAnalysis() - committed;
    slowest = std::max(slowest, measured);
    results.push_back({{"edit", edit.name},
                       {"jobSeconds", committed - requested},
                       {"loudnessSeconds", measured},
                       {"resident", residentByKind()}});
    // Clears the selection, so the time-pitch range doesn't carry over to later edits.
    model.selectNone();
  }
  const int64_t frames = model.content().frameCount();
  opened.close();
  return {{"frames", frames}, {"edits", results}, {"slowestLoudnessSeconds", slowest}};
}

Json undoDepthCommand(const Words& words) {
  const Arguments arguments(words, {"edits"});
  arguments.expectPositional(1, "IN");
  const std::filesystem::path path = existingInput(arguments);
  // The number of edits defaults to 8, and fewer than one is refused.
  const int count = static_cast<int>(arguments.number("edits").value_or(8));
  if (count < 1) throw std::runtime_error("--edits must be at least 1");
  AnalysedDocument analysed(path);
  OpenedDocument& opened = analysed.opened;
  EditorModel& model = opened.model();
  // Holds the content from before any edit, to compare with after every undo. It is an optional so
  // it can be let go before closing.
  std::optional<AudioContent> kept = model.content();
  const AudioContent& original = *kept;
  Json json{{"frames", original.frameCount()}, {"firstDrawSeconds", opened.firstDraw()}, {"afterOpen", residentByKind()}};
  // The block store's mappings after each edit, next to the most it makes (none on the heap).
  const auto store = BlockStore::current();
  // The share of mappings is recorded only when a block store exists.
  if (store) json["storeMappingShare"] = store->mappingShare();
  const auto withMappings = [&](Json step) {
    // Records the store's mapping count at each step when there is a store.
    if (store) step["storeMappings"] = store->mappings();
    return step;
  };

  // Waits for the job and for the loudness figures that follow it, so edits never overlap.
  const auto timedStep = [&](const std::function<void()>& step, const std::string& what) {
    const double requested = opened.now();
    const int64_t version = model.contentVersion();
    step();
    opened.waitForEdit(version, what);
    // Only the job is timed; the wait for the loudness after it is left out, and exists only so
    // the next edit doesn't overlap this one.
    const double seconds = opened.lastContentChange() - requested;
    runUntil([&] { return opened.fileLoudnessIsCurrent(); }, "the loudness after " + what);
    return seconds;
  };
  Json edits = Json::array();
  for (int k = 0; k < count; ++k) {
    // Gains alternate −1 and +1, one per edit.
    const double seconds = timedStep([&] { model.applyGain(k % 2 == 0 ? -1 : 1); }, "a whole-file gain");
    edits.push_back(withMappings({{"jobSeconds", seconds}, {"resident", residentByKind()}}));
  }
  json["edits"] = edits;
  double undoSeconds = 0;
  // One undo per edit, so all count edits are taken back and the content should be the original
  // again.
  for (int k = 0; k < count; ++k) undoSeconds += timedStep([&] { model.undo(); }, "an undo");
  json["undoAllSeconds"] = undoSeconds;
  json["afterUndo"] = withMappings(residentByKind());

  // Bit for bit, chunk by chunk.
  const AudioContent& undone = model.content();
  // When the frame or channel counts differ, the contents are not identical and no samples are
  // read.
  bool identical = undone.frameCount() == original.frameCount() && undone.channelCount() == original.channelCount();
  const auto chunk = AudioBlock::preferredFrameCount;
  // One buffer per channel for each side, each of chunk frames, with the pointer lists built from
  // them.
  std::vector<std::vector<float>> a(static_cast<size_t>(original.channelCount()), std::vector<float>(chunk));
  auto b = a;
  std::vector<float*> pa, pb;
  for (size_t c = 0; c < a.size(); ++c) {
    pa.push_back(a[c].data());
    pb.push_back(b[c].data());
  }
  // Stops at the first chunk that differs. The last chunk is cut at the frame count: for example,
  // 10000 frames in chunks of 4096 end with a chunk of 1808.
  for (int64_t start = 0; identical && start < original.frameCount(); start += chunk) {
    const FrameRange range(start, std::min(start + chunk, original.frameCount()));
    original.read(range, pa);
    undone.read(range, pb);
    for (size_t c = 0; c < a.size() && identical; ++c)
      identical = std::memcmp(a[c].data(), b[c].data(), static_cast<size_t>(range.count()) * sizeof(float)) == 0;
  }
  json["undoneIsIdentical"] = identical;
  // Let go before the close, so the afterClose figures don't include what the copy holds.
  kept.reset();
  opened.close();
  json["afterClose"] = residentByKind();
  if (store) store->settleForTesting();  // the store gives disk space back on its own thread
  // 0 when there is no block store.
  json["storeBytesAfterClose"] = store ? store->bytesHeld() : 0;
  return json;
}

namespace {

// While it lives, this process may hold no more than `bytes` of address space (the soft
// RLIMIT_AS): beyond it mappings, and so allocations, fail.
class AddressSpaceLimit {
public:
  explicit AddressSpaceLimit(int64_t bytes) {
    // Reads the current limits first, so the destructor can put them back.
    if (getrlimit(RLIMIT_AS, &previous_) != 0) throw std::runtime_error("can’t read the address-space limit");
    // Only the soft limit changes; the hard limit stays as it was, so the destructor can raise the
    // soft limit again.
    const rlimit limited{static_cast<rlim_t>(bytes), previous_.rlim_max};
    if (setrlimit(RLIMIT_AS, &limited) != 0) throw std::runtime_error("can’t set the address-space limit");
  }
  ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &previous_); }
  AddressSpaceLimit(const AddressSpaceLimit&) = delete;
  AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

private:
  rlimit previous_{};
};

} // namespace

Json editsUnderLimitCommand(const Words& words) {
  const Arguments arguments(words, {"edits", "step"});
  arguments.expectPositional(1, "IN");
  const std::filesystem::path path = existingInput(arguments);
  // Defaults to 8 edits and 16 MiB steps.
  const int count = static_cast<int>(arguments.number("edits").value_or(8));
  const double stepMiB = arguments.number("step").value_or(16);
  if (count < 1) throw std::runtime_error("--edits must be at least 1");
  // Written as !(x > 0), so NaN is refused as well as zero and negative values.
  if (!(stepMiB > 0)) throw std::runtime_error("--step must be above 0");
  // The editor's model of the file and its jobs and analyses, without a window: what it draws
  // is not measured here.
  const EditorApplication application;
  // The pools, made as the editor makes them when it opens a file.
  JobPool::userInitiated();
  JobPool::utility();
  // The model is built from a direct decode, with no document, controller or window.
  DecodedFile decoded = decodeFile(path);
  UndoManager undo;
  // undo is declared before model, so the model is destroyed first while the UndoManager it points
  // to still exists.
  EditorModel model(std::move(decoded.content), decoded.info);
  model.setUndoManager(&undo);
  std::exception_ptr failure;
  model.setPresentError([&](std::exception_ptr error) { failure = error; });
  const auto edited = [&](int64_t version) {
    // Done when the edit failed, or when no job runs and the content version has moved.
    return failure || (!model.jobs().busy() && model.contentVersion() != version);
  };
  const auto analysed = [&] { return !model.analysis().isAnalyzing() && !model.analysis().fileTask().isWaiting(); };
  // The analysis of the opened file ends before the first edit, so none of its memory is counted
  // in the first edit's headroom.
  runUntil(analysed, "the loudness analysis");

  // Edit k (from 0) may map k + 1 steps beyond what the process holds as it begins, until the
  // loudness analysis after it has ended. An edit that went in is undone after it. A failure of
  // the GUI thread's own (no memory for the next event) ends the run.
  Json edits = Json::array();
  int committed = 0;
  for (int k = 0; k < count; ++k) {
    // The headroom grows with each edit: with a 16 MiB step, edit 0 gets 16,777,216 bytes and edit
    // 2 gets 48 MiB.
    const auto headroom = static_cast<int64_t>((k + 1) * stepMiB * 1024 * 1024);
    const int64_t version = model.contentVersion();
    failure = nullptr;
    Json edit{{"headroomBytes", headroom}};
    try {
      // The limit lives only inside this try, so it is lifted once the analysis has ended and
      // before the undo runs.
      const AddressSpaceLimit limit(addressSpaceBytes() + headroom);
      model.applyGain(-1);
      runUntil([&] { return edited(version); }, "a whole-file gain");
      runUntil(analysed, "the loudness after a whole-file gain");
    } catch (const std::bad_alloc&) {
      edit["guiThread"] = "no memory";
      edits.push_back(std::move(edit));
      break;
    }
    edit["loudness"] = model.analysis().loudness() ? "measured" : "unavailable";
    // A failed edit records its alert text, as ErrorAlert describes it; an edit that went in
    // records null.
    edit["alert"] = failure ? Json(ErrorAlert::description(failure).toStdString()) : Json();
    edits.push_back(std::move(edit));
    // An edit that failed left nothing to undo, so the loop moves on to the next, larger headroom.
    if (failure) continue;
    ++committed;
    const int64_t gained = model.contentVersion();
    model.undo();
    runUntil([&] { return edited(gained); }, "the undo of a whole-file gain");
    runUntil(analysed, "the loudness after an undo");
  }
  const int64_t frames = model.content().frameCount();
  // Stops the model's work and waits for the pools before the model and the application are
  // destroyed.
  model.cancelBackgroundWork();
  JobPool::userInitiated().waitForDone();
  JobPool::utility().waitForDone();
  return {{"frames", frames}, {"edits", edits}, {"committed", committed}};
}

Json wholeEditsCommand(const Words& words) {
  const Arguments arguments(words, {"edits"});
  arguments.expectPositional(1, "IN");
  const std::filesystem::path path = existingInput(arguments);
  const int count = static_cast<int>(arguments.number("edits").value_or(5));
  // Zero edits is allowed and reports only the figures after the first draw.
  if (count < 0) throw std::runtime_error("--edits must be at least 0");
  const EditorApplication application;
  AudioDocumentController controller;
  OpenedDocument opened(controller, path);
  // Only the first draw is waited for, so the first edit may start while the file's analysis still
  // runs.
  opened.waitForFirstDraw();
  EditorModel& model = opened.model();
  const MemoryBudget budget = MemoryBudget::configured();
  Json json{{"frames", model.content().frameCount()},
            {"firstDrawSeconds", opened.firstDraw()},
            {"memoryBudget", {{"bytes", budget.bytes}, {"basis", budget.basis}}},
            {"addressSpaceAfterDrawBytes", addressSpaceBytes()}};
  std::exception_ptr failure;
  model.setPresentError([&](std::exception_ptr error) { failure = error; });
  const auto analysed = [&] { return !model.analysis().isAnalyzing() && !model.analysis().fileTask().isWaiting(); };
  Json edits = Json::array();
  int committed = 0;
  for (int k = 0; k < count; ++k) {
    const int64_t version = model.contentVersion();
    failure = nullptr;
    const double requested = opened.now();
    model.applyGain(k % 2 == 0 ? -1 : 1);
    // Ends when the edit fails or when it has gone in with no job running; jobSeconds covers
    // either case.
    runUntil([&] { return failure || (!model.jobs().busy() && model.contentVersion() != version); }, "a whole-file gain");
    const double seconds = opened.now() - requested;
    runUntil(analysed, "the loudness after a whole-file gain");
    // Counts only the edits that reported no failure.
    committed += failure ? 0 : 1;
    edits.push_back({{"jobSeconds", seconds},
                     {"alert", failure ? Json(ErrorAlert::description(failure).toStdString()) : Json()},
                     {"addressSpaceBytes", addressSpaceBytes()}});
  }
  json["edits"] = edits;
  json["committed"] = committed;
  const auto store = BlockStore::current();
  // Read before the close; 0 when there is no block store.
  json["storeBytesOnDisk"] = store ? store->bytesHeld() : 0;
  opened.close();
  return json;
}

Json openManyCommand(const Words& words) {
  const Arguments arguments(words, {"files", "seconds", "from"});
  // Takes no positional arguments.
  arguments.expectPositional(0, "");
  const double seconds = arguments.number("seconds").value_or(0.5);
  if (!(seconds > 0)) throw std::runtime_error("--seconds must be above 0");
  // Defaults to hand-over, which goes through SingleInstance; command-line opens the files
  // directly.
  const std::string from = arguments.text("from").value_or("hand-over");
  if (from != "hand-over" && from != "command-line") throw UsageError("--from takes hand-over or command-line");
  if (const std::optional<double> files = arguments.number("files")) {
    if (*files < 1) throw std::runtime_error("--files must be at least 1");
    // With --files given, a single run happens in this process and its Json is the result.
    return openManyOnce(static_cast<int>(*files), seconds, from == "command-line");
  }
  // Each count in a process of its own, so that none inherits another's memory, whose heap is
  // the editor's own.
  Json runs = Json::array();
  for (const int count : {10, 100, 1000}) {
    // Runs this same program as a child for each count and parses the Json it prints.
    // std::to_string passes the seconds with six decimals, so 0.5 becomes "0.500000".
    const ChildRun run = runChild("/proc/self/exe",
                                  {"open-many", "--files", std::to_string(count), "--seconds", std::to_string(seconds),
                                   "--from", from},
                                  true, false);
    // Any child that doesn't exit with status 0 ends the whole command.
    if (run.status != 0) throw std::runtime_error("open-many --files " + std::to_string(count) + " failed");
    runs.push_back(Json::parse(run.output));
  }
  // The 1000-file run over the 100-file run: 0.012 s over 0.010 s per file gives 1.2, while 1
  // means the per-file cost stayed flat.
  const auto ratio = [&](const char* key) { return runs[2][key].get<double>() / runs[1][key].get<double>(); };
  return {{"runs", runs},
          {"secondsPerFile1000To100", ratio("secondsPerFile")},
          {"processorSecondsPerFile1000To100", ratio("processorSecondsPerFile")},
          {"residentPerFile1000To100", ratio("residentPerFileBytes")}};
}

} // namespace quar::bench
