/*
 * Builds the equaliser panel and keeps one band selected by its id. Every edit follows the same
 * path: read the settings through settings_, change the local copy, write the whole record back,
 * then call refresh(). refresh() brings the chips, the add button, the selected band's controls,
 * the Output slider and the graph in line with the settings. Before the selection or the band list
 * changes, the band fields commit their typed text, so that text lands on the band they were
 * showing.
 */
#include "effects/EQEditor.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "effects/EQBandChip.h"
#include "effects/EQBandControls.h"
#include "effects/EQGraph.h"
#include "effects/SymbolButton.h"

using quar::EQBand;
using quar::EQSettings;

namespace {

constexpr int panelSpacing = 10;
constexpr int chipSpacing = 6;
// The add button's symbol, as large as a title's text.
constexpr int addSymbolSize = 18;

// What the selected band's controls show while no band is selected (they are hidden then).
const EQBand& placeholderBand() {
  // Built once, so its id stays fixed. The setter in selectedBand() looks bands up by id, so a
  // write from the hidden controls while this band is shown finds no band and is dropped.
  static const EQBand band = EQEditor::newBand();
  return band;
}

} // namespace

const std::array<ThemeColor, 8>& EQEditor::bandColors() {
  static const std::array<ThemeColor, 8> colors{Theme::red,  Theme::orange, Theme::yellow, Theme::green,
                                                Theme::mint, Theme::cyan,   Theme::blue,   Theme::purple};
  return colors;
}

// The palette wraps: index 9 gives 9 % 8 = 1, which is orange, the same colour as index 1.
const ThemeColor& EQEditor::bandColor(size_t index) { return bandColors()[index % bandColors().size()]; }

EQBand EQEditor::newBand() { return EQBand(quar::EQBandType::peak, 1000, 0, 1, 24, true); }

// The graph's selection binding routes writes through select(), so a pick in the graph also
// commits typing and refreshes. settings_ is initialised before controls_, which matters because
// selectedBand() reads it.
EQEditor::EQEditor(Binding<EQSettings> settings, double sampleRate, QWidget* parent)
    : EffectEditor(parent), settings_(std::move(settings)),
      graph_(new EQGraph(settings_,
                         Binding<std::optional<quar::Uuid>>([this] { return selected_; },
                                                            [this](const std::optional<quar::Uuid>& id) { select(id); }),
                         this)),
      chipRow_(new QHBoxLayout),
      add_(new SymbolButton(QStringLiteral("plus.circle"), addSymbolSize, {}, this)),
      controls_(new EQBandControls(selectedBand(), [this] { removeSelectedBand(); }, this)),
      output_(new ParamSlider(QStringLiteral("Output"), settings_.field(&EQSettings::outputGainDB), outputRange,
                              QStringLiteral("dB"), QStringLiteral("%.1f"), ParamSlider::Scale::linear, 0.0, this)) {
  setObjectName(QStringLiteral("eqEditor"));
  graph_->setSampleRate(sampleRate);
  add_->setObjectName(QStringLiteral("addBand"));
  add_->setToolTip(QStringLiteral("Add a band"));
  add_->setAutoRaise(true);
  connect(add_, &QToolButton::clicked, this, &EQEditor::addBand);
  output_->setObjectName(QStringLiteral("outputGainDB"));

  chipRow_->setSpacing(chipSpacing);
  chipRow_->addWidget(add_);
  // The stretch stays after the add button; refresh() inserts each chip at its band's position,
  // ahead of both.
  chipRow_->addStretch(1);
  QVBoxLayout* column = makeColumn();
  column->setSpacing(panelSpacing);
  column->addWidget(graph_);
  column->addLayout(chipRow_);
  column->addWidget(controls_);
  column->addWidget(output_);

  const EQSettings current = settings_.get();
  // The panel opens on the first band; with no bands nothing is selected and the controls stay
  // hidden.
  if (!current.bands.empty()) selected_ = current.bands.front().id;
  refresh();
}

