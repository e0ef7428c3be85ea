#pragma once
// Logout: stop the VPN first, then forget the session. When the engine does not stop, the
// session, the device key and the running tunnel are all kept and the user is told so.
#include <qcoro/qcorotask.h>
#include <QObject>

namespace ovrin {

class ConnectionOrchestrator;
class HomeViewModel;
class SessionController;

class LogoutCoordinator : public QObject {
    Q_OBJECT
  public:
    // All three must outlive this object.
    LogoutCoordinator(SessionController* session, ConnectionOrchestrator* connection, HomeViewModel* view,
                      QObject* parent = nullptr);

    void dispose() { _disposed = true; }
    // False when it did not log out (already under way, the engine kept running, clear failed).
    QCoro::Task<bool> logout();

  Q_SIGNALS:
    void messageBarRequested(const QString& text);

  private:
    SessionController* _session;
    ConnectionOrchestrator* _connection;
    HomeViewModel* _view;
    bool _disposed = false;
};

}  // namespace ovrin
