// SingleInstance: one running program per user. The first launch listens on a local socket
// (QLocalServer) in the user's runtime folder; a later launch connects there, hands over its
// files as absolute paths (byte for byte, in parts of at most 4 MiB) and ends. An instance that
// does not answer (busy, stopped, or killed and not yet torn down) is waited for until it
// answers or its socket goes away; an endpoint left by an instance that died is then removed and
// taken over. A hand-over the instance refuses is not tried again. An instance about to end hears
// the launches that reached it, then stops listening. Without a usable socket a launch runs on
// its own; a folder or file at the endpoint that is no socket is left as it is. The endpoint is the socket's path: QUARNEL_INSTANCE when set (a bare name goes to the
// temporary folder), else "quarnel.instance" in the runtime folder. GUI thread (or the one thread
// that owns it).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLocalServer;
class QLocalSocket;

class SingleInstance final : public QObject {
  Q_OBJECT
public:
  enum class Role {
    handedOver, // a running instance took the files: this launch ends
    listening,  // this is the running instance
    alone,      // no socket: this launch runs on its own
    refused,    // the running instance refused the files: this launch ends, with a warning
  };

  static QString defaultEndpoint();

  explicit SingleInstance(QString endpoint = defaultEndpoint(), QObject* parent = nullptr);
  ~SingleInstance() override;

  // Hands `paths` (made absolute against the working folder) to the running instance, or else
  // becomes it. Blocks while an instance holds the endpoint without answering, and while another
  // launch is between its look for an instance and its listening; either wait is logged once.
  Role start(const QStringList& paths);
  const QString& endpoint() const { return endpoint_; }
  // Calls `done` once every later launch that has reached this instance is heard: it handed over
  // its files (requested) or went away; one that sends nothing for three seconds is given up. At
  // once when none is waiting. For the moment before the program ends, so that a launch that
  // reached it is heard rather than lost; a later call replaces a `done` still waiting.
  void hearWaitingLaunches(std::function<void()> done);
  // Stops listening (at the latest as the application is about to quit): a later launch starts
  // anew, and launches still connected are let go, so that one not yet heard takes this program's
  // place at once instead of waiting for it to end.
  void close();

Q_SIGNALS:
  // A later launch's files, absolute paths; none when it was started without files.
  void requested(const QStringList& paths);

private:
  // Hands the paths to the instance at the endpoint: handedOver or refused; none when nobody
  // listens there.
  std::optional<Role> handOver(const QStringList& paths) const;
  bool listen();
  void receive(QLocalSocket& socket);
  // Whether a launch has connected and not yet handed over its first message.
  bool launchWaiting();
  // Calls the `done` of hearWaitingLaunches once no launch waits.
  void noteHeard();

  QString endpoint_;
  std::unique_ptr<QLocalServer> server_;
  // The connections that have not yet handed over a message.
  std::vector<QPointer<QLocalSocket>> unheard_;
  std::function<void()> whenHeard_;
  QTimer hearingLimit_;
};
