/*
 * Puts one tray icon for the whole process in the notification area, with a menu to show the
 * window, toggle the VPN and exit. It turns window close requests into hides while the icon can
 * bring the window back. The icon, the current tray and the exit flag are process-wide statics
 * shared by every DesktopTray, and only the tray that last ran init is current and receives clicks
 * and close requests. init installs the close guard, then either docks the icon or polls for a
 * tray host and docks later. exitApp runs the exit callback under a time limit, removes the icon
 * and window, then ends the process.
 */
#include "services/app/desktop_tray.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QTimer>
#include <QWindow>

#include "services/app/tray_diagnostics.h"
#include "services/app/tray_menu_probe.h"
#include "services/app/window_close_guard.h"
#include "support/console.h"
#include "support/lifetime.h"
#include "support/signal_wait.h"

namespace ovrin {
namespace {

#ifdef Q_OS_WIN
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

const QString kTurnOn = QStringLiteral("Включить VPN");
const QString kTurnOff = QStringLiteral("Отключить VPN");

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The process's one icon, and the tray that receives its events and the window's close requests.
QPointer<QSystemTrayIcon>& sharedIcon() {
    static QPointer<QSystemTrayIcon> icon;
    return icon;
}
QPointer<DesktopTray>& currentTray() {
    static QPointer<DesktopTray> tray;
    return tray;
}
// Set by the first "Выход" of any tray: from then on no close request becomes a hide.
bool& exitUnderway() {
    static bool underway = false;
    return underway;
}

QSystemTrayIcon* ensureSharedIcon() {
    // Parented to the application object, so the icon is created on first use and outlives any one
    // tray.
    if (!sharedIcon()) sharedIcon() = new QSystemTrayIcon(QCoreApplication::instance());
    return sharedIcon();
}

QString sizedAsset(const QString& asset, int size) {
    QString name = asset;
    if (name.endsWith(QLatin1String(".png"))) name.chop(4);
    // For example, ":/tray.png" with size 16 gives ":/tray_16.png". A name without ".png" simply
    // gets the suffix appended.
    return name + QStringLiteral("_%1.png").arg(size);
}

// Runs onExit and reports its end through `done`, whatever the outcome.
QCoro::Task<> runExitPreparation(DesktopTray::Callback onExit, QPointer<SignalWaiter> done) {
    try {
        // Any exception, from the call or the awaited task, is logged instead of passed on, so the
        // waiter below still learns that the preparation ended.
        if (onExit) co_await onExit();
    } catch (...) {
        consoleLine(QStringLiteral("[TRAY] exit preparation failed: ") + errorText(std::current_exception()));
    }
    if (done) done->finish(true);
}

void endThroughEventLoop(int code) {
    // Queued, so exit is called from the event loop after the current handler returns, not inside
    // it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

}  // namespace

QString trayBoundsNumber(std::optional<double> value) {
    if (!value) return QStringLiteral("null");
    // Whole numbers keep one decimal, as real numbers are written in the log ("22.0").
    if (*value == static_cast<double>(static_cast<long long>(*value))) return QString::number(*value, 'f', 1);
    return QString::number(*value, 'g', 15);
}

DesktopTray::DesktopTray(Callback onExit, Callback onToggleVpn, Options options, QObject* parent)
    : QObject(parent),
      _onExit(std::move(onExit)),
      _onToggleVpn(std::move(onToggleVpn)),
      _options(std::move(options)) {
    // An explicit window in the options wins; otherwise the close guard's main window is taken.
    _window = _options.window ? _options.window : WindowCloseGuard::mainWindow();
}

DesktopTray::~DesktopTray() {
    // Detaches the menu only while it is still the shared icon's, because _menu is destroyed with
    // this tray. The icon itself stays, since another tray may use it.
    if (sharedIcon() && sharedIcon()->contextMenu() == _menu.get()) sharedIcon()->setContextMenu(nullptr);
}

void DesktopTray::installCloseGuard(QWindow* window) {
    WindowCloseGuard::install(window ? window : WindowCloseGuard::mainWindow());
}

QWindow* DesktopTray::window() const {
    return _window;
}

QSystemTrayIcon* DesktopTray::trayIcon() {
    return sharedIcon();
}

QAction* DesktopTray::menuItem(const QString& key) const {
    if (!_menu) return nullptr;
    for (QAction* action : _menu->actions()) {
        if (action->objectName() == key) return action;
    }
    return nullptr;
}

bool DesktopTray::_supported() const {
    // Tray icons and menus are widgets: without a QApplication there is no tray at all.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    // An isSupported callback in the options replaces the platform's availability check.
    return _options.isSupported ? _options.isSupported() : QSystemTrayIcon::isSystemTrayAvailable();
}

bool DesktopTray::_isCurrent() const {
    return currentTray() == this;
}

bool DesktopTray::_iconCanBringWindowBack() const {
    // The icon must have been shown by this tray, still exist and be visible, and a host must
    // still be available. Only then is hiding the window reversible.
    return _iconShown && sharedIcon() && sharedIcon()->isVisible() && _supported();
}

QCoro::Task<> DesktopTray::init() {
    // A second init only logs, so the close-guard connection and docking happen once per tray.
    if (_initialized) {
        TrayDiagnostics::log(QStringLiteral("init skipped initialized=true windows=") + boolText(kWindows));
        co_return;
    }
    _initialized = true;
    TrayDiagnostics::log(QStringLiteral("init start"));

    installCloseGuard(_window);
    if (auto* guard = WindowCloseGuard::of(_window)) {
        connect(guard, &WindowCloseGuard::closeRequested, this, &DesktopTray::onWindowClose);
    }
    // Set before docking, so this tray handles close requests even while no host exists.
    currentTray() = this;

    const bool supported = _supported();
    TrayDiagnostics::log(QStringLiteral("trayManager.isSupported=") + boolText(supported));
    if (!supported) {
        // Without a host, the polling timer docks the icon later, and init returns without error.
        _watchForHost();
        co_return;
    }
    co_await _dock();
}

// Icon, tooltip, menu and listener on the process's one icon, then the bounds line.
QCoro::Task<> DesktopTray::_dock() {
    const QString key =
        _options.iconAsset.startsWith(QLatin1String(":/")) ? _options.iconAsset.mid(2) : _options.iconAsset;
    QFile asset(_options.iconAsset);
    QByteArray bytes;
    QPixmap pixmap;
    if (asset.open(QIODevice::ReadOnly)) bytes = asset.readAll();
    // An unreadable file and bytes that are not a PNG fail the same way: the failure is logged,
    // then thrown out of _dock.
    if (bytes.isEmpty() || !pixmap.loadFromData(bytes, "PNG")) {
        const TrayAssetException failure(QStringLiteral("Unable to load asset: ") + key);
        TrayDiagnostics::logError(QStringLiteral("asset load failed"), failure.text(),
                                  QStringLiteral("#0 DesktopTray::init (loading the tray icon)"));
        throw failure;
    }
    TrayDiagnostics::log(QStringLiteral("asset loaded key=") + key + QStringLiteral(" bytes=") +
                         QString::number(bytes.size()));

    TrayDiagnostics::log(QStringLiteral("setIcon start"));
    QIcon icon(pixmap);
    // Size variants are optional; each missing one is skipped, and the main pixmap stands alone.
    for (const int size : {16, 24, 32, 48}) {
        QPixmap smaller(sizedAsset(_options.iconAsset, size));
        if (!smaller.isNull()) icon.addPixmap(smaller);
    }
    QSystemTrayIcon* tray = ensureSharedIcon();
    tray->setIcon(icon);
    // From here on, close requests may hide the window, because _iconShown is now true.
    tray->show();
    _iconShown = true;
    TrayDiagnostics::log(QStringLiteral("setIcon done"));
    tray->setToolTip(QStringLiteral("OvrinVPN"));
    TrayDiagnostics::log(QStringLiteral("setToolTip done"));

    _buildMenu();
    // Docking again builds a new menu, and the old one is destroyed when _menu is replaced.
    tray->setContextMenu(_menu.get());

    // The platform opens the context menu on a right click; there is nothing else to choose.
    TrayDiagnostics::log(QStringLiteral("menu: trigger=rightClicked; actual=rightClicked"));
    // Only the current tray's listener is connected, so the icon's clicks reach one tray.
    disconnect(tray, &QSystemTrayIcon::activated, nullptr, nullptr);
    connect(tray, &QSystemTrayIcon::activated, this, &DesktopTray::_onTrayActivated);
    TrayDiagnostics::log(QStringLiteral("menu/listener done trayIcon=true"));

    co_await _logBoundsLater();
}

// Qt has no signal for a notification area that appears (on X11: a new owner of the
// _NET_SYSTEM_TRAY_S<n> selection), so the availability is asked again at a modest interval.
// The query is cheap (a cached answer on Windows, one selection-owner request on X11).
void DesktopTray::_watchForHost() {
    // The timer is created once and only restarted on later calls. It is parented to this tray.
    if (!_hostCheck) {
        _hostCheck = new QTimer(this);
        _hostCheck->setInterval(_options.hostCheckInterval);
        connect(_hostCheck, &QTimer::timeout, this, &DesktopTray::_onHostCheck);
    }
    _hostCheck->start();
}

void DesktopTray::_onHostCheck() {
    // Polling stops for good once exit has begun, another tray became current or the icon is
    // already shown.
    if (_exiting || exitUnderway() || !_isCurrent() || _iconShown) {
        _hostCheck->stop();
        return;
    }
    // While there is still no host, the timer keeps running and asks again on the next tick.
    if (!_supported()) return;
    _hostCheck->stop();
    TrayDiagnostics::log(QStringLiteral("trayManager.isSupported=true"));
    // Docked detached, since a timer slot cannot await.
    startDetached(_dock(), QStringLiteral("DesktopTray late init"), QStringLiteral("[TRAY]"));
}

QCoro::Task<> DesktopTray::_logBoundsLater() {
    // The guard is checked after the delay because the tray may be deleted while the coroutine
    // waits.
    const LifetimeGuard alive(this);
    QTimer delay;
    delay.setSingleShot(true);
    delay.start(_options.boundsDelay);
    co_await nextSignal(&delay, &QTimer::timeout);
    if (!alive) co_return;
    try {
        QSystemTrayIcon* tray = sharedIcon();
        std::optional<double> width;
        std::optional<double> height;
        if (tray) {
            const QRect bounds = tray->geometry();
            // An invalid rectangle leaves both values empty, and each is then logged as "null".
            if (bounds.isValid()) {
                width = bounds.width();
                height = bounds.height();
            }
        }
        TrayDiagnostics::log(QStringLiteral("post-init trayIcon=") + boolText(tray != nullptr) +
                             QStringLiteral(" bounds=") + trayBoundsNumber(width) + QStringLiteral("x") +
                             trayBoundsNumber(height));
    } catch (...) {
        TrayDiagnostics::logError(QStringLiteral("post-init bounds failed"),
                                  errorText(std::current_exception()),
                                  QStringLiteral("#0 DesktopTray::init (icon bounds)"));
    }
}

void DesktopTray::_buildMenu() {
    _menu = std::make_unique<QMenu>();
    _menu->setObjectName(QStringLiteral("tray-menu"));
    QAction* show = _menu->addAction(QStringLiteral("Открыть OvrinVPN"));
    show->setObjectName(QString::fromLatin1(kMenuShow));
    connect(show, &QAction::triggered, this,
            [this] { startDetached(showWindow(), QStringLiteral("showWindow"), QStringLiteral("[TRAY]")); });

    // "Включить VPN" at build, unless the engine state already arrived (a menu built late).
    QAction* vpn = _menu->addAction(_vpnActive ? kTurnOff : kTurnOn);
    vpn->setObjectName(QString::fromLatin1(kMenuVpn));
    vpn->setEnabled(_vpnEnabled);
    // Kept so setVpnState can relabel this action later. Before any menu exists, setVpnState only
    // records the state.
    _vpnItem = vpn;
    connect(vpn, &QAction::triggered, this, [this] {
        if (_onToggleVpn)
            startDetached(_onToggleVpn(), QStringLiteral("onToggleVpn"), QStringLiteral("[TRAY]"));
    });

    QAction* separator = _menu->addSeparator();
    separator->setEnabled(false);

    QAction* exit = _menu->addAction(QStringLiteral("Выход"));
    exit->setObjectName(QString::fromLatin1(kMenuExit));
    connect(exit, &QAction::triggered, this,
            [this] { startDetached(exitApp(), QStringLiteral("exitApp"), QStringLiteral("[TRAY]")); });
    attachTrayMenuProbe(_menu.get());
}

void DesktopTray::_onTrayActivated(QSystemTrayIcon::ActivationReason reason) {
    // A click reaching a tray that is no longer current is ignored, a second check besides the
    // disconnect in _dock.
    if (!_isCurrent()) return;
    switch (reason) {
        case QSystemTrayIcon::Trigger:
            startDetached(showWindow(), QStringLiteral("showWindow"), QStringLiteral("[TRAY]"));
            break;
        case QSystemTrayIcon::Context:
            TrayDiagnostics::log(QStringLiteral("right click received"));
            break;
        default:
            break;  // double and middle clicks do nothing
    }
}

void DesktopTray::onWindowClose() {
    // Once any tray began exiting, or when this tray is not current, the request is left alone.
    if (_exiting || exitUnderway() || !_isCurrent()) return;
    if (!_iconCanBringWindowBack()) {
        // Hidden with no icon, the window could never come back and the program never end.
        consoleLine(QStringLiteral("[TRAY] close requested; no tray icon, minimising window"));
        if (_window) _window->showMinimized();
        return;
    }
    consoleLine(QStringLiteral("[TRAY] close requested; hiding window"));
    startDetached(hideWindow(), QStringLiteral("hideWindow"), QStringLiteral("[TRAY]"));
}

QCoro::Task<> DesktopTray::hideWindow() {
    if (_window) _window->hide();
    co_return;
}

QCoro::Task<> DesktopTray::showWindow() {
    if (!_window) co_return;
    // Only the minimised flag is cleared, so other state flags such as maximised are kept.
    if (_window->windowStates() & Qt::WindowMinimized) {
        _window->setWindowStates(_window->windowStates() & ~Qt::WindowMinimized);
    }
    _window->show();
    _window->raise();
    _window->requestActivate();
    co_return;
}

// Stored even without a menu, so _buildMenu picks the state up later.
void DesktopTray::setVpnState(bool active, bool enabled) {
    _vpnActive = active;
    _vpnEnabled = enabled;
    if (!_vpnItem) return;
    const QString label = active ? kTurnOff : kTurnOn;
    _vpnItem->setText(label);
    _vpnItem->setEnabled(enabled);
    TrayDiagnostics::log(QStringLiteral("vpn menu active=") + boolText(active) + QStringLiteral(" enabled=") +
                         boolText(enabled) + QStringLiteral(" label=") + label);
}

QCoro::Task<> DesktopTray::exitApp() {
    // Re-entry is ignored. exitUnderway also stops every other tray from hiding the window or
    // docking from now on.
    if (_exiting) co_return;
    _exiting = true;
    exitUnderway() = true;
    const LifetimeGuard alive(this);

    // The waiter lives on the heap and is watched through a QPointer, so the detached preparation
    // may outlive this wait. After deleteLater removes the waiter, a late finish does nothing.
    auto* done = new SignalWaiter;
    QPointer<SignalWaiter> watch(done);
    startDetached(runExitPreparation(_onExit, watch), QStringLiteral("onExit"), QStringLiteral("[TRAY]"));
    // The preparation may already have finished before this line, in which case the wait is
    // skipped. Otherwise the wait is bounded by exitPreparationLimit.
    if (!done->signalled()) co_await waitForSignal(done, &SignalWaiter::done, _options.exitPreparationLimit);
    if (!done->signalled())
        consoleLine(QStringLiteral("[TRAY] exit preparation did not finish in time; exiting"));
    done->deleteLater();

    if (QSystemTrayIcon* tray = sharedIcon()) {
        tray->hide();
        tray->setContextMenu(nullptr);
        // Deleting the icon empties the shared QPointer, so a later ensureSharedIcon would build a
        // new icon.
        delete tray;
    }
    // If this tray was deleted during the wait, its members cannot be read, so the guard's main
    // window is taken instead.
    QWindow* window = alive ? _window.data() : WindowCloseGuard::mainWindow();
    if (window) {
        WindowCloseGuard::remove(window);
        window->hide();
        window->destroy();
    }
    const auto endProcess =
        alive && _options.endProcess ? _options.endProcess : std::function<void(int)>(endThroughEventLoop);
    endProcess(0);
}

}  // namespace ovrin