EQSettings EQEditor::heldToRanges(EQSettings settings) {
  // Only the extra bands at the end are dropped: with maxBands + 2 bands, the last two go.
  if (settings.bands.size() > static_cast<size_t>(EQSettings::maxBands))
    settings.bands.erase(settings.bands.begin() + EQSettings::maxBands, settings.bands.end());
  for (quar::EQBand& band : settings.bands) band = EQBandControls::heldToRanges(band);
  settings.outputGainDB = quar::clamped(settings.outputGainDB, outputRange.lower, outputRange.upper);
  return settings;
}

void EQEditor::setSampleRate(double sampleRate) { graph_->setSampleRate(sampleRate); }

std::optional<size_t> EQEditor::selectedIndex(const EQSettings& settings) const {
  if (!selected_) return std::nullopt;
  const auto band = std::ranges::find_if(settings.bands, [&](const EQBand& b) { return b.id == *selected_; });
  if (band == settings.bands.end()) return std::nullopt;
  // The position is the distance from the first band, so the first band gives 0.
  return static_cast<size_t>(band - settings.bands.begin());
}

Binding<EQBand> EQEditor::selectedBand() {
  return Binding<EQBand>(
      [this] {
        const EQSettings settings = settings_.get();
        const std::optional<size_t> index = selectedIndex(settings);
        // Returns a copy of the band, or the placeholder when the selection is not in the list.
        return index ? settings.bands[*index] : placeholderBand();
      },
      [this](const EQBand& band) {
        EQSettings settings = settings_.get();
        // Looks up the band by the written band's own id, not by selected_, and replaces it whole.
        const auto found = std::ranges::find_if(settings.bands, [&](const EQBand& b) { return b.id == band.id; });
        if (found == settings.bands.end()) return;
        *found = band;
        settings_.set(settings);
      });
}

void EQEditor::commitBandTyping() {
  for (ParamSlider* slider : controls_->findChildren<ParamSlider*>()) slider->commitTyping();
}

void EQEditor::select(std::optional<quar::Uuid> id) {
  commitBandTyping();
  // The id is not checked against the list; an unknown id leaves selectedIndex empty, so refresh()
  // hides the controls.
  selected_ = id;
  refresh();
}

void EQEditor::addBand() {
  commitBandTyping();
  EQSettings settings = settings_.get();
  const EQBand band = newBand();
  settings.bands.push_back(band);
  // selected_ is set before the write, so the refresh that follows already shows the new band as
  // selected.
  selected_ = band.id;
  settings_.set(settings);
  refresh();
}

void EQEditor::removeSelectedBand() {
  commitBandTyping();
  EQSettings settings = settings_.get();
  const std::optional<size_t> index = selectedIndex(settings);
  if (!index) return;
  settings.bands.erase(settings.bands.begin() + static_cast<std::ptrdiff_t>(*index));
  // The selection goes to the first band rather than a neighbour: removing the second of three
  // bands selects the first. When no band is left, nothing is selected.
  selected_ = settings.bands.empty() ? std::nullopt : std::optional(settings.bands.front().id);
  settings_.set(settings);
  refresh();
}

void EQEditor::refresh() {
  const EQSettings settings = settings_.get();
  // Chips are only ever added, never deleted; chips beyond the band count are hidden below.
  while (chips_.size() < settings.bands.size()) {
    auto* chip = new EQBandChip(this);
    const size_t index = chips_.size();
    // The chip captures its position, not a band id, so a click selects whichever band is at that
    // position now. The bounds check covers a list that has since shrunk.
    connect(chip, &EQBandChip::clicked, this, [this, index] {
      const EQSettings current = settings_.get();
      if (index < current.bands.size()) select(current.bands[index].id);
    });
    chipRow_->insertWidget(static_cast<int>(index), chip);
    chips_.push_back(chip);
  }
  for (size_t i = 0; i < chips_.size(); ++i) {
    chips_[i]->setVisible(i < settings.bands.size());
    if (i < settings.bands.size()) chips_[i]->showBand(i, settings.bands[i], settings.bands[i].id == selected_);
  }
  // The add button is hidden once the list holds maxBands bands.
  add_->setVisible(settings.bands.size() < static_cast<size_t>(EQSettings::maxBands));
  const std::optional<size_t> index = selectedIndex(settings);
  controls_->setVisible(index.has_value());
  // The colour follows the band's position, so it changes when an earlier band is removed.
  if (index) controls_->refresh(bandColor(*index));
  output_->refresh();
  graph_->update();
}
