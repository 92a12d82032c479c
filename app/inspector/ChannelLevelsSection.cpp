/*
 * Shows one row per channel, each with its measured loudness and a trim slider, and writes the
 * trims to the EditorModel's envelopes. Rows are made when first needed and then reused: showRows
 * grows rows_ and hides extras, and sliders_ lists the visible rows' sliders by channel. Each
 * slider move replaces the model's envelopes with trimmed(). A drag records its starting envelopes
 * in editOrigin_ on press and hands them to endChannelTrimEdit on release, while a keyboard or
 * wheel step closes its own edit at once. refresh() runs from ObservedRefresh, rewrites the rows
 * with signals blocked and sets the Balance, Reset and hint states.
 */
#include "inspector/ChannelLevelsSection.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "editor/EditorModel.h"
#include "inspector/InspectorText.h"
#include "platform/ObservedRefresh.h"
#include "widgets/ToneLabel.h"

using Tone = ToneLabel::Tone;
using ViewStyle::TextStyle;

namespace {

// With maxTrimDB this gives slider positions -240 to 240, and a page step of 10 positions is 1 dB.
constexpr int stepsPerDB = 10;
constexpr double maxTrimDB = 24;
// The hint appears only when the spread is strictly greater than this.
constexpr double hintSpreadLU = 1.5;

} // namespace

