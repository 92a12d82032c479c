/*
 * Drives recording from the GUI thread. arm asks for microphone access, refreshes and picks an
 * input device, and rearm opens it through the InputEngine with a new TakeBuffer. After that a
 * precise timer calls poll every 33 ms for meters, overruns, elapsed frames and live snapshots.
 * start begins capture into the buffer and a new safety file and tells the model. stop and disarm
 * both go through finishTake, which drains the engine, ends capture and hands the take to the
 * model. The safety file is removed only when the model answers committed or empty. Each state
 * change is published through assignObserved with its Property.
 */
#include "recording/Recorder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

#include "base/Decibels.h"
#include "platform/ErrorAlert.h"
#include "platform/Observable.h"
#include "platform/Platform.h"

namespace {

const QString noAccessMessage = QStringLiteral(
    "Quarnel doesn\u2019t have microphone access. Allow it in System Settings \u25B8 Privacy & Security \u25B8 "
    "Microphone.");

QString openFailure(const std::exception_ptr& error) {
  return QStringLiteral("Couldn\u2019t open the input: ") + ErrorAlert::description(error);
}

} // namespace

Recorder::Recorder(AudioBackend& backend, QObject* parent)
    : QObject(parent), backend_(backend), engine_(backend), timer_(new QTimer(this)) {
  timer_->setTimerType(Qt::PreciseTimer);
  timer_->setInterval(pollIntervalMs);
  connect(timer_, &QTimer::timeout, this, &Recorder::poll);
}

// The input stops with the engine; a take still running stays in its safety file.
Recorder::~Recorder() = default;

void Recorder::setModel(TakeReceiver* model) {
  model_ = model;
  // The QPointer to the model's QObject side goes null when the model is destroyed, and model()
  // then returns null. A non-null model must therefore be a QObject, as the assert checks.
  modelObject_ = dynamic_cast<QObject*>(model);
  Q_ASSERT(!model || modelObject_);
}

void Recorder::setIsArmed(bool armed) { assignObserved(this, isArmed_, armed, Property::isArmed); }

void Recorder::setIsRecording(bool recording) {
  assignObserved(this, isRecording_, recording, Property::isRecording);
}

void Recorder::setDevices(std::vector<InputDevice> devices) {
  assignObserved(this, devices_, std::move(devices), Property::devices);
}

void Recorder::setDeviceID(std::optional<int> id) {
  // The input is reopened only when the id actually changed while armed and idle. A change during
  // a take is kept and used by the next rearm.
  if (assignObserved(this, deviceID_, id, Property::deviceID) && isArmed_ && !isRecording_) rearm();
}

void Recorder::setInputChoice(std::optional<InputChoice> choice) {
  if (assignObserved(this, inputChoice_, std::move(choice), Property::inputChoice) && isArmed_ && !isRecording_)
    rearm();
}

std::vector<InputChoice> Recorder::inputChoices() const {
  int channels = 0;
  for (const InputDevice& device : devices())
    if (device.id == deviceID()) channels = device.channelCount;
  return InputChoice::choices(channels);
}

void Recorder::setMode(RecordMode mode) { assignObserved(this, mode_, mode, Property::mode); }

void Recorder::setMonitoring(bool on) {
  assignObserved(this, monitoring_, on, Property::monitoring);
  // The setting is applied even if it did not change; applyMonitoring does nothing while no input
  // is open.
  applyMonitoring();
}

void Recorder::setPeaksDB(std::vector<double> peaks) {
  assignObserved(this, peaksDB_, std::move(peaks), Property::peaksDB);
}

void Recorder::setClipped(std::vector<bool> clipped) {
  assignObserved(this, clipped_, std::move(clipped), Property::clipped);
}

void Recorder::setElapsedFrames(int64_t frames) {
  assignObserved(this, elapsedFrames_, frames, Property::elapsedFrames);
}

void Recorder::setDeviceSampleRate(double rate) {
  assignObserved(this, deviceSampleRate_, rate, Property::deviceSampleRate);
}

void Recorder::setErrorMessage(std::optional<QString> message) {
  assignObserved(this, errorMessage_, std::move(message), Property::errorMessage);
}

void Recorder::toggle() {
  Platform::assertGuiThread();
  if (!isArmed_)
    arm();
  else if (isRecording_)
    stop();
  else
    start();
}

