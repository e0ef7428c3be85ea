// The tray and close-to-tray: init's diagnostics, the menu, clicks, the VPN item's mapping, the
// close guard before and after init, the home side's exit preparation and "Выход" itself.
// The platform's notification area is replaced by a chosen answer (offscreen has none); the
// real one is exercised by ui.tray_x11.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include "services/api/api_config.h"
#include "services/app/desktop_single_instance.h"
#include "services/app/desktop_tray.h"
#include "services/app/tray_controller.h"
#include "services/app/tray_diagnostics.h"
#include "services/app/window_close_guard.h"
#include "support/signal_wait.h"
#include "test_support.h"

using namespace ovrin;
using namespace std::chrono_literals;
using ovrin::test::ConsoleCapture;
using ovrin::test::ScopedEnv;

namespace {

// The log's messages without their time stamps.
QStringList logMessages(const QString& home) {
    // The fixture points LOCALAPPDATA at its temporary home, so the tray log sits under OvrinVPN
    // there. A log not yet written gives an empty list.
    QFile file(QDir(home).filePath(QStringLiteral("OvrinVPN/ovrinvpn-tray.log")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    // Strips a leading date, a T, the time with its colons and fraction, and one space, leaving
    // the bare message for exact comparison.
    static const QRegularExpression stamp(QStringLiteral(R"(^\d{4}-\d\d-\d\dT[\d:.]+ )"));
    QStringList messages;
    // Each line is taken by value so remove can edit it. Empty lines, including the one after the
    // final newline, are skipped.
    for (QString line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        messages << line.remove(stamp);
    }
    return messages;
}

// An engine that records its calls into a shared journal.
class JournalEngine : public ProtocolService {
  public:
    // Keeps a reference to the journal, so the journal must outlive the engine.
    JournalEngine(QString name, QStringList& journal) : _name(std::move(name)), _journal(journal) {}
    bool stopFails = false;
    QCoro::Task<> start(QString, QString) override { co_return; }
    QCoro::Task<> stop() override {
        _journal << _name + QStringLiteral(" stop");
        // The stop is journalled before the throw, so a failing stop still shows up in the order.
        if (stopFails) throw ServiceStateException(QStringLiteral("stop failed"));
        co_return;
    }
    QCoro::Task<> dispose() override {
        // Journals whether the single-instance lock is still held at disposal, so the exit test
        // can tell that disposal ran before the lock was released.
        _journal << _name + QStringLiteral(" dispose lock=") +
                        (DesktopSingleInstance::isHeld() ? "held" : "free");
        co_return;
    }
    bool isRunning() const override { return false; }

  private:
    QString _name;
    QStringList& _journal;
};

// The home screen as the tray sees it.
class FakeHome : public QObject, public TrayHomeSide {
    Q_OBJECT
  public:
    // The value trayEngineState reports. Tests set it before init to choose the menu's starting
    // label.
    ProtocolServiceState state = ProtocolServiceState::disconnected;
    QStringList journal;
    int toggles = 0;
    // Declared after journal, so both engines bind their references to a list that is already
    // constructed.
    JournalEngine hysteria{QStringLiteral("hysteria"), journal};
    JournalEngine singBox{QStringLiteral("sing-box"), journal};
    // Points at hysteria unless a test clears it to model the case where no engine is chosen.
    ProtocolService* active = &hysteria;

    ProtocolServiceState trayEngineState() const override { return state; }
    QCoro::Task<> toggleConnection() override {
        ++toggles;
        co_return;
    }
    void advanceConnectionGeneration() override { journal << QStringLiteral("generation"); }
    void stopPingMonitor() override { journal << QStringLiteral("ping monitor"); }
    void stopAccessTimer() override { journal << QStringLiteral("access timer"); }
    ProtocolService* activeEngine() const override { return active; }
    // A const method hands out both engines as mutable pointers, hence the casts.
    QList<ProtocolService*> enginesToDisposeOnExit() const override {
        return {const_cast<JournalEngine*>(&hysteria), const_cast<JournalEngine*>(&singBox)};
    }
};

// Member order matters: home is created first, env then points LOCALAPPDATA at it, and the window
// exists before the constructor installs its close guard.
struct Fixture {
    QTemporaryDir home;
    ScopedEnv env{{"LOCALAPPDATA", home.path()}};
    QWindow window;
    QList<int> exitCodes;

    Fixture() {
        // As start-up does: the log goes to the configuration directory, resolved once.
        TrayDiagnostics::setDirectory(ApiConfig::defaultConfigDirectory());
        window.resize(320, 240);
        window.show();
        // The guard is installed before any tray exists, which closeBeforeInitDoesNothing relies
        // on.
        DesktopTray::installCloseGuard(&window);
    }
    // Short delays keep the tests fast, and endProcess records exit codes instead of ending the
    // test process.
    DesktopTray::Options options(bool supported = true) {
        DesktopTray::Options o;
        o.window = &window;
        o.isSupported = [supported] { return supported; };
        o.boundsDelay = 10ms;
        o.exitPreparationLimit = 2s;
        o.endProcess = [this](int code) { exitCodes << code; };
        return o;
    }
    // Asks the window to close, as its close button does.
    void requestClose() { QVERIFY(!window.close()); }
};

// Used for both tray callbacks wherever a test does not care what they do.
QCoro::Task<> noop() {
    co_return;
}

}  // namespace

class DesktopTrayTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // The second init may add only the "init skipped" line, so the expected log lists each step
    // once.
    void initLogsEachStepOnceAndBuildsTheMenu() {
        Fixture f;
        DesktopTray tray(noop, noop, f.options());
        test::await(tray.init());
        test::await(tray.init());

        // The expected log line needs the asset's byte count, which is read here from the same
        // resource.
        QFile asset(QStringLiteral(":/assets/tray_icon.png"));
        QVERIFY(asset.open(QIODevice::ReadOnly));
        const QStringList expected{
            QStringLiteral("init start"),
            QStringLiteral("trayManager.isSupported=true"),
            QStringLiteral("asset loaded key=assets/tray_icon.png bytes=%1").arg(asset.size()),
            QStringLiteral("setIcon start"),
            QStringLiteral("setIcon done"),
            QStringLiteral("setToolTip done"),
            QStringLiteral("menu: trigger=rightClicked; actual=rightClicked"),
            QStringLiteral("menu/listener done trayIcon=true"),
            // Offscreen there is no notification area to place the icon in.
            QStringLiteral("post-init trayIcon=true bounds=nullxnull"),
            QStringLiteral("init skipped initialized=true windows=false"),
        };
        QCOMPARE(logMessages(f.home.path()), expected);

        QSystemTrayIcon* icon = DesktopTray::trayIcon();
        QVERIFY(icon);
        QCOMPARE(icon->toolTip(), QStringLiteral("OvrinVPN"));
        QVERIFY(icon->isVisible());
        QCOMPARE(icon->contextMenu(), tray.menu());
        // The icon must offer every listed square size; on failure the missing side is printed.
        const QList<QSize> sizes = icon->icon().availableSizes();
        for (const int side : {16, 24, 32, 48, 64})
            QVERIFY2(sizes.contains(QSize(side, side)), qPrintable(QString::number(side)));

        // Four entries: show, vpn, a disabled separator and exit. With no engine state pushed yet,
        // the vpn label reads "Включить VPN".
        const QList<QAction*> items = tray.menu()->actions();
        QCOMPARE(items.size(), 4);
        QCOMPARE(items[0]->objectName(), QStringLiteral("show"));
        QCOMPARE(items[0]->text(), QStringLiteral("Открыть OvrinVPN"));
        QCOMPARE(items[1]->objectName(), QStringLiteral("vpn"));
        QCOMPARE(items[1]->text(), QStringLiteral("Включить VPN"));
        QVERIFY(items[2]->isSeparator());
        QVERIFY(!items[2]->isEnabled());
        QCOMPARE(items[3]->objectName(), QStringLiteral("exit"));
        QCOMPARE(items[3]->text(), QStringLiteral("Выход"));
        for (const int i : {0, 1, 3}) QVERIFY(items[i]->isEnabled());
    }

    // With the guard installed but no tray yet, the close is still refused, the window stays shown
    // and unminimised, and nothing is printed.
    void closeBeforeInitDoesNothing() {
        Fixture f;
        ConsoleCapture console;
        f.requestClose();
        QCoreApplication::processEvents();
        QVERIFY(f.window.isVisible());
        QVERIFY(!(f.window.windowStates() & Qt::WindowMinimized));
        QVERIFY(console.lines().isEmpty());
    }

    void clicksShowTheWindowAndRightClickIsLogged() {
        Fixture f;
        DesktopTray tray(noop, noop, f.options());
        test::await(tray.init());
        f.window.hide();

        // A double click must not show the window; only Trigger does. QTRY waits for the show to
        // take effect.
        Q_EMIT DesktopTray::trayIcon()->activated(QSystemTrayIcon::DoubleClick);
        QCoreApplication::processEvents();
        QVERIFY(!f.window.isVisible());
        Q_EMIT DesktopTray::trayIcon()->activated(QSystemTrayIcon::Trigger);
        QTRY_VERIFY(f.window.isVisible());

        f.window.hide();
        tray.menuItem(QStringLiteral("show"))->trigger();
        QTRY_VERIFY(f.window.isVisible());

        // A context click is only logged.
        Q_EMIT DesktopTray::trayIcon()->activated(QSystemTrayIcon::Context);
        QCOMPARE(logMessages(f.home.path()).last(), QStringLiteral("right click received"));
    }

    void vpnItemFollowsTheEngineState_data() {
        QTest::addColumn<ProtocolServiceState>("state");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("enabled");
        // Connected and connecting offer to switch off. Stopping shows the same label but greyed
        // out. Disconnected and error offer to switch on.
        QTest::newRow("connected") << ProtocolServiceState::connected << "Отключить VPN" << true;
        QTest::newRow("connecting") << ProtocolServiceState::connecting << "Отключить VPN" << true;
        QTest::newRow("stopping") << ProtocolServiceState::stopping << "Отключить VPN" << false;
        QTest::newRow("disconnected") << ProtocolServiceState::disconnected << "Включить VPN" << true;
        QTest::newRow("error") << ProtocolServiceState::error << "Включить VPN" << true;
    }
    void vpnItemFollowsTheEngineState() {
        QFETCH(ProtocolServiceState, state);
        QFETCH(QString, label);
        QFETCH(bool, enabled);
        Fixture f;
        FakeHome home;
        home.state = state;
        TrayController controller(home, f.options());
        test::await(controller._initDesktopTray());
        QAction* vpn = controller.desktopTray()->menuItem(QStringLiteral("vpn"));
        // init pushes the state the engine has now
        QCOMPARE(vpn->text(), label);
        QCOMPARE(vpn->isEnabled(), enabled);
        // The last two log lines are checked: first the vpn item's state, where active is true
        // exactly when the label is "Отключить VPN", then the controller's own line.
        QCOMPARE(logMessages(f.home.path()).mid(logMessages(f.home.path()).size() - 2),
                 (QStringList{
                     QStringLiteral("vpn menu active=%1 enabled=%2 label=%3")
                         .arg(label == "Отключить VPN" ? "true" : "false", enabled ? "true" : "false", label),
                     QStringLiteral("main: DesktopTray.init returned")}));

        // and every later state event relabels it
        controller.onEngineState(ProtocolServiceState::disconnected);
        QCOMPARE(vpn->text(), QStringLiteral("Включить VPN"));
        QVERIFY(vpn->isEnabled());
        controller.onEngineState(state);
        QCOMPARE(vpn->text(), label);
        QCOMPARE(vpn->isEnabled(), enabled);

        // The item switches the VPN, except while the engine is stopping.
        vpn->setEnabled(true);  // a press that arrives before the menu greys the item
        vpn->trigger();
        QCoreApplication::processEvents();
        // Even with the item forced enabled, a press during stopping toggles nothing, so the state
        // is checked again when the press is handled.
        QCOMPARE(home.toggles, state == ProtocolServiceState::stopping ? 0 : 1);
    }

    void closeWhileConnectedHidesAndKeepsTheTunnel() {
        Fixture f;
        FakeHome home;
        home.state = ProtocolServiceState::connected;
        TrayController controller(home, f.options());
        test::await(controller._initDesktopTray());
        ConsoleCapture console;
        // With a working tray, a close hides the window, prints one line, and leaves the engines,
        // the journal and the exit codes untouched.
        f.requestClose();
        QTRY_VERIFY(!f.window.isVisible());
        QVERIFY(f.window.handle());  // hidden, not destroyed
        QCOMPARE(console.lines(), QStringList{QStringLiteral("[TRAY] close requested; hiding window")});
        QVERIFY(home.journal.isEmpty());  // nothing stopped
        QCOMPARE(home.toggles, 0);
        QCOMPARE(controller.desktopTray()->menuItem(QStringLiteral("vpn"))->text(),
                 QStringLiteral("Отключить VPN"));
        QVERIFY(f.exitCodes.isEmpty());
    }

    // With no notification area, or no icon, a hidden window could never come back: close
    // minimises it instead.
    void closeWithoutATrayIconMinimises_data() {
        // Without a notification area, init stops after its support check. With the asset missing,
        // the log ends with the error and one frame line from each of the two layers.
        QTest::addColumn<bool>("supported");
        QTest::addColumn<QString>("asset");
        QTest::addColumn<QStringList>("tail");
        QTest::newRow("no notification area")
            << false << QString::fromLatin1(DesktopTray::kIconAsset)
            << QStringList{QStringLiteral("trayManager.isSupported=false"),
                           QStringLiteral("main: DesktopTray.init returned")};
        QTest::newRow("icon asset missing")
            << true << QStringLiteral(":/assets/no_such_icon.png")
            << QStringList{
                   QStringLiteral("asset load failed ERROR: TrayAssetException: Unable to load asset: "
                                  "assets/no_such_icon.png"),
                   QStringLiteral("#0 DesktopTray::init (loading the tray icon)"),
                   QStringLiteral(
                       "main: DesktopTray.init failed ERROR: TrayAssetException: Unable to load asset: "
                       "assets/no_such_icon.png"),
                   QStringLiteral("#0 TrayController::_initDesktopTray")};
    }
    void closeWithoutATrayIconMinimises() {
        QFETCH(bool, supported);
        QFETCH(QString, asset);
        QFETCH(QStringList, tail);
        Fixture f;
        FakeHome home;
        DesktopTray::Options options = f.options(supported);
        options.iconAsset = asset;
        TrayController controller(home, options);
        ConsoleCapture console;
        test::await(controller._initDesktopTray());  // an init failure stays inside
        const QStringList messages = logMessages(f.home.path());
        QCOMPARE(messages.mid(messages.size() - tail.size()), tail);
        // Neither case builds a menu, and a later state event must not need one.
        QCOMPARE(controller.desktopTray()->menu(), nullptr);
        controller.onEngineState(ProtocolServiceState::connected);  // harmless without a menu

        f.requestClose();
        QTRY_VERIFY(f.window.windowStates() & Qt::WindowMinimized);
        QVERIFY(f.window.isVisible());
        QVERIFY(console.contains(QStringLiteral("[TRAY] close requested; no tray icon, minimising window")));
        // The console reports an init failure only in the row where loading the asset failed.
        if (!supported)
            QVERIFY(!console.contains(QStringLiteral("[TRAY] init failed")));
        else
            QVERIFY(console.contains(QStringLiteral(
                "[TRAY] init failed: TrayAssetException: Unable to load asset: assets/no_such_icon.png")));

        // The program runs on: showing the window again restores it.
        test::await(controller.desktopTray()->showWindow());
        // Showing the window clears the minimised state that the close set.
        QVERIFY(!(f.window.windowStates() & Qt::WindowMinimized));
    }

    // A notification area that appears after start-up gets the icon, with the menu reading the
    // engine's current state; closing then hides. One that goes away makes close minimise again.
    void aLateNotificationAreaGetsTheIcon() {
        Fixture f;
        FakeHome home;
        // Shared so that the isSupported lambda sees each later change; the host is polled every
        // 20 ms.
        auto available = std::make_shared<bool>(false);
        DesktopTray::Options options = f.options();
        options.isSupported = [available] { return *available; };
        options.hostCheckInterval = 20ms;
        TrayController controller(home, options);
        test::await(controller._initDesktopTray());
        DesktopTray* tray = controller.desktopTray();
        // Without a notification area nothing is docked, so a close minimises.
        QVERIFY(!tray->isDocked());
        controller.onEngineState(ProtocolServiceState::connected);

        ConsoleCapture console;
        f.requestClose();
        QTRY_VERIFY(f.window.windowStates() & Qt::WindowMinimized);
        test::await(tray->showWindow());

        // Only lines written after this point count as the late init.
        const int before = logMessages(f.home.path()).size();
        *available = true;
        QTRY_VERIFY(logMessages(f.home.path())
                        .mid(before)
                        .contains(QStringLiteral("post-init trayIcon=true bounds=nullxnull")));
        const QStringList late = logMessages(f.home.path()).mid(before);
        // The late init starts at the support check, builds the menu, and labels the vpn item from
        // the state set while undocked.
        QCOMPARE(late.first(), QStringLiteral("trayManager.isSupported=true"));
        QVERIFY(late.contains(QStringLiteral("menu/listener done trayIcon=true")));
        QVERIFY(tray->isDocked());
        QCOMPARE(DesktopTray::trayIcon()->contextMenu(), tray->menu());
        QCOMPARE(tray->menuItem(QStringLiteral("vpn"))->text(), QStringLiteral("Отключить VPN"));

        f.requestClose();
        QTRY_VERIFY(!f.window.isVisible());
        QVERIFY(console.contains(QStringLiteral("[TRAY] close requested; hiding window")));

        test::await(tray->showWindow());
        *available = false;
        // With the area gone again, the next close must print exactly one line, the minimising
        // one.
        const qsizetype seen = console.lines().size();
        f.requestClose();
        QTRY_VERIFY(f.window.windowStates() & Qt::WindowMinimized);
        QVERIFY(f.window.isVisible());
        QCOMPARE(console.lines().mid(seen),
                 QStringList{QStringLiteral("[TRAY] close requested; no tray icon, minimising window")});
    }

    // A home screen created after logout makes a further tray on the same icon.
    void aFurtherTrayReusesTheOneIcon() {
        // Two trays on one window: the icon is created once and shared, and its context menu
        // switches to the newest tray's menu. A close is answered by one tray only.
        Fixture f;
        DesktopTray first(noop, noop, f.options());
        test::await(first.init());
        QSystemTrayIcon* icon = DesktopTray::trayIcon();
        DesktopTray second(noop, noop, f.options());
        test::await(second.init());
        QCOMPARE(DesktopTray::trayIcon(), icon);
        QCOMPARE(QCoreApplication::instance()->findChildren<QSystemTrayIcon*>().size(), 1);
        QCOMPARE(icon->contextMenu(), second.menu());

        ConsoleCapture console;
        f.requestClose();
        QTRY_VERIFY(!f.window.isVisible());
        QCOMPARE(console.lines().size(), 1);  // one tray answers, not both
    }

    void exitFromTrayStopsEverythingInOrder_data() {
        QTest::addColumn<bool>("stopFails");
        QTest::addColumn<bool>("withEngine");
        QTest::newRow("engine stops") << false << true;
        QTest::newRow("engine stop fails") << true << true;
        QTest::newRow("no engine chosen") << false << false;
    }
    void exitFromTrayStopsEverythingInOrder() {
        QFETCH(bool, stopFails);
        QFETCH(bool, withEngine);
        FakeHome home;
        home.hysteria.stopFails = stopFails;
        if (!withEngine) home.active = nullptr;
        // This test runs without a Fixture and with default options, and port 57439 must be free
        // for acquire to succeed.
        QVERIFY(DesktopSingleInstance::acquire(57439));
        TrayController controller(home);
        test::await(controller._exitFromTray());
        // Expected order: the three home-side stops, then the active engine's stop if there is
        // one, then disposal of both engines while the lock is still held, then release of the
        // lock. A failing stop does not prevent disposal.
        QStringList expected{QStringLiteral("generation"), QStringLiteral("ping monitor"),
                             QStringLiteral("access timer")};
        if (withEngine) expected << QStringLiteral("hysteria stop");
        expected << QStringLiteral("hysteria dispose lock=held")
                 << QStringLiteral("sing-box dispose lock=held");
        QCOMPARE(home.journal, expected);
        QVERIFY(!DesktopSingleInstance::isHeld());
    }

    // ---- "Выход" (the process-wide exit flag stays set from here on) ----

    void exitRunsOnceAndCloseDuringItIsNoHide() {
        Fixture f;
        SignalWaiter release;
        int preparations = 0;
        // Counts how often exit preparation starts, and returns a task that finishes only once
        // release emits done.
        DesktopTray::Callback onExit = [&]() -> QCoro::Task<> {
            ++preparations;
            // The waiter goes in as a parameter, which the coroutine frame keeps. A capture of
            // this temporary lambda would be gone once the lambda object is destroyed after
            // returning the task.
            return [](SignalWaiter* w) -> QCoro::Task<> {
                co_await nextSignal(w, &SignalWaiter::done);
            }(&release);
        };
        DesktopTray tray(onExit, noop, f.options());
        test::await(tray.init());
        QPointer<QSystemTrayIcon> icon = DesktopTray::trayIcon();

        ConsoleCapture console;
        tray.menuItem(QStringLiteral("exit"))->trigger();
        // Triggering exit twice still starts only one preparation.
        tray.menuItem(QStringLiteral("exit"))->trigger();
        QCoreApplication::processEvents();
        QCOMPARE(preparations, 1);
        // A close during exit is refused without hiding the window or printing anything.
        f.requestClose();
        QCoreApplication::processEvents();
        QVERIFY(f.window.isVisible());
        QVERIFY(console.lines().isEmpty());
        QVERIFY(f.exitCodes.isEmpty());  // waits for onExit

        // Once preparation finishes, the process ends with 0, the icon and the window's platform
        // handle are gone, and the close guard is removed. A later exitApp ends nothing a second
        // time.
        release.finish(true);
        QTRY_COMPARE(f.exitCodes, QList<int>{0});
        QVERIFY(icon.isNull());
        QCOMPARE(DesktopTray::trayIcon(), nullptr);
        QVERIFY(!f.window.handle());
        QCOMPARE(WindowCloseGuard::of(&f.window), nullptr);
        test::await(tray.exitApp());
        QCOMPARE(f.exitCodes, QList<int>{0});
    }

    void exitEndsWithZeroWhenPreparationFailsOrHangs_data() {
        QTest::addColumn<bool>("hangs");
        QTest::newRow("throws") << false;
        QTest::newRow("never finishes") << true;
    }
    void exitEndsWithZeroWhenPreparationFailsOrHangs() {
        QFETCH(bool, hangs);
        Fixture f;
        SignalWaiter never;
        // hangs picks a task waiting on a waiter that never fires; otherwise the task is a
        // coroutine that throws as soon as it runs.
        DesktopTray::Callback onExit = [&]() -> QCoro::Task<> {
            if (hangs)
                return [](SignalWaiter* w) -> QCoro::Task<> {
                    co_await nextSignal(w, &SignalWaiter::done);
                }(&never);
            return []() -> QCoro::Task<> {
                throw ServiceStateException(QStringLiteral("stop failed"));
                co_return;
            }();
        };
        DesktopTray::Options options = f.options();
        // A 200 ms limit lets the hanging row end quickly.
        options.exitPreparationLimit = 200ms;
        DesktopTray tray(onExit, noop, options);
        ConsoleCapture console;
        // In both rows exitApp completes and ends with 0, after printing why preparation did not
        // finish.
        test::await(tray.exitApp());
        QCOMPARE(f.exitCodes, QList<int>{0});
        QVERIFY(console.contains(
            hangs ? QStringLiteral("[TRAY] exit preparation did not finish in time; exiting")
                  : QStringLiteral("[TRAY] exit preparation failed: ServiceStateException: stop failed")));
    }
};

// Uses a full application, because the tray icon, its menu and the window need GUI support.
QTEST_MAIN(DesktopTrayTest)
#include "test_desktop_tray.moc"