ChannelLevelsSection::ChannelLevelsSection(EditorModel* model, QWidget* parent)
    : QWidget(parent), model_(model), observer_(new ObservedRefresh([this] { refresh(); }, this)) {
  setObjectName(QStringLiteral("channelLevels"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  auto* header = new QHBoxLayout;
  header->addWidget(new ToneLabel(QStringLiteral("Channels"), TextStyle::headline, Tone::primary, this));
  measuring_ = new ToneLabel(QStringLiteral(u"Measuring…"), TextStyle::caption, Tone::secondary, this);
  measuring_->setObjectName(QStringLiteral("channelsMeasuring"));
  header->addWidget(measuring_);
  header->addStretch(1);
  link_ = new QCheckBox(QStringLiteral("Link"), this);
  link_->setObjectName(QStringLiteral("linkChannels"));
  link_->setToolTip(QStringLiteral("Move all channel sliders together"));
  connect(link_, &QCheckBox::toggled, this, [this](bool on) { model_->loudnessSettings().setLinkChannelLevels(on); });
  header->addWidget(link_);
  column->addLayout(header);

  rowLayout_ = new QVBoxLayout;
  rowLayout_->setSpacing(8);
  column->addLayout(rowLayout_);

  auto* buttons = new QHBoxLayout;
  balance_ = new QPushButton(QStringLiteral("Balance Channels"), this);
  balance_->setObjectName(QStringLiteral("balanceChannels"));
  balance_->setToolTip(QStringLiteral("Trim each channel so they all measure the same loudness"));
  balance_->setFont(ViewStyle::font(TextStyle::small));
  connect(balance_, &QPushButton::clicked, this, [this] { model_->balanceChannels(); });
  buttons->addWidget(balance_);
  reset_ = new QPushButton(QStringLiteral("Reset"), this);
  reset_->setObjectName(QStringLiteral("resetTrims"));
  reset_->setFont(ViewStyle::font(TextStyle::small));
  connect(reset_, &QPushButton::clicked, this, [this] { model_->resetChannelTrims(); });
  buttons->addWidget(reset_);
  buttons->addStretch(1);
  column->addLayout(buttons);

  hint_ = new ToneLabel(QString(), TextStyle::caption, Tone::primary, this);
  hint_->setObjectName(QStringLiteral("spreadHint"));
  hint_->setColor(&ViewStyle::systemOrange);
  hint_->setWordWrap(true);
  column->addWidget(hint_);

  observer_->watch(model_);

  observer_->watch(&model_->loudnessSettings());
  observer_->watch(&model_->analysis());
  observer_->run();
}

QString ChannelLevelsSection::loudnessText(const std::vector<double>& channelLoudness, int channel) {
  // A negative channel or one past the measured list gives notMeasured, so rows can show before
  // every channel is measured.
  if (channel < 0 || static_cast<size_t>(channel) >= channelLoudness.size()) return InspectorText::notMeasured;
  return InspectorText::loudness(channelLoudness[static_cast<size_t>(channel)]);
}

std::optional<double> ChannelLevelsSection::spread(const std::vector<double>& channelLoudness) {
  std::vector<double> finite;
  // Infinite and NaN loudness values are dropped before the spread is taken.
  std::copy_if(channelLoudness.begin(), channelLoudness.end(), std::back_inserter(finite),
               [](double v) { return std::isfinite(v); });
  // With fewer than two finite values there is nothing to compare. For example, {-20, -inf, -23.5}
  // gives 3.5.
  if (finite.size() < 2) return std::nullopt;
  const auto [low, high] = std::minmax_element(finite.begin(), finite.end());
  return *high - *low;
}

QString ChannelLevelsSection::spreadHint(std::optional<double> spread) {
  // The negated comparison also rejects NaN, and a spread of exactly 1.5 shows nothing; 3.5 reads
  // "Channels differ by 3.5 LU".
  if (!spread || !(*spread > hintSpreadLU)) return {};
  return QStringLiteral("Channels differ by ") + InspectorText::fixed(*spread, 1) +
         QStringLiteral(" LU — Balance evens them out.");
}

quar::EnvelopeSet ChannelLevelsSection::trimmed(const quar::EnvelopeSet& envelopes, int channel, double db, bool link,
                                                int channelCount) {
  // The change is relative to the channel's current trim, and with link every channel shifts by
  // it, so their offsets hold. For example, trims {1, -2} with channel 0 set to 3 become {3, 0}
  // when linked and {3, -2} when not.
  const double change = db - envelopes.trim(channel);
  quar::EnvelopeSet result = envelopes;
  for (int c = 0; c < channelCount; ++c)
    if (c == channel || link) result.setTrim(c, result.trim(c) + change, channelCount);
  return result;
}

void ChannelLevelsSection::showRows(int channelCount) {
  // Dropping editOrigin_ makes a later dragEnded return early, so a drag begun on the old rows
  // closes no edit.
  editOrigin_.reset();
  sliders_.clear();
  for (int c = 0; c < channelCount; ++c) {
    // Rows are appended only at the end, one per new index, so rows_[c] always belongs to channel
    // c.
    if (static_cast<size_t>(c) == rows_.size()) rows_.push_back(makeRow(c));
    const Row& row = rows_[static_cast<size_t>(c)];
    // Channel names follow the channel count.
    row.name->setText(model_->channelName(c));
    row.slider->setAccessibleName(model_->channelName(c));
    row.widget->show();
    sliders_.push_back(row.slider);
  }
  // max with 0 keeps a negative count from wrapping to a huge size_t; every row from the count
  // onward is hidden.
  for (size_t c = static_cast<size_t>(std::max(channelCount, 0)); c < rows_.size(); ++c) rows_[c].widget->hide();
}

ChannelLevelsSection::Row ChannelLevelsSection::makeRow(int channel) {
  auto* row = new QWidget(this);
  row->setObjectName(QStringLiteral("channelRow"));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  auto* name = new ToneLabel(QString(), ViewStyle::font(12, QFont::DemiBold), Tone::primary, row);
  name->setFixedWidth(30);
  line->addWidget(name);
  auto* measured = new QWidget(row);
  measured->setFixedWidth(44);
  auto* stack = new QVBoxLayout(measured);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  auto* value = new ToneLabel(QString(), TextStyle::callout, Tone::primary, measured);
  value->setObjectName(QStringLiteral("channelLoudness"));
  stack->addWidget(value);
  stack->addWidget(new ToneLabel(QStringLiteral("LUFS"), ViewStyle::font(9), Tone::tertiary, measured));
  line->addWidget(measured);
  auto* slider = new QSlider(Qt::Horizontal, row);
  slider->setObjectName(QStringLiteral("trimSlider"));
  slider->setRange(static_cast<int>(-maxTrimDB * stepsPerDB), static_cast<int>(maxTrimDB * stepsPerDB));
  slider->setPageStep(stepsPerDB);
  // The press records the envelopes before the first move, and moves during the drag then write
  // without closing an edit.
  connect(slider, &QSlider::sliderPressed, this, [this] { editOrigin_ = model_->envelopes(); });
  connect(slider, &QSlider::valueChanged, this, [this, channel](int position) { sliderMoved(channel, position); });
  connect(slider, &QSlider::sliderReleased, this, [this] { dragEnded(); });
  line->addWidget(slider, 1);
  auto* trim = new ToneLabel(QString(), TextStyle::callout, Tone::primary, row);
  trim->setObjectName(QStringLiteral("trimValue"));
  trim->setFixedWidth(58);
  trim->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  line->addWidget(trim);
  rowLayout_->addWidget(row);
  return {row, name, value, slider, trim};
}

void ChannelLevelsSection::sliderMoved(int channel, int position) {
  // sliders_ is filled by showRows for every visible channel, so this index is valid for any
  // slider that can emit.
  const bool dragging = sliders_[static_cast<size_t>(channel)]->isSliderDown();
  // A step by keyboard or wheel is an edit of its own.
  const quar::EnvelopeSet origin = model_->envelopes();
  model_->setEnvelopes(trimmed(origin, channel, static_cast<double>(position) / stepsPerDB,
                               model_->loudnessSettings().linkChannelLevels(), model_->content().channelCount()));
  // During a drag this origin is discarded; the one recorded at press closes the edit in
  // dragEnded.
  if (!dragging) model_->endChannelTrimEdit(origin);
}

void ChannelLevelsSection::dragEnded() {
  if (!editOrigin_) return;
  // editOrigin_ is cleared before the model call, so a second call, such as the queued one from
  // refresh(), returns early.
  const quar::EnvelopeSet origin = std::move(*editOrigin_);
  editOrigin_.reset();
  model_->endChannelTrimEdit(origin);
}

void ChannelLevelsSection::refresh() {
  const int channels = model_->content().channelCount();
  // Rows are rebuilt only when the channel count changes.
  if (static_cast<int>(sliders_.size()) != channels) showRows(channels);
  const std::vector<double>& measured = model_->analysis().channelLoudness();
  const bool measuring = model_->analysis().isAnalyzingChannels();
  measuring_->setVisible(measuring);
  const quar::EnvelopeSet& envelopes = model_->envelopes();
  const bool editable = model_->canChangeDocument();
  // A drag cut short by a job or a take ends after this refresh; the model refuses it.
  if (!editable && editOrigin_) QMetaObject::invokeMethod(this, &ChannelLevelsSection::dragEnded, Qt::QueuedConnection);
  const QSignalBlocker blockLink(link_);
  link_->setChecked(model_->loudnessSettings().linkChannelLevels());
  for (int c = 0; c < channels; ++c) {
    const auto i = static_cast<size_t>(c);
    const Row& row = rows_[i];
    row.loudness->setText(loudnessText(measured, c));
    const double trim = envelopes.trim(c);
    // Blocking per slider keeps setValue from reaching sliderMoved and writing the envelopes back;
    // a trim of 1.26 dB becomes position 13.
    const QSignalBlocker blockSlider(row.slider);
    row.slider->setValue(static_cast<int>(std::lround(trim * stepsPerDB)));
    row.slider->setEnabled(editable);
    row.trim->setText(InspectorText::signedFixed(trim, 1) + QStringLiteral(" dB"));
  }
  // Balance needs a measured loudness for every channel and no channel analysis running.
  balance_->setEnabled(editable && measured.size() == static_cast<size_t>(channels) && !measuring);
  reset_->setEnabled(editable);
  const QString hint = spreadHint(spread(measured));
  hint_->setText(hint);
  hint_->setVisible(!hint.isEmpty());
}