void Recorder::ensurePermission(MicrophoneAccess::Answer answer) {
  // An authorized, denied or restricted status answers at once. notDetermined passes the answer to
  // request, which may call it later.
  switch (access_.status()) {
  case MicrophoneAccess::Status::authorized: answer(true); return;
  case MicrophoneAccess::Status::notDetermined: access_.request(std::move(answer)); return;
  case MicrophoneAccess::Status::denied:
  case MicrophoneAccess::Status::restricted: answer(false); return;
  }
}

void Recorder::arm() {
  Platform::assertGuiThread();
  setErrorMessage(std::nullopt);
  ensurePermission([guard = QPointer<Recorder>(this)](bool granted) {
    // The guard drops an answer that arrives after this Recorder was destroyed.
    if (guard) guard->armGranted(granted);
  });
}

void Recorder::armGranted(bool granted) {
  if (!granted) {
    setErrorMessage(noAccessMessage);
    // The bar is armed even without access, so the message can be shown on it.
    setIsArmed(true);
    return;
  }
  // Device ids may change when the list is read afresh; the unique identifier does not.
  QString chosenUID;
  // The uid of the current choice is captured before the list is replaced, since ids can shift
  // across a refresh.
  for (const InputDevice& device : devices_)
    if (device.id == deviceID_) chosenUID = device.uid;
  if (!engine_.isRunning()) backend_.refreshDevices();
  setDevices(AudioDevices::inputDevices(backend_));
  const auto listed = [&](auto matches) -> std::optional<int> {
    for (const InputDevice& device : devices_)
      if (matches(device)) return device.id;
    return std::nullopt;
  };
  std::optional<int> choice;
  // The order is same uid, then same id, then the system default, then the first listed. For
  // example, a device chosen as id 3 that comes back as id 5 with the same uid is chosen as 5.
  if (!chosenUID.isEmpty()) choice = listed([&](const InputDevice& d) { return d.uid == chosenUID; });
  if (!choice && deviceID_) choice = listed([&](const InputDevice& d) { return d.id == *deviceID_; });
  // The system's default input is taken even when the list lacks it (opening it then says why
  // it cannot record).
  if (!choice) choice = backend_.defaultInputDevice();
  if (!choice && !devices_.empty()) choice = devices_.front().id;
  setDeviceID(choice);
  // With no devices, the bar is armed with a message and no input is opened.
  if (devices_.empty()) {
    setErrorMessage(QStringLiteral("No audio input devices found."));
    setIsArmed(true);
    return;
  }
  setIsArmed(true);
  rearm();
}

void Recorder::rearm() {
  // Without a model or during a take this does nothing, so it is harmless to call from setters.
  if (!model() || isRecording_) return;
  engine_.stop();
  InputEngine::Format format;
  try {
    format = engine_.prepare(deviceID_);
  } catch (...) {
    // On failure the error is shown and the bar stays armed with the engine stopped.
    setErrorMessage(openFailure(std::current_exception()));
    return;
  }
  const std::vector<InputChoice> choices = inputChoices();
  std::optional<InputChoice> choice = inputChoice_;
  // A kept choice must still be offered by the device. Otherwise it picks one with the document's
  // channel count capped at 2, so a 6-channel document gets a stereo choice. If no choice has that
  // count it takes the first one, and if there are none, no choice.
  if (!choice || std::find(choices.begin(), choices.end(), *choice) == choices.end()) {
    const int documentChannels = model()->content().channelCount();
    const size_t wanted = static_cast<size_t>(documentChannels < 2 ? documentChannels : 2);
    const auto match = std::find_if(choices.begin(), choices.end(),
                                    [&](const InputChoice& c) { return c.channels.size() == wanted; });
    choice = match != choices.end() ? std::optional(*match)
                                    : choices.empty() ? std::nullopt : std::optional(choices.front());
  }
  // Assigned directly, not through setInputChoice, so this does not start another rearm.
  assignObserved(this, inputChoice_, std::move(choice), Property::inputChoice);
  // With no choice the buffer gets no inputs and records nothing, but it still has at least one
  // output channel.
  std::vector<int> inputs = inputChoice_ ? inputChoice_->channels : std::vector<int>{};
  const int outputs = takeChannels(inputs.size());
  buffer_ = std::make_shared<TakeBuffer>(std::move(inputs), outputs, format.sampleRate);
  setDeviceSampleRate(format.sampleRate);
  try {
    engine_.start(buffer_);
  } catch (...) {
    setErrorMessage(openFailure(std::current_exception()));
    return;
  }
  // The new session's drop count is compared from zero.
  reportedDrops_ = 0;
  applyMonitoring();
  // The timer runs only once an input is actually open.
  timer_->start();
}

