#pragma once
// The home screen's composition root: what the session gate creates and the QML page sees.
//
// It builds the screen's parts — the view model the page reads (`view`), the connection
// orchestrator, the latency monitor, the status loaders and the logout coordinator — wires them
// together, and forwards the page's operations to them. Construction is the screen's start,
// destruction (or dispose()) its end. Feature controllers (tray, update, ...) are composed here
// beside the parts: they receive parts() and are exposed to the page as properties of their own;
// they do not add members to the parts. See docs/architecture.md, "Home screen core".
#include <qcoro/qcorotask.h>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include "home/home_parts.h"
#include "home/home_settings.h"
#include "home/home_view_model.h"

namespace ovrin {

class HomeController : public QObject {
    Q_OBJECT
    Q_PROPERTY(ovrin::HomeViewModel* view READ view CONSTANT)
  public:
    // `session` belongs to the app and must outlive this controller.
    explicit HomeController(SessionController* session, HomeSettings settings = {},
                            QObject* parent = nullptr);
    ~HomeController() override;

    // The screen's end; the destructor runs it too. Engines are disposed in the background.
    void dispose();

    const HomeParts& parts() const { return _parts; }
    HomeViewModel* view() const { return _parts.view; }
    ConnectionOrchestrator* connection() const { return _parts.connection; }

    // ---- operations for the page (each starts its work and returns) ----
    Q_INVOKABLE void toggleConnection();
    Q_INVOKABLE void changeServer(const QString& serverId);
    Q_INVOKABLE void changeProtocol(const QString& accessId);
    Q_INVOKABLE void refreshAccesses();
    Q_INVOKABLE void logout();
    // The desktop parameters panel was built: logs the PING card when what it shows changed.
    Q_INVOKABLE void onPingCardBuilt();

    // ---- the same operations, awaitable (tray, tests) ----
    QCoro::Task<> _toggleConnection();
    // Fails again with the sync's failure after resetting the button.
    QCoro::Task<> _refreshAccesses();
    // Stops the VPN, then forgets the session; false when it did not log out.
    QCoro::Task<bool> _logout();

  Q_SIGNALS:
    // A transient message bar at the bottom of the screen.
    void messageBarRequested(const QString& text);
    // For the tray: active while connecting, connected or stopping; enabled unless stopping.
    void trayVpnStateChanged(bool active, bool enabled);

  private:
    void _onSessionChanged();
    void _onEngineState(ProtocolServiceState state);

    HomeSettings _settings;
    HomeParts _parts;
    QMetaObject::Connection _sessionSubscription;
    bool _disposed = false;
};

}  // namespace ovrin
