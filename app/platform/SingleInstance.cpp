#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "platform/NativePath.h"

// Off by default; QT_LOGGING_RULES="quarnel.instance.info=true" shows each hand-over.
Q_LOGGING_CATEGORY(instanceLog, "quarnel.instance", QtWarningMsg)

namespace {

// The messages: a 32-bit big-endian byte count, then the bytes of each path followed by a NUL (no
// path holds one), at most largestMessage bytes. A launch with more paths sends several messages,
// each of whole paths, one after the other on one connection. The running instance answers each
// with one byte: taken once it has taken the paths, refused (and it hangs up) for a message it
// does not take.
constexpr quint32 largestMessage = 4 << 20;
constexpr char taken = 1;
constexpr char refused = 2;
// A running instance answers within milliseconds once its event loop runs, and within seconds of
// its own launch on a busy machine; a wait longer than this is logged.
constexpr int graceMs = 3000;
// A connection that cannot even be queued (the holder's backlog is full) is tried again after this.
constexpr int connectLimitMs = 10000;
// Pause between connections to a holder that keeps hanging up unanswered.
constexpr unsigned long retryPauseMs = 500;

// The messages that hand over `paths` (made absolute); one without paths when there are none.
std::vector<QByteArray> messages(const QStringList& paths) {
  std::vector<QByteArray> parts;
  QByteArray payload;
  const auto addPart = [&] {
    QByteArray header(4, '\0');
    qToBigEndian(static_cast<quint32>(payload.size()), header.data());
    parts.push_back(header + payload);
    payload.clear();
  };
  for (const QString& path : paths) {
    const QByteArray bytes = NativePath::toBytes(NativePath::absolute(path)) + '\0';
    if (!payload.isEmpty() && payload.size() + bytes.size() > qsizetype(largestMessage)) addPart();
    payload += bytes;
  }
  addPart();
  return parts;
}

QString socketPath(const QString& endpoint) {
  return QDir::isAbsolutePath(endpoint) ? endpoint : QDir::temp().filePath(endpoint);
}

// The process that listens at the other end of a connected local socket; 0 when unknown.
qint64 holderOf(const QLocalSocket& socket) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return 0;
  return credentials.pid;
}

// " (process N)", or nothing for an unknown process.
QString processText(qint64 process) { return process > 0 ? QStringLiteral(" (process %1)").arg(process) : QString(); }

// Takes the lock, waiting for as long as another live launch holds it (a dead one's is stale).
// False when the lock cannot be made at all.
bool acquire(QLockFile& lock) {
  lock.setStaleLockTime(0);
  if (lock.tryLock(graceMs)) return true;
  if (lock.error() != QLockFile::LockFailedError) return false;
  qint64 holder = 0;
  QString host, application;
  lock.getLockInfo(&holder, &host, &application);
  qCWarning(instanceLog, "Another launch (process %lld) holds %s; this launch waits for it", holder,
            qPrintable(lock.fileName()));
  return lock.lock();
}

} // namespace

QString SingleInstance::defaultEndpoint() {
  const QString chosen = qEnvironmentVariable("QUARNEL_INSTANCE");
  if (!chosen.isEmpty()) return chosen;
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (runtime.isEmpty()) return QStringLiteral("quarnel-%1.instance").arg(getuid());
  return QDir(runtime).filePath(QStringLiteral("quarnel.instance"));
}

SingleInstance::SingleInstance(QString endpoint, QObject* parent) : QObject(parent), endpoint_(std::move(endpoint)) {
  hearingLimit_.setSingleShot(true);
  hearingLimit_.setInterval(graceMs);
  connect(&hearingLimit_, &QTimer::timeout, this, [this] {
    if (whenHeard_) std::exchange(whenHeard_, {})();
  });
}

SingleInstance::~SingleInstance() {
  // The connections go with the server, telling of their end: nobody waits for them any more.
  whenHeard_ = nullptr;
  server_.reset();
}

SingleInstance::Role SingleInstance::start(const QStringList& paths) {
  // The lock keeps two launches from both finding no instance and both listening.
  QLockFile lock(socketPath(endpoint_) + QStringLiteral(".lock"));
  const bool locked = acquire(lock);
  if (const std::optional<Role> answered = handOver(paths)) return *answered;
  if (!locked) {
    qCWarning(instanceLog, "Cannot lock %s; this launch runs on its own", qPrintable(lock.fileName()));
    return Role::alone;
  }
  if (!listen()) return Role::alone;
  // Said once the lock is free, so that whoever reads it may take this program's place at once.
  lock.unlock();
  qCInfo(instanceLog, "Listening on %s", qPrintable(server_->fullServerName()));
  return Role::listening;
}

