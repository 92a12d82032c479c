/*
 * Implements the export panel's settings model. Incoming settings first pass through writable,
 * which swaps a format this machine cannot write for the stored settings of the first one it can.
 * They then pass through withOfferedRate, which drops a sample rate the form has no item for. A
 * format change, whether from setFormat or from an extension typed in the panel, goes through
 * takeFormat: it loads that format's stored settings, lays the source bit depth and the current
 * sample rate over them, and hands the result to setSettings, the one place settingsChanged is
 * emitted. The panel then follows: its allowed type always, and for setFormat the name's extension
 * too.
 */
#include "sheets/ExportOptionsModel.h"

#include <algorithm>
#include <cmath>

#include "io/AudioEncoder.h"
#include "io/FormatCatalog.h"
#include "platform/SavePanel.h"
#include "support/FixedText.h"
#include "support/Preferences.h"

using quar::EncodeSettings;
using quar::ExportFormat;

namespace {

// Exact floating-point equality, with no tolerance: 44100.0 matches only 44100.0.
bool contains(const std::vector<double>& rates, double rate) { return std::ranges::find(rates, rate) != rates.end(); }

// A function-local static, so the override exists on first use from any static member. It stays
// empty until setAvailability installs one, and while empty the encoder's own check is used.
std::function<bool(ExportFormat)>& availability() {
  static std::function<bool(ExportFormat)> available;
  return available;
}

// A rate the form has no item for is not kept: the export writes the source's rate instead.
EncodeSettings withOfferedRate(EncodeSettings settings) {
  // Example: a stored 8000 Hz, which is not among standardSampleRates, becomes nullopt. The notes
  // then treat nullopt as keeping the source's rate.
  if (settings.sampleRate && !contains(ExportOptionsModel::sampleRateChoices(settings.format), *settings.sampleRate))
    settings.sampleRate = std::nullopt;
  return settings;
}

// Settings of a format that cannot be written here become the stored ones of the first that can.
EncodeSettings writable(EncodeSettings settings) {
  if (ExportOptionsModel::isAvailable(settings.format)) return settings;
  const std::vector<ExportFormat> formats = ExportOptionsModel::availableFormats();
  // With no writable format at all, the settings come back unchanged rather than replaced.
  if (formats.empty()) return settings;
  EncodeSettings stored = Preferences::encodeSettings(formats.front());
  // The caller's sample rate is carried over. The constructor then runs withOfferedRate, which
  // drops that rate if the new format does not offer it.
  stored.sampleRate = settings.sampleRate;
  return stored.normalized();
}

EncodeSettings withDepth(EncodeSettings settings, std::optional<quar::PCMBitDepth> depth) {
  const std::vector<quar::PCMBitDepth> depths = quar::supportedBitDepths(settings.format);
  // A depth the format cannot write, or no depth at all, leaves the settings' own bit depth in
  // place.
  if (depth && std::ranges::find(depths, *depth) != depths.end()) settings.bitDepth = *depth;
  return settings;
}

} // namespace

// Order matters: writable runs first, so that withOfferedRate checks the rate against the format
// that will actually be used. sourceBitDepth_ starts empty.
ExportOptionsModel::ExportOptionsModel(EncodeSettings settings, double sourceRate, int sourceChannels, SavePanel* panel,
                                       QObject* parent)
    : QObject(parent), settings_(withOfferedRate(writable(settings))), sourceRate_(sourceRate), sourceChannels_(sourceChannels),
      panel_(panel) {}

void ExportOptionsModel::setSettings(const EncodeSettings& settings) {
  // Every settings change in this class reaches settings_ here, and equal values emit nothing.
  if (settings == settings_) return;
  settings_ = settings;
  Q_EMIT settingsChanged();
}

void ExportOptionsModel::setFormat(ExportFormat format) {
  if (format == settings_.format) return;
  // The settings are set first, so that syncPanel reads the new format().
  takeFormat(format);
  syncPanel();
}

void ExportOptionsModel::takeFormat(ExportFormat format) {
  // normalized() runs after the source depth and the current rate are laid on. withOfferedRate
  // then drops the rate if the new format does not offer it.
  EncodeSettings stored = withDepth(Preferences::encodeSettings(format), sourceBitDepth_);
  stored.sampleRate = settings_.sampleRate;
  setSettings(withOfferedRate(stored.normalized()));
}

void ExportOptionsModel::setSourceBitDepth(std::optional<quar::PCMBitDepth> depth) {
  // The depth is kept even when the current format cannot take it, so that a later takeFormat
  // applies it to a format that can.
  sourceBitDepth_ = depth;
  setSettings(withDepth(settings_, depth));
}

bool ExportOptionsModel::selectFormatForExtension(const QString& extension) {
  std::vector<ExportFormat> formats = quar::FormatCatalog::exportFormatsWritingFileExtension(extension.toStdString());
  // The catalog's single claimant is consulted only when no format writes files with this
  // extension.
  if (formats.empty())
    if (const auto claimer = quar::FormatCatalog::exportFormatForFileExtension(extension.toStdString())) formats.push_back(*claimer);
  // If the current format already takes the extension, typing it never switches formats.
  if (std::ranges::find(formats, settings_.format) != formats.end()) return false;
  for (const ExportFormat format : formats) {
    // Unavailable formats are skipped, and the first available one in catalog order wins.
    if (!isAvailable(format)) continue;
    takeFormat(format);
    // Only the type is synced, not the name, because the typed name already carries the extension.
    syncPanelType();
    return true;
  }
  return false;
}

