/*
 * Builds the inspector's loudness tab and keeps it in step with the model. The constructor lays
 * out the scope picker and busy bar, the measurement block (integrated readout with its target
 * column, distribution view, a three-by-two grid of figure cells and the channel levels), a
 * placeholder and the loudness adjustment. It then has an ObservedRefresh watch the model,
 * loudness settings, transport, analysis and jobs, and run refresh once. refresh chooses between
 * the measurement and the placeholder from the active result and the analysis state, and fills the
 * figures through the static text functions. It also adds or removes the live meters as playback
 * starts and stops. The cells are found again by grid position, so the constructor's title order
 * must match the order of metrics().
 */
#include "inspector/LoudnessPanel.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <cmath>

#include "editor/EditorModel.h"
#include "inspector/AdjustLoudnessSection.h"
#include "inspector/ChannelLevelsSection.h"
#include "inspector/InspectorText.h"
#include "inspector/LiveMetersSection.h"
#include "inspector/LoudnessSpectrumView.h"
#include "platform/Icons.h"
#include "platform/ObservedRefresh.h"
#include "widgets/SegmentedControl.h"
#include "widgets/ToneLabel.h"

using Tone = ToneLabel::Tone;
using ViewStyle::TextStyle;

namespace {

// One figure: its title, then its value (red when it warns) beside its unit.
class MetricCell final : public QWidget {
public:
  // The cell is named by its title; the value and unit sit on one baseline, followed by a stretch
  // that keeps them on the left.
  MetricCell(const QString& title, QWidget* parent) : QWidget(parent) {
    setObjectName(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    column->addWidget(new ToneLabel(title, TextStyle::caption, Tone::secondary, this));
    auto* line = new QHBoxLayout;
    line->setSpacing(3);
    value_ = new ToneLabel(QString(), ViewStyle::font(13, QFont::Medium), Tone::primary, this);
    value_->setObjectName(QStringLiteral("metricValue"));
    line->addWidget(value_, 0, Qt::AlignBaseline);
    unit_ = new ToneLabel(QString(), ViewStyle::font(9), Tone::tertiary, this);
    line->addWidget(unit_, 0, Qt::AlignBaseline);
    line->addStretch(1);
    column->addLayout(line);
  }

  void setMetric(const LoudnessPanel::Metric& metric) {
    value_->setText(metric.value);
    // Red only when the figure warns; otherwise no colour is given.
    value_->setColor(metric.warning ? &ViewStyle::systemRed : nullptr);
    unit_->setText(metric.unit);
  }

private:
  ToneLabel* value_;
  ToneLabel* unit_;
};

} // namespace

LoudnessPanel::LoudnessPanel(EditorModel* model, QWidget* parent)
    : QWidget(parent), model_(model), observer_(new ObservedRefresh([this] { refresh(); }, this)) {
  setObjectName(QStringLiteral("loudnessPanel"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(16);

  auto* header = new QHBoxLayout;
  scope_ = new SegmentedControl(QStringLiteral("Measure"),
                                QStringList{QStringLiteral("Entire File"), QStringLiteral("Selection")}, this);
  scope_->setObjectName(QStringLiteral("analysisScope"));
  // The picked index selects the scope from EnumCases<AnalysisScope>::values, so the segment order
  // must match that order. refresh maps the file scope back to 0 and every other scope to 1.
  connect(scope_, &SegmentedControl::picked, this, [this](int index) {
    model_->loudnessSettings().setAnalysisScope(quar::EnumCases<AnalysisScope>::values[static_cast<size_t>(index)]);
  });
  header->addWidget(scope_, 1);
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("analysisProgress"));
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedSize(48, 8);
  header->addWidget(progress_);
  column_->addLayout(header);

  measurement_ = new QWidget(this);
  measurement_->setObjectName(QStringLiteral("measurement"));
  auto* measured = new QVBoxLayout(measurement_);
  measured->setContentsMargins(0, 0, 0, 0);
  measured->setSpacing(16);
  auto* readout = new QHBoxLayout;
  auto* integratedColumn = new QVBoxLayout;
  integratedColumn->setSpacing(2);
  integratedColumn->addWidget(
      new ToneLabel(QStringLiteral("Integrated"), TextStyle::caption, Tone::secondary, measurement_));
  auto* integratedLine = new QHBoxLayout;
  integratedLine->setSpacing(4);
  integrated_ = new ToneLabel(QString(), ViewStyle::font(34, QFont::DemiBold), Tone::primary, measurement_);
  integrated_->setObjectName(QStringLiteral("integratedValue"));
  integrated_->setColor(&Theme::loudnessIntegrated);
  integratedLine->addWidget(integrated_, 0, Qt::AlignBaseline);
  integratedLine->addWidget(
      new ToneLabel(QStringLiteral("LUFS"), ViewStyle::font(12, QFont::Medium), Tone::secondary, measurement_), 0,
      Qt::AlignBaseline);
  integratedColumn->addLayout(integratedLine);
  readout->addLayout(integratedColumn);
  readout->addStretch(1);
  targetColumn_ = new QWidget(measurement_);
  targetColumn_->setObjectName(QStringLiteral("targetColumn"));
  auto* targetLines = new QVBoxLayout(targetColumn_);
  targetLines->setContentsMargins(0, 0, 0, 0);
  targetLines->setSpacing(2);
  targetCaption_ = new ToneLabel(QString(), TextStyle::caption, Tone::secondary, targetColumn_);
  targetCaption_->setObjectName(QStringLiteral("targetCaption"));
  targetCaption_->setAlignment(Qt::AlignRight);
  targetLines->addWidget(targetCaption_);
  difference_ = new ToneLabel(QString(), ViewStyle::font(15, QFont::DemiBold), Tone::primary, targetColumn_);
  difference_->setObjectName(QStringLiteral("targetDifference"));
  difference_->setAlignment(Qt::AlignRight);
  targetLines->addWidget(difference_);
  readout->addWidget(targetColumn_, 0, Qt::AlignBottom);
  measured->addLayout(readout);

  distribution_ = new LoudnessSpectrumView(measurement_);
  measured->addWidget(distribution_);

  metrics_ = new QGridLayout;
  metrics_->setHorizontalSpacing(12);
  metrics_->setVerticalSpacing(6);
  const QString titles[] = {QStringLiteral("Short-term max"), QStringLiteral("Momentary max"),
                            QStringLiteral("Loudness range"), QStringLiteral("True peak"),
                            QStringLiteral("Sample peak"),    QStringLiteral("RMS")};
  // Index i goes to row i / 2 and column i % 2: "True peak" (i = 3) lands in row 1, column 1.
  for (int i = 0; i < 6; ++i) metrics_->addWidget(new MetricCell(titles[i], measurement_), i / 2, i % 2);
  measured->addLayout(metrics_);

  channelsDivider_ = ViewStyle::divider(measurement_);
  measured->addWidget(channelsDivider_);
  channels_ = new ChannelLevelsSection(model_, measurement_);
  measured->addWidget(channels_);
  column_->addWidget(measurement_);

  placeholder_ = new QWidget(this);
  placeholder_->setObjectName(QStringLiteral("loudnessPlaceholder"));
  placeholder_->setMinimumHeight(160);
  auto* placeholderColumn = new QVBoxLayout(placeholder_);
  placeholderColumn->setSpacing(8);
  placeholderColumn->addStretch(1);
  symbol_ = new QLabel(placeholder_);
  symbol_->setAlignment(Qt::AlignCenter);
  placeholderColumn->addWidget(symbol_);
  placeholderText_ = new ToneLabel(QString(), TextStyle::body, Tone::secondary, placeholder_);
  placeholderText_->setObjectName(QStringLiteral("placeholderText"));
  placeholderText_->setAlignment(Qt::AlignCenter);
  placeholderText_->setWordWrap(true);
  placeholderColumn->addWidget(placeholderText_);
  placeholderColumn->addStretch(1);
  column_->addWidget(placeholder_);

  column_->addWidget(ViewStyle::divider(this));
  adjust_ = new AdjustLoudnessSection(model_, this);
  column_->addWidget(adjust_);

  // The symbol is tinted before the first refresh and again on every palette change.
  tintSymbol();
  observer_->watch(model_);
  observer_->watch(&model_->loudnessSettings());
  observer_->watch(&model_->transport());
  observer_->watch(&model_->analysis());
  observer_->watch(&model_->jobs());
  observer_->run();
}

void LoudnessPanel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The pixmap is drawn in the palette's tertiary colour, so a palette change needs a new one.
  if (event->type() == QEvent::PaletteChange) tintSymbol();
}

void LoudnessPanel::tintSymbol() {
  symbol_->setPixmap(Icons::tinted(QStringLiteral("gauge.with.dots.needle.33percent"), Theme::tertiaryLabel(palette()))
                         .pixmap(QSize(30, 30)));
}

std::vector<LoudnessPanel::Metric> LoudnessPanel::metrics(const std::optional<quar::LoudnessResult>& result,
                                                         double ceilingDBTP) {
  using InspectorText::level;
  using InspectorText::loudness;
  // A default result lets the list be built the same way with or without a measurement; without
  // one, every value is then replaced by the "not measured" text and no figure warns.
  static const quar::LoudnessResult none;
  const quar::LoudnessResult& r = result ? *result : none;
  std::vector<Metric> figures{
      {QStringLiteral("Short-term max"), loudness(r.maxShortTermLUFS), QStringLiteral("LUFS"), false},
      {QStringLiteral("Momentary max"), loudness(r.maxMomentaryLUFS), QStringLiteral("LUFS"), false},
      {QStringLiteral("Loudness range"), InspectorText::fixed(r.loudnessRangeLU, 1), QStringLiteral("LU"), false},
      {QStringLiteral("True peak"), level(r.truePeakDBTP), QStringLiteral("dBTP"), r.truePeakDBTP > ceilingDBTP},
      {QStringLiteral("Sample peak"), level(r.samplePeakDBFS), QStringLiteral("dBFS"), r.samplePeakDBFS >= -0.01},
      {QStringLiteral("RMS"), level(r.rmsDBFS), QStringLiteral("dBFS"), false}};
  if (!result)
    for (Metric& figure : figures) figure = {figure.title, InspectorText::notMeasured, figure.unit, false};
  return figures;
}

QString LoudnessPanel::placeholderText(AnalysisScope scope, bool hasSelection, int64_t frameCount) {
  // The selection scope without a selection asks for one. Otherwise audio with frames is still
  // being measured, and audio without frames has nothing to measure.
  if (scope == AnalysisScope::selection && !hasSelection)
    return QStringLiteral("Select at least 400 ms of audio to measure it.");
  return frameCount > 0 ? QStringLiteral("Measuring…") : QStringLiteral("No audio.");
}

bool LoudnessPanel::scopeEnabled(AnalysisScope scope, bool hasSelection) {
  // Turned off only for the file scope without a selection. A selection scope with no selection
  // stays usable, so the user can go back to the file.
  return hasSelection || scope == AnalysisScope::selection;
}

QString LoudnessPanel::targetCaption(double targetLUFS) {
  return QStringLiteral("vs. target ") + InspectorText::wholeNumber(targetLUFS);
}

QString LoudnessPanel::differenceText(double integratedLUFS, double targetLUFS) {
  return InspectorText::signedFixed(integratedLUFS - targetLUFS, 1) + QStringLiteral(" LU");
}

bool LoudnessPanel::isOnTarget(double integratedLUFS, double targetLUFS) {
  // Inclusive: −22.0 against a target of −23 is on target. A NaN integrated value compares false
  // and is never on target.
  return std::abs(integratedLUFS - targetLUFS) <= 1.0;
}

void LoudnessPanel::refresh() {
  const AnalysisScope scope = model_->loudnessSettings().analysisScope();
  const bool hasSelection = model_->selection().has_value();
  scope_->setSelectedIndex(scope == AnalysisScope::file ? 0 : 1);
  scope_->setEnabled(scopeEnabled(scope, hasSelection));
  const LoudnessAnalysis& analysis = model_->analysis();
  // The bar shows while any analysis runs: whole analysis, envelopes, or a measurement of this
  // scope.
  progress_->setVisible(analysis.isAnalyzing() || analysis.isAnalyzingEnvelopes() || analysis.isMeasuring(scope));

  const std::optional<quar::LoudnessResult>& result = model_->activeLoudness();
  // Measured again for new envelopes: the measurement keeps its place, its figures marked.
  const bool remeasured = !result && analysis.isMeasuringEnvelopes(scope);
  const double target = model_->loudnessSettings().targetLUFS();
  measurement_->setVisible(result || remeasured);
  // Nothing in place of a measurement while a job fills an empty document (a file loading).
  const bool loading = model_->content().frameCount() == 0 && model_->jobs().busy();
  placeholder_->setVisible(!result && !remeasured && !loading);
  if (result || remeasured) {
    // With no result the integrated value is NaN, which hides the target column. A non-finite
    // measured value, such as negative infinity, hides it as well.
    const double integrated = result ? result->integratedLUFS : std::nan("");
    integrated_->setText(result ? InspectorText::loudness(integrated) : InspectorText::notMeasured);
    targetColumn_->setVisible(std::isfinite(integrated));
    targetCaption_->setText(targetCaption(target));
    difference_->setText(differenceText(integrated, target));
    difference_->setColor(isOnTarget(integrated, target) ? &Theme::loudnessTarget : nullptr);
    // The plan's predicted integrated loudness, when the settings give a plan, is shown in the
    // distribution beside the measurement.
    const std::optional<quar::LoudnessNormalization::Plan> plan = model_->loudnessSettings().plan(result);
    if (result)
      distribution_->setMeasurement(*result, target,
                                    plan ? std::optional<double>(plan->predictedIntegratedLUFS) : std::nullopt);
    else
      distribution_->setMeasuring(target);
    const std::vector<Metric> figures = metrics(result, model_->loudnessSettings().ceilingDBTP());
    // Every grid position holds the MetricCell built in the constructor, so the cast holds;
    // figures are in the same row-by-row order.
    for (int i = 0; i < 6; ++i)
      static_cast<MetricCell*>(metrics_->itemAtPosition(i / 2, i % 2)->widget())
          ->setMetric(figures[static_cast<size_t>(i)]);
    // The channel levels and their divider appear only for two or more channels.
    const bool multichannel = model_->content().channelCount() >= 2;
    channelsDivider_->setVisible(multichannel);
    channels_->setVisible(multichannel);
  } else {
    placeholderText_->setText(placeholderText(scope, hasSelection, model_->content().frameCount()));
  }
  // Checked on every refresh; showLiveMeters does nothing when the meters already match the
  // playing state.
  showLiveMeters(model_->transport().isPlaying());
}

void LoudnessPanel::showLiveMeters(bool show) {
  // The meters exist exactly while liveMeters_ is non-null, so a repeated call with the same state
  // returns at once.
  if (show == (liveMeters_ != nullptr)) return;
  if (!show) {
    // Deleting a widget takes it out of column_; both pointers are cleared so the next start of
    // playback builds them again.
    delete liveDivider_;
    delete liveMeters_;
    liveDivider_ = nullptr;
    liveMeters_ = nullptr;
    return;
  }
  liveDivider_ = ViewStyle::divider(this);
  liveMeters_ = new LiveMetersSection(model_, this);
  // Added after everything else in the column, below the loudness adjustment, with a divider
  // first.
  column_->addWidget(liveDivider_);
  column_->addWidget(liveMeters_);
}
