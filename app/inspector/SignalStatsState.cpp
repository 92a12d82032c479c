/*
 * Re-measures the model's content in the background whenever the content version or selection
 * changes, and publishes the result through observed properties. key() decides when restart runs.
 * restart clears the figures and schedules a debounced job on the utility pool. The job's result
 * comes back through JobPool::deliver, and only a ticket that is still current may set stats and
 * unavailable.
 */
#include "inspector/SignalStatsState.h"

#include <QPointer>

#include "base/QuarError.h"
#include "editor/EditorModel.h"
#include "platform/JobPool.h"
#include "platform/ObservationScope.h"
#include "platform/Observable.h"

SignalStatsState::SignalStatsState(EditorModel* model, Measure measure, QObject* parent)
    : QObject(parent), model_(model), measure_(std::move(measure)), key_(key()) {
  connect(model_, &EditorModel::changed, this, [this](EditorModel::Property property) {
    if (property != EditorModel::Property::contentVersion && property != EditorModel::Property::selection) return;
    // Other properties, or a selection change that keeps the same bounds, leave the key equal and
    // start nothing.
    if (const auto now = key(); now != key_) {
      key_ = now;
      restart();
    }
  });
  connect(model_, &EditorModel::backgroundWorkCancelled, this, [this] { task_.cancel(); });
  restart();
}

const std::optional<quar::SignalStats>& SignalStatsState::stats() const {
  ObservationScope::record(this, Property::stats);
  return stats_;
}

std::array<int64_t, 3> SignalStatsState::key() const {
  const std::optional<quar::FrameRange> selection = model_->selection();
  return {model_->contentVersion(), selection ? selection->lowerBound : -1, selection ? selection->upperBound : -1};
}

bool SignalStatsState::unavailable() const {
  ObservationScope::record(this, Property::unavailable);
  return unavailable_;
}

void SignalStatsState::restart() {
  setStats(std::nullopt);
  setUnavailable(false);
  // Content and selection are read when the debounce fires, not when the change happened.
  task_.schedule([this](DebouncedTask::Ticket ticket) {
    quar::AudioContent content = model_->content();
    const std::optional<quar::FrameRange> selection = model_->selection();
    // Leaves stats none and unavailable false, so empty content shows neither figures nor a
    // failure.
    if (content.frameCount() == 0) return;
    JobPool::startUtility([guard = QPointer<SignalStatsState>(this), measure = measure_, content = std::move(content),
                           selection, ticket] {
      std::optional<quar::SignalStats> stats;
      try {
        // Once a newer request replaces the ticket, progress answers false and the measurement
        // stops by throwing.
        stats = measure(content, selection, [&ticket](double) { return ticket.isCurrent(); });
      } catch (const quar::CancellationError&) {
        // Nothing is delivered for a cancelled measurement; the newer request owns the state.
        return;
      } catch (...) {
        // Unavailable, below.
      }
      JobPool::deliver(guard, [stats = std::move(stats), ticket](SignalStatsState& state) {
        if (!ticket.isCurrent()) return;
        state.setStats(stats);
        // An empty optional, from the catch-all above, marks the figures unavailable.
        state.setUnavailable(!stats);
      });
    });
  });
}

void SignalStatsState::setStats(std::optional<quar::SignalStats> stats) {
  assignObserved(this, stats_, std::move(stats), Property::stats);
}

void SignalStatsState::setUnavailable(bool unavailable) {
  assignObserved(this, unavailable_, unavailable, Property::unavailable);
}
