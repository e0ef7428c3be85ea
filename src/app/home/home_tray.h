#pragma once
// The home screen's tray feature: the tray icon's view of this screen. It creates the
// DesktopTray when the screen starts (through TrayController), shows every engine state in the
// tray menu, switches the VPN from the menu and prepares the process for "Выход".
#include <QObject>
#include <QPointer>

#include "home/home_parts.h"
#include "services/app/tray_controller.h"

namespace ovrin {

class HomeTray : public QObject, public TrayHomeSide {
    Q_OBJECT
  public:
    // Starts the tray's init without waiting for it. `parts` must outlive this object.
    explicit HomeTray(const HomeParts& parts, QObject* parent = nullptr,
                      DesktopTray::Options trayOptions = {});
    ~HomeTray() override;

    // The screen's end: the tray (which lives on) no longer reaches this screen.
    void dispose();

    TrayController* controller() const { return _controller; }

    // ---- TrayHomeSide ----
    ProtocolServiceState trayEngineState() const override;
    QCoro::Task<> toggleConnection() override;
    void advanceConnectionGeneration() override;
    void stopPingMonitor() override;
    void stopAccessTimer() override;
    ProtocolService* activeEngine() const override;
    QList<ProtocolService*> enginesToDisposeOnExit() const override;

  private:
    HomeParts _parts;
    QPointer<TrayController> _controller;
};

}  // namespace ovrin