void Recorder::applyMonitoring() {
  // With no open input the setting is only stored; the next rearm applies it.
  if (!engine_.isRunning()) return;
  try {
    engine_.setMonitoring(monitoring_);
  } catch (...) {
    setErrorMessage(QStringLiteral("Couldn\u2019t open the output for monitoring: ") +
                    ErrorAlert::description(std::current_exception()));
  }
}

void Recorder::poll() {
  if (!buffer_) return;
  const TakeBuffer::Meters meters = buffer_->takeMeters();
  std::vector<double> peaks = peaksDB_;
  // When the channel count changed, the shown peaks restart at -120 dB.
  if (peaks.size() != meters.peaks.size()) peaks.assign(meters.peaks.size(), -120);
  for (size_t c = 0; c < peaks.size(); ++c)
    peaks[c] = std::max(peaks[c] - peakFallDB, quar::Decibels::fromLinear(meters.peaks[c]));
  setPeaksDB(std::move(peaks));
  setClipped(meters.clipped);
  // Only growth is reported, and the message shows the total lost since the input was opened.
  if (const int64_t dropped = engine_.droppedFrames(); dropped > reportedDrops_) {
    reportedDrops_ = dropped;
    setErrorMessage(QStringLiteral("The input overran: %1 frames of audio were lost.")
                        .arg(QLocale().toString(static_cast<qlonglong>(dropped))));
  }
  if (!isRecording_) return;
  reportSafetyFailure();
  setElapsedFrames(buffer_->captured());
  // tick_ counts recording polls only, so the snapshot goes to the model about every 100 ms.
  if (++tick_ % 3 != 0) return;
  if (std::optional<quar::AudioContent> take = buffer_->liveSnapshot(); take && model()) model()->updateLiveTake(*take);
}

int Recorder::takeChannels(size_t inputs) const {
  // Needs a non-null model; rearm and start check for one before calling.
  if (model()->content().frameCount() > 0) return model()->content().channelCount();
  return std::max(static_cast<int>(inputs), 1);
}

void Recorder::start() {
  Platform::assertGuiThread();
  if (!buffer_ || !model() || isRecording_) return;
  if (model()->runsJob()) {
    Platform::beep();
    return;
  }
  // The document's channel count may have changed since the input was opened, for example an empty
  // document that gained content. The input is reopened, and if the counts still differ the start
  // is refused.
  if (buffer_->outputChannels() != takeChannels(buffer_->inputChannels().size())) {
    rearm();
    if (!buffer_ || buffer_->outputChannels() != takeChannels(buffer_->inputChannels().size())) {
      Platform::beep();
      return;
    }
  }
  model()->stop(false);
  // The safety path and capture are set up before the model is told, so the first ingested frames
  // already go to both.
  safetyPath_ = newSafetyPath();
  buffer_->resetClips();
  buffer_->beginCapture(std::filesystem::path(safetyPath_->toStdString()));
  model()->beginRecording(mode_, buffer_->sampleRate(), buffer_->outputChannels());
  setIsRecording(true);
  setElapsedFrames(0);
  safetyFailureReported_ = false;
  // Called now, so a safety file that cannot be created is reported before the first poll.
  reportSafetyFailure();
}

void Recorder::reportSafetyFailure() {
  if (safetyFailureReported_ || !safetyPath_) return;
  const std::optional<std::string> failure = buffer_->safetyFailure();
  if (!failure) return;
  safetyFailureReported_ = true;
  const QString folder = QDir::toNativeSeparators(QFileInfo(*safetyPath_).absolutePath());
  QString message = QStringLiteral("The safety copy of this take can\u2019t be written to \u201C%1\u201D").arg(folder);
  // An empty failure text adds no detail after the folder.
  if (!failure->empty()) message += QStringLiteral(": ") + QString::fromStdString(*failure);
  setErrorMessage(message + QStringLiteral(". Recording goes on in memory; stop the take to keep it."));
}

