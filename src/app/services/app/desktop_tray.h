#pragma once
// The notification-area icon with its menu, and close-to-tray for the main window.
//
// The home screen creates one DesktopTray when it starts and gives it two callbacks: toggle the
// VPN, and prepare for exit. Closing the window then hides it; the icon brings it back (left
// click or "Открыть OvrinVPN"), switches the VPN and ends the program ("Выход").
//
// There is one QSystemTrayIcon per process, shared by every DesktopTray: a home screen created
// after logout makes a further DesktopTray whose init() sets icon and menu on that same icon, so
// there is never a second icon. The newest initialised tray receives the icon's clicks and the
// window's close requests; older ones keep their (no longer shown) menus and do nothing.
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "support/errors.h"

class QAction;
class QTimer;
class QMenu;
class QWindow;

namespace ovrin {

// The tray icon asset could not be read.
OVRIN_EXCEPTION(TrayAssetException, AppException)

struct DesktopTrayOptions {
    // The window to hide and show; null: the main window (WindowCloseGuard::mainWindow()).
    QWindow* window = nullptr;
    // Whether a notification area exists; empty: QSystemTrayIcon::isSystemTrayAvailable().
    std::function<bool()> isSupported;
    // The icon; the same name with "_16", "_24", "_32", "_48" before ".png" adds smaller sizes.
    QString iconAsset = QStringLiteral(":/assets/tray_icon.png");
    std::chrono::milliseconds boundsDelay{500};
    // While init found no notification area, how often it looks again: a tray host that comes up
    // later (a panel started after the client, a restarted shell) then gets the icon and menu.
    // Qt itself re-docks an icon that is already shown when its host is replaced.
    std::chrono::milliseconds hostCheckInterval{2000};
    // How long "Выход" waits for onExit before ending the process anyway. The engines' own
    // stop limits are shorter; this only ends a wait that would otherwise never end.
    std::chrono::milliseconds exitPreparationLimit{20000};
    // Ends the process; empty: QCoreApplication::exit(code) through the event loop.
    std::function<void(int code)> endProcess;
};

class DesktopTray : public QObject {
    Q_OBJECT
  public:
    using Callback = std::function<QCoro::Task<>()>;

    static constexpr const char* kIconAsset = ":/assets/tray_icon.png";
    static constexpr const char* kMenuShow = "show";
    static constexpr const char* kMenuVpn = "vpn";
    static constexpr const char* kMenuExit = "exit";

    using Options = DesktopTrayOptions;

    DesktopTray(Callback onExit, Callback onToggleVpn, Options options = {}, QObject* parent = nullptr);
    ~DesktopTray() override;

    // Arms close interception on `window` (null: the main window): a close request then raises
    // an event instead of closing. Idempotent. Start-up calls it right after the single-instance
    // lock; init() calls it again.
    static void installCloseGuard(QWindow* window = nullptr);

    // Builds the tray, once per object; a second call only logs that it was skipped. Fails when
    // the icon asset cannot be read (after logging it); the window listener stays in force.
    // Without a notification area it returns early and keeps looking for one
    // (hostCheckInterval); once one appears the icon and menu are set up then.
    QCoro::Task<> init();
    // The window's close request: hides the window unless an exit is under way. With no tray
    // icon to bring it back, the window is minimised instead.
    void onWindowClose();
    QCoro::Task<> hideWindow();
    // Shows the window (restoring it when minimised), then gives it the focus.
    QCoro::Task<> showWindow();
    // Relabels the VPN item ("Отключить VPN" when active, else "Включить VPN") and greys it
    // unless enabled; the open menu changes too. Before the menu exists the state is only kept,
    // so a menu built later (a late notification area) reads right.
    void setVpnState(bool active, bool enabled);
    // Runs onExit (waits for it even when it fails), removes the icon, lifts the close guard,
    // destroys the window and ends the process with 0. Once only.
    QCoro::Task<> exitApp();

    bool isInitialized() const { return _initialized; }
    // Whether the icon has been set up (false while no notification area was ever found).
    bool isDocked() const { return _iconShown; }
    bool isExiting() const { return _exiting; }
    QMenu* menu() const { return _menu.get(); }
    QAction* menuItem(const QString& key) const;
    QWindow* window() const;

    // The process's one tray icon; null before the first init() that shows it and after exit.
    static QSystemTrayIcon* trayIcon();

  private:
    QCoro::Task<> _dock();
    void _watchForHost();
    void _onHostCheck();
    void _onTrayActivated(QSystemTrayIcon::ActivationReason reason);
    void _buildMenu();
    bool _isCurrent() const;
    bool _iconCanBringWindowBack() const;
    bool _supported() const;
    QCoro::Task<> _logBoundsLater();

    Callback _onExit;
    Callback _onToggleVpn;
    Options _options;
    bool _initialized = false;
    bool _exiting = false;
    bool _iconShown = false;
    bool _vpnActive = false;
    bool _vpnEnabled = true;
    QTimer* _hostCheck = nullptr;
    std::unique_ptr<QMenu> _menu;
    QPointer<QAction> _vpnItem;
    QPointer<QWindow> _window;
};

// Formats a tray bounds figure as the log writes it: "22.0", "22.5", or "null".
QString trayBoundsNumber(std::optional<double> value);

}  // namespace ovrin