std::optional<SingleInstance::Role> SingleInstance::handOver(const QStringList& paths) const {
  const std::vector<QByteArray> parts = messages(paths);
  size_t next = 0;  // the first part not yet taken
  bool told = false;
  const auto tell = [&](qint64 holder) {
    if (told) return;
    told = true;
    qCWarning(instanceLog, "The instance at %s%s has not answered yet; this launch waits until it answers or ends",
              qPrintable(endpoint_), qPrintable(processText(holder)));
  };
  for (int attempt = 0;; ++attempt) {
    // A holder still there after hanging up on us is likely to do it again: do not spin.
    if (attempt > 1) QThread::msleep(retryPauseMs);
    QLocalSocket socket;
    socket.connectToServer(endpoint_);
    if (!socket.waitForConnected(connectLimitMs)) {
      // No socket, or one nobody listens on (left by an instance that died): fails at once.
      if (socket.error() != QLocalSocket::SocketTimeoutError) return std::nullopt;
      // A holder whose queue is full of connections it does not take.
      tell(0);
      continue;
    }
    const qint64 holder = holderOf(socket);
    if (attempt > 0) tell(holder);
    for (; next < parts.size(); ++next) {
      socket.write(parts[next]);
      socket.flush();
      // Until the answer, or the end of the connection: a holder that goes away (a killed program
      // once the system has torn it down) resets it, and the next connection finds nobody.
      while (socket.bytesAvailable() < 1 && socket.state() == QLocalSocket::ConnectedState)
        if (!socket.waitForReadyRead(told ? -1 : graceMs) && socket.state() == QLocalSocket::ConnectedState)
          tell(holder);
      char answer = 0;
      if (!socket.getChar(&answer)) break;
      if (answer != taken) {
        qCWarning(instanceLog, "The instance at %s%s refused the files of this launch; this launch ends",
                  qPrintable(endpoint_), qPrintable(processText(holder)));
        return Role::refused;
      }
    }
    if (next == parts.size()) return Role::handedOver;
  }
}

bool SingleInstance::listen() {
  // Nobody listens there: a socket left at the endpoint is stale. Anything else there is not
  // this program's to remove.
  struct stat taken {};
  if (::lstat(QFile::encodeName(socketPath(endpoint_)).constData(), &taken) == 0 && !S_ISSOCK(taken.st_mode)) {
    qCWarning(instanceLog,
              "Cannot listen on %s: the name is taken by %s, not by this program's socket, and is left as it is; "
              "this launch runs on its own",
              qPrintable(endpoint_), S_ISDIR(taken.st_mode) ? "a folder" : "a file");
    return false;
  }
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  QLocalServer::removeServer(endpoint_);
  if (!server_->listen(endpoint_)) {
    qCWarning(instanceLog, "Cannot listen on %s (%s); this launch runs on its own", qPrintable(endpoint_),
              qPrintable(server_->errorString()));
    server_.reset();
    return false;
  }
  // A program on its way out takes nothing more: a launch from then on starts anew.
  if (QCoreApplication* app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, &SingleInstance::close);
  connect(server_.get(), &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      unheard_.emplace_back(socket);
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::disconnected, this, &SingleInstance::noteHeard);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] { receive(*socket); });
      if (socket->bytesAvailable() > 0) receive(*socket);
    }
  });
  return true;
}

void SingleInstance::hearWaitingLaunches(std::function<void()> done) {
  whenHeard_ = std::move(done);
  if (launchWaiting()) {
    hearingLimit_.start();
    return;
  }
  noteHeard();
}

bool SingleInstance::launchWaiting() {
  if (!server_ || !server_->isListening()) return false;
  std::erase_if(unheard_, [](const QPointer<QLocalSocket>& socket) {
    return !socket || socket->state() != QLocalSocket::ConnectedState;
  });
  if (!unheard_.empty()) return true;
  // A connection the server has yet to take (its notifier takes it on the next pass).
  pollfd queued{int(server_->socketDescriptor()), POLLIN, 0};
  return ::poll(&queued, 1, 0) == 1;
}

void SingleInstance::noteHeard() {
  if (!whenHeard_ || launchWaiting()) return;
  hearingLimit_.stop();
  std::exchange(whenHeard_, {})();
}

void SingleInstance::close() {
  if (!server_) return;
  server_->close();
  for (QLocalSocket* socket : server_->findChildren<QLocalSocket*>(Qt::FindDirectChildrenOnly)) socket->abort();
}

void SingleInstance::receive(QLocalSocket& socket) {
  const QPointer<QLocalSocket> guard(&socket);
  const auto refuse = [&socket] {
    socket.putChar(refused);
    socket.flush();
    socket.abort();
  };
  while (guard && socket.bytesAvailable() >= 4) {
    const quint32 size = qFromBigEndian<quint32>(socket.peek(4).constData());
    if (size > largestMessage) return refuse();
    if (socket.bytesAvailable() < 4 + qint64(size)) return;
    socket.skip(4);
    const QByteArray payload = socket.read(size);
    if (!payload.isEmpty() && !payload.endsWith('\0')) return refuse();
    QStringList paths;
    for (const QByteArray& path : payload.split('\0').mid(0, payload.count('\0'))) {
      paths << NativePath::fromBytes(path);
      if (!QDir::isAbsolutePath(paths.back())) return refuse();
    }
    // The launch hangs up once every part is taken.
    socket.putChar(taken);
    socket.flush();
    std::erase(unheard_, guard);
    if (paths.isEmpty())
      qCInfo(instanceLog, "Asked to come forward");
    else
      qCInfo(instanceLog, "Opening %s", qPrintable(NativePath::displayed(paths.join(QStringLiteral(", ")))));
    Q_EMIT requested(paths);
    noteHeard();
  }
}
