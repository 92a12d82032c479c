// OffscreenApplication: the Qt application the editor's benchmarks draw in: the offscreen
// platform at a device-pixel ratio (1 or more), with the null audio device so no sound
// hardware is opened. One per process, on the main thread. runUntil runs its event loop until a
// condition holds (background work delivered), giving up after 15 minutes.
#pragma once

#include <QApplication>

#include <functional>
#include <string>

namespace quar::bench {

class OffscreenApplication {
public:
  explicit OffscreenApplication(double devicePixelRatio);

private:
  QApplication application_;
};

// Runs the event loop until `done` holds; throws std::runtime_error naming `what` after 900 s.
void runUntil(const std::function<bool()>& done, const std::string& what);

} // namespace quar::bench