void Recorder::stop() {
  Platform::assertGuiThread();
  finishTake(false);
}

void Recorder::finishTake(bool closing) {
  if (!buffer_ || !isRecording_) return;
  // Cleared first so that poll stops its recording work.
  setIsRecording(false);
  // Draining before endCapture makes every frame captured up to now part of the take.
  engine_.drain();
  std::optional<quar::AudioContent> take;
  std::exception_ptr lost;  // what the take in memory found instead of room
  try {
    // endCapture rethrows a failure to append in memory recorded during ingest.
    take = buffer_->endCapture();
  } catch (...) {
    lost = std::current_exception();
  }
  // The safety failure outlives endCapture, so it can still be read here.
  const bool partial = buffer_->safetyFailure().has_value();
  const std::optional<QString> path = std::exchange(safetyPath_, std::nullopt);
  if (!model()) return;  // the take stays in its safety file
  model()->finishRecording(std::move(take), [guard = QPointer<Recorder>(this), path, partial, closing, lost](
                                               TakeReceiver::TakeResult result, std::exception_ptr error) {
    // The callback may run after the Recorder is gone. Removing the file needs no Recorder, but
    // the message does. A memory failure takes precedence over the model's error, and the bar is
    // used only if the take was not ended by closing and the Recorder is still armed.
    if (!lost && (result == TakeReceiver::TakeResult::committed || result == TakeReceiver::TakeResult::empty)) {
      if (path) QFile::remove(*path);
    } else if (guard) {
      guard->takeKept(path, partial, lost ? lost : error, !closing && guard->isArmed_);
    }
  });
}

void Recorder::takeKept(const std::optional<QString>& path, bool partial, std::exception_ptr error, bool onBar) {
  QString message = error ? QStringLiteral("Couldn\u2019t add the take to the document: ") +
                                ErrorAlert::description(error) + QStringLiteral(" ")
                          : QStringLiteral("The take wasn\u2019t added to the document. ");
  // The file may not exist if it could not be created.
  if (path && QFileInfo::exists(*path) && partial)
    message += QStringLiteral("Only its start, up to where the safety copy failed, is kept in \u201C%1\u201D.")
                   .arg(QDir::toNativeSeparators(*path));
  else if (path && QFileInfo::exists(*path))
    message += QStringLiteral("It is kept in \u201C%1\u201D.").arg(QDir::toNativeSeparators(*path));
  else
    message += QStringLiteral("No safety file could be written.");
  // The message goes on the bar when asked for or when there is no model; otherwise the document
  // presents it.
  if (onBar || !model())
    setErrorMessage(message);
  else
    model()->presentError(std::make_exception_ptr(std::runtime_error(message.toStdString())));
}

void Recorder::disarm() {
  Platform::assertGuiThread();
  // The take is finished first because finishTake's drain needs the running session that
  // engine_.stop ends.
  finishTake(true);
  engine_.stop();
  timer_->stop();
  buffer_.reset();
  setIsArmed(false);
  setPeaksDB({});
  setClipped({});
}

void Recorder::resetClipIndicators() {
  if (buffer_) buffer_->resetClips();
  // The flags keep their count but are all cleared.
  setClipped(std::vector<bool>(clipped_.size(), false));
}

QString Recorder::recordingsFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Quarnel/Recordings");
}

QString Recorder::safetyFileName(const QDateTime& time) {
  // A take at 07:56:09 UTC gets "07.56.09" in the name.
  return QStringLiteral("Take ") + time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH.mm.ss")) +
         QStringLiteral(".caf");
}

QString Recorder::newSafetyPath() {
  const QString folder = recordingsFolder();
  const QString name = safetyFileName(QDateTime::currentDateTimeUtc());
  QString path = folder + QLatin1Char('/') + name;
  // Never over an earlier take's file (two takes in one second, or one kept from before).
  for (int n = 2; QFileInfo::exists(path); ++n)
    path = folder + QLatin1Char('/') + name.chopped(4) + QStringLiteral(" %1.caf").arg(n);
  return path;
}
