// tray_harness: a window, close-to-tray and the real tray icon with its menu, driven by a
// stand-in home screen whose engine connects and stops after a short delay.
//   tray_harness [--connect-ms N] [--icon-asset PATH]
// Reports on standard output, one line each:
//   icon <x> <y> <w> <h>           the docked icon's place on the screen, once known
//   menu-open                       followed by one "menu-item <key> <x> <y> <w> <h> <enabled> <label>"
//   menu-closed
//   window visible=<true|false>
//   state <name>                    each engine state the stand-in reports
//   item-changed <key> <enabled> <label> menu-visible=<true|false>   a menu item changed
//   exit-prepared                   the home side's exit preparation ran
// Reads commands from standard input: "close" asks the window to close (as its close button does).
// The process ends through the tray's "Выход" (exit code 0).
#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QBackingStore>
#include <QCommandLineParser>
#include <QMenu>
#include <QPainter>
#include <QRasterWindow>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>

#include "services/api/api_config.h"
#include "services/app/desktop_tray.h"
#include "services/app/tray_diagnostics.h"
#include "services/app/tray_controller.h"

using namespace ovrin;

namespace {

void report(const QString& line) {
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class Window : public QRasterWindow {
  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), QColor(0x09, 0x0B, 0x10));
        painter.setPen(QColor(0xFF, 0xD4, 0x5C));
        painter.drawText(QRect(QPoint(0, 0), size()), Qt::AlignCenter, QStringLiteral("OvrinVPN"));
    }
};

class Engine : public ProtocolService {
  public:
    QCoro::Task<> start(QString, QString) override { co_return; }
    QCoro::Task<> stop() override {
        _setState(ProtocolServiceState::disconnected);
        co_return;
    }
    QCoro::Task<> dispose() override {
        _closeStreams();
        co_return;
    }
    bool isRunning() const override { return state() == ProtocolServiceState::connected; }
    void move(ProtocolServiceState s) { _setState(s); }
};

class Home : public QObject, public TrayHomeSide {
  public:
    explicit Home(int stepMs) : _stepMs(stepMs) {
        _engine.connectStates(this, [this](ProtocolServiceState s) {
            report(QStringLiteral("state ") + protocolServiceStateName(s));
            if (tray) tray->onEngineState(s);
        });
    }
    TrayController* tray = nullptr;

    ProtocolServiceState trayEngineState() const override { return _engine.state(); }
    QCoro::Task<> toggleConnection() override {
        const bool up = _engine.state() == ProtocolServiceState::connected ||
                        _engine.state() == ProtocolServiceState::connecting;
        _engine.move(up ? ProtocolServiceState::stopping : ProtocolServiceState::connecting);
        const auto next = up ? ProtocolServiceState::disconnected : ProtocolServiceState::connected;
        QTimer::singleShot(_stepMs, this, [this, next] { _engine.move(next); });
        co_return;
    }
    void advanceConnectionGeneration() override {}
    void stopPingMonitor() override {}
    void stopAccessTimer() override {}
    ProtocolService* activeEngine() const override { return const_cast<Engine*>(&_engine); }
    QList<ProtocolService*> enginesToDisposeOnExit() const override {
        report(QStringLiteral("exit-prepared"));
        return {const_cast<Engine*>(&_engine)};
    }

  private:
    int _stepMs;
    Engine _engine;
};

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("connect-ms"), QStringLiteral("engine step"), QStringLiteral("ms"),
                      QStringLiteral("300")});
    parser.addOption({QStringLiteral("icon-asset"), QStringLiteral("icon"), QStringLiteral("path"),
                      QString::fromLatin1(DesktopTray::kIconAsset)});
    parser.process(app);
    // As start-up does: the log goes to the configuration directory, resolved once.
    TrayDiagnostics::setDirectory(ApiConfig::defaultConfigDirectory());

    Window window;
    window.setTitle(QStringLiteral("vyr_vpn"));
    window.setGeometry(40, 80, 360, 220);
    QObject::connect(&window, &QWindow::visibleChanged, [](bool visible) {
        report(QStringLiteral("window visible=") +
               (visible ? QStringLiteral("true") : QStringLiteral("false")));
    });
    window.show();
    DesktopTray::installCloseGuard(&window);

    Home home(parser.value(QStringLiteral("connect-ms")).toInt());
    DesktopTray::Options options;
    options.iconAsset = parser.value(QStringLiteral("icon-asset"));
    TrayController controller(home, options);
    home.tray = &controller;
    controller.start();

    // Where the icon landed, and the menu's items once it is open (for clicks and screenshots).
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QSystemTrayIcon* icon = DesktopTray::trayIcon();
        DesktopTray* tray = controller.desktopTray();
        if (!icon || !tray || !tray->menu() || !icon->geometry().isValid()) return;
        const QRect g = icon->geometry();
        report(QStringLiteral("icon %1 %2 %3 %4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height()));
        poll.stop();
        QMenu* menu = tray->menu();
        QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
            QTimer::singleShot(150, menu, [menu] {
                report(QStringLiteral("menu-open"));
                for (QAction* action : menu->actions()) {
                    if (action->isSeparator()) continue;
                    const QRect r = menu->actionGeometry(action).translated(menu->pos());
                    report(QStringLiteral("menu-item %1 %2 %3 %4 %5 %6 %7")
                               .arg(action->objectName())
                               .arg(r.x())
                               .arg(r.y())
                               .arg(r.width())
                               .arg(r.height())
                               .arg(action->isEnabled() ? QStringLiteral("true") : QStringLiteral("false"),
                                    action->text()));
                }
            });
        });
        QObject::connect(menu, &QMenu::aboutToHide, menu, [] { report(QStringLiteral("menu-closed")); });
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) continue;
            QObject::connect(action, &QAction::changed, menu, [action, menu] {
                report(QStringLiteral("item-changed %1 %2 %3 menu-visible=%4")
                           .arg(action->objectName(),
                                action->isEnabled() ? QStringLiteral("true") : QStringLiteral("false"),
                                action->text(),
                                menu->isVisible() ? QStringLiteral("true") : QStringLiteral("false")));
            });
        }
    });
    poll.start(100);

    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        if (QByteArray(buffer, int(n)).contains("close")) window.close();
    });
    return QApplication::exec();
}
