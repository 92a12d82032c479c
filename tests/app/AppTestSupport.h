// Shared helpers of the editor's tests: the beep counter, a fixture that starts every test
// with empty settings and no beeps, and a guard that turns animations on for its lifetime.
#pragma once

#include <gtest/gtest.h>

#include <QSettings>
#include <QString>

#include "base/MemoryLimit.h"

#include "widgets/Motion.h"

namespace AppTestSupport {

inline int& beepCount() {
  static int count = 0;
  return count;
}

// An out-of-memory alert's text as it reads here: with the sentence naming the limit in force (an
// address-space limit, a cgroup's), where there is one.
inline QString withMemoryLimit(const QString& text) {
  const std::string limit = quar::memoryLimitInForce();
  return limit.empty() ? text : text + QStringLiteral(" ") + QString::fromStdString(limit);
}

// Animations run while it lives (the tests run with them off).
struct AnimationsOn {
  AnimationsOn() { Motion::setOverride(true); }
  ~AnimationsOn() { Motion::setOverride(std::nullopt); }
  AnimationsOn(const AnimationsOn&) = delete;
  AnimationsOn& operator=(const AnimationsOn&) = delete;
};

} // namespace AppTestSupport

class AppTest : public testing::Test {
protected:
  void SetUp() override {
    QSettings().clear();
    AppTestSupport::beepCount() = 0;
  }
};
