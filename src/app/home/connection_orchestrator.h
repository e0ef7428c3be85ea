#pragma once
// The home screen's connection core: it owns the engine controllers for the screen's whole life,
// decides which one is current, runs connect and disconnect, follows the current engine's states,
// keeps the offered accesses in step with the session, re-checks the access while connected and
// stops the tunnel when the selected access is withdrawn.
//
// Each connect attempt takes a generation; a stop, logout (abandonAttempt) or newer attempt makes
// an older one end silently at its next check. The per-protocol part of an attempt is a
// ConnectionStrategy (addStrategy). What the screen shows lives in the HomeViewModel.
#include <qcoro/qcorotask.h>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <map>
#include <memory>

#include "home/connection_strategy.h"
#include "home/home_settings.h"
#include "services/session/protocol_switch.h"
#include "services/vpn/protocol_service.h"

class QTimer;

namespace ovrin {

class HomeViewModel;
class SessionController;

class ConnectionOrchestrator : public QObject {
    Q_OBJECT
  public:
    // `session` and `view` must outlive this object. Builds the engines through
    // settings.engineFactory; Hysteria 2 is current until another protocol is activated.
    ConnectionOrchestrator(SessionController* session, HomeViewModel* view, const HomeSettings& settings,
                           QObject* parent = nullptr);
    ~ConnectionOrchestrator() override;

    // Ends every attempt and hands the engines to background tasks that dispose and delete them.
    void dispose();

    // The "prepare and start" step for accesses of `protocol` (lower case, e.g. "hysteria").
    void addStrategy(const QString& protocol, std::unique_ptr<ConnectionStrategy> strategy);

    ProtocolService* currentEngine() const { return _current; }
    quint64 generation() const { return _generation; }
    // An attempt in flight ends silently at its next check (logout, exit from the tray).
    void abandonAttempt() { ++_generation; }
    void startAccessTimer();
    void stopAccessTimer();

    // Connect when disconnected or failed, disconnect while connecting or connected; nothing
    // while stopping.
    QCoro::Task<> toggleConnection();
    // One session sync for the refresh button; fails again with the sync's failure.
    QCoro::Task<> refreshAccesses();
    void changeServer(const QString& serverId);
    void changeProtocol(const QString& accessId);
    // Offers the session's usable accesses; stops the engine when the selected one went away
    // while not disconnected.
    void applyAccesses();

  Q_SIGNALS:
    // The current engine reported a state and the view shows it.
    void engineStateChanged(ovrin::ProtocolServiceState state);
    // The offered accesses were taken from the session again.
    void accessesApplied();
    // A transient message bar at the bottom of the screen.
    void messageBarRequested(const QString& text);

  private:
    ProtocolService* _engineForAccess(const ClientAccess& access) const;
    QCoro::Task<> _activateSelectedEngine();
    QMetaObject::Connection _listenTo(ProtocolService* engine);
    void _onEngineState(ProtocolService* engine, ProtocolServiceState state);
    QCoro::Task<> _stopForLostAccess();
    QString _failureText(const std::exception_ptr& failure, const ConnectionAttempt& attempt) const;

    SessionController* _session;
    HomeViewModel* _view;
    std::chrono::milliseconds _accessCheckInterval;

    std::map<ProtocolRuntimeKind, ProtocolService*> _engines;
    ProtocolService* _singBox = nullptr;  // placeholder engine, never current
    ProtocolService* _current = nullptr;
    std::map<QString, std::unique_ptr<ConnectionStrategy>> _strategies;
    QMetaObject::Connection _stateSubscription;
    quint64 _generation = 0;
    QTimer* _accessTimer = nullptr;
    bool _disposed = false;
};

}  // namespace ovrin
