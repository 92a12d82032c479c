#include "platform/JobPool.h"

#include <QThread>
#include <QThreadPool>

#include <cstdio>
#include <exception>

#include "platform/Platform.h"

namespace {

QThreadPool* makePool(const QString& name, QThread::Priority priority) {
  Platform::assertGuiThread();
  auto* pool = new QThreadPool(QCoreApplication::instance());
  pool->setObjectName(name);
  pool->setThreadPriority(priority);
  return pool;
}

} // namespace

namespace JobPool {

QThreadPool& userInitiated() {
  static QThreadPool* const pool = makePool(QStringLiteral("UserInitiatedJobs"), QThread::InheritPriority);
  return *pool;
}

namespace {

// `work`, released as soon as it has run: what it holds (a copy of a document's audio, say) goes
// then, and the memory it freed goes back to the system. What it throws stops here, where the
// pool would end the program.
std::function<void()> releasing(std::function<void()> work) {
  return [work = std::move(work)]() mutable {
    try {
      work();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "quarnel: a background task failed: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "quarnel: a background task failed\n");
    }
    work = nullptr;
    Platform::returnFreedMemory();
  };
}

} // namespace

void start(std::function<void()> work) { userInitiated().start(releasing(std::move(work))); }

QThreadPool& utility() {
  static QThreadPool* const pool = makePool(QStringLiteral("UtilityJobs"), QThread::LowPriority);
  return *pool;
}

void startUtility(std::function<void()> work) { utility().start(releasing(std::move(work))); }

} // namespace JobPool