void ExportOptionsModel::syncPanel() {
  if (!panel_) return;
  syncPanelType();
  const QString name = panel_->nameFieldText();
  // The name field is rewritten only when fileName changes it.
  if (const QString renamed = fileName(name, format()); renamed != name) panel_->setNameFieldText(renamed);
}

QString ExportOptionsModel::fileName(const QString& name, ExportFormat format) {
  if (name.isEmpty()) return name;
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // An extension counts only when the last dot comes after the last slash. For "takes.v2/mix" the
  // dot lies in a folder name, so there is no extension. With neither a dot nor a slash, -1 > -1
  // is false.
  const QString extension = dot > name.lastIndexOf(QLatin1Char('/')) ? name.mid(dot + 1).toLower() : QString();
  const std::string listed = extension.toStdString();
  const auto written = quar::FormatCatalog::writtenFileExtensions(format);
  if (!extension.isEmpty() && std::ranges::find(written, listed) != written.end()) return name;
  // Example, for a format written as E: "song.mp3" becomes "song.E" when mp3 is a known audio
  // extension, while "mix.v2" becomes "mix.v2.E".
  const QString stem = !extension.isEmpty() && quar::FormatCatalog::isAudioFileExtension(listed) ? name.left(dot) : name;
  return stem + QLatin1Char('.') + QString::fromUtf8(quar::fileExtension(format));
}

void ExportOptionsModel::syncPanelType() {
  if (!panel_) return;
  QStringList allowed;
  for (std::string_view extension : quar::FormatCatalog::writtenFileExtensions(format()))
    allowed << QString::fromUtf8(extension);
  // Named after the format, not the type: "AAC (*.m4a …)" and "Apple Lossless (ALAC) (*.m4a …)".
  panel_->setAllowedType(QString::fromUtf8(quar::displayName(format())), allowed);
}

std::vector<double> ExportOptionsModel::sampleRateChoices(ExportFormat format) {
  const auto supported = quar::supportedSampleRates(format);
  std::vector<double> choices;
  for (const double rate : standardSampleRates)
    if (!supported || contains(*supported, rate)) choices.push_back(rate);
  return choices;
}

QStringList ExportOptionsModel::notes(const EncodeSettings& settings, double sourceRate, int sourceChannels) {
  QStringList notes;
  const QString name = QString::fromUtf8(quar::displayName(settings.format));
  if (const auto supported = quar::supportedSampleRates(settings.format);
      supported && !supported->empty() && !settings.sampleRate && !contains(*supported, sourceRate)) {
    // The note applies only when the source rate is kept and the format cannot write it. Only a
    // strictly closer rate replaces the target, so a tie keeps the earlier rate. Example: a source
    // of 44100 with supported rates {32000, 48000} gives a distance of 3900 against 12100, so the
    // target is 48000.
    double target = supported->front();
    for (const double rate : *supported)
      if (std::abs(rate - sourceRate) < std::abs(target - sourceRate)) target = rate;
    notes << name + QStringLiteral(" doesn\u2019t support ") + rateText(sourceRate) +
                 QStringLiteral("; audio will be resampled to ") + rateText(target) + QLatin1Char('.');
  }
  if (const int limit = quar::maxChannels(settings.format); sourceChannels > limit)
    notes << name + QStringLiteral(" supports at most ") + QString::number(limit) +
                 QStringLiteral(" channels; audio will be downmixed.");
  // The notes come out in a fixed order: resampling, then downmix, then lossy.
  if (quar::isLossy(settings.format)) notes << QStringLiteral("Lossy format \u2014 some audio detail is discarded.");
  return notes;
}

std::vector<ExportFormat> ExportOptionsModel::availableFormats() {
  std::vector<ExportFormat> formats;
  for (const ExportFormat format : quar::allCases<ExportFormat>())
    if (isAvailable(format)) formats.push_back(format);
  return formats;
}

bool ExportOptionsModel::isAvailable(ExportFormat format) {
  // The check is read on each call, so an override takes effect at once, and an empty one falls
  // back on the encoder.
  return availability() ? availability()(format) : quar::AudioEncoder::isAvailable(format);
}

void ExportOptionsModel::setAvailability(std::function<bool(ExportFormat)> available) { availability() = std::move(available); }

QString ExportOptionsModel::rateText(double hz) {
  // Exactly zero picks whole kilohertz: 48000 gives "48 kHz". For 44100, fmod leaves 100, which
  // gives "44.1 kHz".
  if (std::fmod(hz, 1000) == 0) return fixedText(hz / 1000, 0) + QStringLiteral(" kHz");
  return fixedText(hz / 1000, 1) + QStringLiteral(" kHz");
}

bool ExportOptionsModel::offersDither(const EncodeSettings& settings) {
  // Lossy formats, and any bit depth other than these two, get no dither choice.
  return !quar::isLossy(settings.format) &&
         (settings.bitDepth == quar::PCMBitDepth::int16 || settings.bitDepth == quar::PCMBitDepth::int24);
}
