#pragma once
// The home screen's side of the tray: creates the DesktopTray, keeps its VPN item in step with
// the engine state, switches the VPN from the menu and prepares the process for "Выход".
//
// The home screen composes one TrayController and reaches it through TrayHomeSide. The
// DesktopTray it creates belongs to the application and outlives the screen (the tray is never
// torn down before the process ends); once the screen is gone its menu items do nothing, and
// "Выход" still releases the single-instance lock and ends the process.
#include <qcoro/qcorotask.h>
#include <QList>
#include <QObject>
#include <QPointer>

#include "services/app/desktop_tray.h"
#include "services/vpn/protocol_service.h"

namespace ovrin {

// The VPN item's reading for an engine state.
struct TrayVpnState {
    bool active = false;  // "Отключить VPN" when true, else "Включить VPN"
    bool enabled = true;  // greyed when false
    bool operator==(const TrayVpnState&) const = default;
};
TrayVpnState trayVpnStateFor(ProtocolServiceState state);

// What the tray needs from the home screen.
class TrayHomeSide {
  public:
    virtual ~TrayHomeSide() = default;
    virtual ProtocolServiceState trayEngineState() const = 0;
    // The connect button's operation.
    virtual QCoro::Task<> toggleConnection() = 0;
    // So that an attempt in flight ends silently at its next check.
    virtual void advanceConnectionGeneration() = 0;
    // Advances the latency monitor's generation and cancels its timer.
    virtual void stopPingMonitor() = 0;
    virtual void stopAccessTimer() = 0;
    // The current engine, or null when none has been chosen.
    virtual ProtocolService* activeEngine() const = 0;
    // The engines to dispose on exit, in order (Hysteria 2, then sing-box).
    virtual QList<ProtocolService*> enginesToDisposeOnExit() const = 0;
};

class TrayController : public QObject {
    Q_OBJECT
  public:
    // `side` must outlive this controller (it is the home screen that owns it).
    TrayController(TrayHomeSide& side, DesktopTray::Options trayOptions = {}, QObject* parent = nullptr);

    // Starts _initDesktopTray without waiting for it.
    void start();
    // Creates the tray, runs its init and shows the current engine state in the menu.
    QCoro::Task<> _initDesktopTray();
    // The menu's VPN item: the connect button's operation, unless the engine is stopping.
    QCoro::Task<> _toggleFromTray();
    // Stops what must not outlive the process: the attempt in flight, the monitors' timers, the
    // engine; disposes the engines and releases the single-instance lock, in that order.
    QCoro::Task<> _exitFromTray();

    // The home screen's state listener reports every engine state here.
    void onEngineState(ProtocolServiceState state);

    DesktopTray* desktopTray() const { return _desktopTray; }

  private:
    TrayHomeSide& _side;
    DesktopTray::Options _trayOptions;
    QPointer<DesktopTray> _desktopTray;
};

}  // namespace ovrin
