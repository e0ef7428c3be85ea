// The real tray on a real X11 notification area: Xvfb with trayer (an XEmbed tray host) and
// tools/tray_harness (the real DesktopTray and TrayController with a stand-in home screen),
// clicked with xdotool. Skipped, with the reason, where Xvfb, trayer or xdotool is missing.
// With OVRIN_TRAY_SCREENSHOTS=<dir> it keeps pictures of the docked icon and the open menu.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "test_support.h"
#include "xvfb_display.h"

namespace {

struct MenuItem {
    QRect rect;
    bool enabled = false;
    QString label;
};

class Harness {
  public:
    QProcess process;
    QStringList lines;

    void pump() {
        _pending += process.readAllStandardOutput();
        int end;
        while ((end = _pending.indexOf('\n')) >= 0) {
            lines << QString::fromUtf8(_pending.left(end));
            _pending.remove(0, end + 1);
        }
    }
    // Waits for a line (after `from`) that matches; answers its index, or -1.
    int waitFor(const QRegularExpression& pattern, int from = 0, int timeoutMs = 8000) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            pump();
            for (int i = from; i < lines.size(); ++i) {
                if (pattern.match(lines[i]).hasMatch()) return i;
            }
            if (process.state() == QProcess::NotRunning) {
                pump();
                break;
            }
            QTest::qWait(50);
        }
        for (int i = from; i < lines.size(); ++i) {
            if (pattern.match(lines[i]).hasMatch()) return i;
        }
        return -1;
    }
    int waitFor(const QString& exact, int from = 0, int timeoutMs = 8000) {
        return waitFor(
            QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(exact) + QLatin1Char('$')), from,
            timeoutMs);
    }

  private:
    QByteArray _pending;
};

}  // namespace

class TrayX11Test : public QObject {
    Q_OBJECT

    QString _display;
    ovrin::test::XvfbDisplay _xvfb;
    QProcess _trayer;
    QTemporaryDir _home;
    QString _screenshots;
    Harness _harness;
    QRect _icon;

    QProcessEnvironment displayEnvironment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), _display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("QT_QUICK_BACKEND"));
        env.insert(QStringLiteral("LOCALAPPDATA"), _home.path());
        return env;
    }
    int x(const QStringList& arguments) {
        QProcess tool;
        tool.setProcessEnvironment(displayEnvironment());
        tool.start(QStringLiteral("xdotool"), arguments);
        tool.waitForFinished(5000);
        return tool.exitCode();
    }
    void click(const QPoint& at, int button) {
        x({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
           QStringLiteral("click"), QString::number(button)});
    }
    QString log() const {
        QFile file(QDir(_home.path()).filePath(QStringLiteral("OvrinVPN/ovrinvpn-tray.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // Right-clicks the icon; answers the open menu's items by key.
    QMap<QString, MenuItem> openMenu() {
        QTest::qWait(300);  // a person's pace: a click that lands while a popup closes is lost
        const int from = _harness.lines.size();
        click(_icon.center(), 3);
        const int open = _harness.waitFor(QStringLiteral("menu-open"), from);
        if (open < 0) return {};
        static const QRegularExpression item(
            QStringLiteral(R"(^menu-item (\w+) (-?\d+) (-?\d+) (\d+) (\d+) (true|false) (.*)$)"));
        QMap<QString, MenuItem> items;
        for (int i = open + 1; items.size() < 3; ++i) {
            if (_harness.waitFor(item, i) != i) break;
            const auto m = item.match(_harness.lines[i]);
            items.insert(m.captured(1), MenuItem{QRect(m.captured(2).toInt(), m.captured(3).toInt(),
                                                       m.captured(4).toInt(), m.captured(5).toInt()),
                                                 m.captured(6) == QLatin1String("true"), m.captured(7)});
        }
        return items;
    }
    void screenshot(const QString& name, const QRect& area) {
        if (_screenshots.isEmpty()) return;
        QProcess import;
        import.setProcessEnvironment(displayEnvironment());
        const QString geometry =
            QStringLiteral("%1x%2+%3+%4").arg(area.width()).arg(area.height()).arg(area.x()).arg(area.y());
        import.start(QStringLiteral("import"),
                     {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"), geometry,
                      QStringLiteral("+repage"), QDir(_screenshots).filePath(name)});
        QVERIFY(import.waitForFinished(10000));
        QCOMPARE(import.exitCode(), 0);
    }

    // trayer at the bottom right; its panel exists once it holds the notification area.
    void startTrayer() {
        _trayer.setProcessEnvironment(displayEnvironment());
        _trayer.start(QStringLiteral("trayer"),
                      {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
                       QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                       QStringLiteral("--height"), QStringLiteral("30"), QStringLiteral("--SetDockType"),
                       QStringLiteral("false"), QStringLiteral("--transparent"), QStringLiteral("true"),
                       QStringLiteral("--alpha"), QStringLiteral("0"), QStringLiteral("--tint"),
                       QStringLiteral("0x2b3040")});
        QVERIFY(_trayer.waitForStarted());
        // The panel exists once trayer holds the notification area.
        QTRY_VERIFY_WITH_TIMEOUT(
            x({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^panel$")}) == 0, 10000);
    }

  private Q_SLOTS:
    void initTestCase() {
        const QString missing = ovrin::test::missingProgram(
            {QStringLiteral("Xvfb"), QStringLiteral("trayer"), QStringLiteral("xdotool")});
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing + QStringLiteral(" is not installed (scripts/deps.sh installs it)")));
        _screenshots = qEnvironmentVariable("OVRIN_TRAY_SCREENSHOTS");
        if (!_screenshots.isEmpty() && QStandardPaths::findExecutable(QStringLiteral("import")).isEmpty())
            _screenshots.clear();
        if (!_screenshots.isEmpty()) QDir().mkpath(_screenshots);

        // Xvfb picks a free display and writes its number to standard output.
        _display = _xvfb.start(QStringLiteral("640x400x24"));
        QVERIFY2(!_display.isEmpty(), "Xvfb did not start");

        startTrayer();
    }

    void cleanupTestCase() {
        for (QProcess* p : {&_harness.process, &_trayer}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(3000);
            }
        }
    }

    void theTrayDocksAndItsMenuWorks() {
        _harness.process.setProcessEnvironment(displayEnvironment());
        _harness.process.start(ovrin::test::outDir() + QStringLiteral("/doubles/tray_harness"),
                               {QStringLiteral("--connect-ms"), QStringLiteral("1500")});
        QVERIFY(_harness.process.waitForStarted());

        // Docked: a real place on the screen, and the log's bounds line has its size.
        static const QRegularExpression iconLine(QStringLiteral(R"(^icon (-?\d+) (-?\d+) (\d+) (\d+)$)"));
        const int iconAt = _harness.waitFor(iconLine);
        QVERIFY2(iconAt >= 0, qPrintable(_harness.lines.join('\n') +
                                         QString::fromUtf8(_harness.process.readAllStandardError())));
        const auto m = iconLine.match(_harness.lines[iconAt]);
        _icon =
            QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
        QVERIFY(_icon.width() > 0 && _icon.height() > 0);
        QTRY_VERIFY(log().contains(QStringLiteral("main: DesktopTray.init returned")));
        QVERIFY(log().contains(QStringLiteral("trayManager.isSupported=true")));
        static const QRegularExpression bounds(
            QStringLiteral(R"(post-init trayIcon=true bounds=(\d+\.\d+)x(\d+\.\d+)\n)"));
        const auto b = bounds.match(log());
        QVERIFY2(b.hasMatch(), qPrintable(log()));
        QCOMPARE(b.captured(1).toDouble(), double(_icon.width()));
        QCOMPARE(b.captured(2).toDouble(), double(_icon.height()));
        const QRect corner(640 - 300, 400 - 150, 300, 150);
        screenshot(QStringLiteral("tray-docked.png"), corner);

        // Right click: the menu with its four entries (the separator has no item line).
        auto items = openMenu();
        QCOMPARE(items.keys(),
                 (QStringList{QStringLiteral("exit"), QStringLiteral("show"), QStringLiteral("vpn")}));
        QCOMPARE(items[QStringLiteral("show")].label, QStringLiteral("Открыть OvrinVPN"));
        QCOMPARE(items[QStringLiteral("vpn")].label, QStringLiteral("Включить VPN"));
        QCOMPARE(items[QStringLiteral("exit")].label, QStringLiteral("Выход"));
        QVERIFY(items[QStringLiteral("show")].rect.bottom() < items[QStringLiteral("vpn")].rect.top());
        QVERIFY(items[QStringLiteral("vpn")].rect.bottom() + 1 <
                items[QStringLiteral("exit")].rect.top());  // the separator
        QVERIFY(log().contains(QStringLiteral(" right click received\n")));
        screenshot(QStringLiteral("tray-menu.png"), corner);

        // Closing the window hides it; "Открыть OvrinVPN" shows it again.
        int from = _harness.lines.size();
        x({QStringLiteral("key"), QStringLiteral("Escape")});
        QVERIFY(_harness.waitFor(QStringLiteral("menu-closed"), from) >= 0);
        from = _harness.lines.size();
        _harness.process.write("close\n");
        QVERIFY(_harness.waitFor(QStringLiteral("window visible=false"), from) >= 0);
        // Console lines share standard output with the harness's reports.
        QVERIFY(_harness.waitFor(QRegularExpression(QStringLiteral("\\[TRAY\\] close requested; hiding window$")), from) >= 0);
        items = openMenu();
        from = _harness.lines.size();
        click(items[QStringLiteral("show")].rect.center(), 1);
        QVERIFY2(_harness.waitFor(QStringLiteral("window visible=true"), from) >= 0,
                 qPrintable(_harness.lines.join(QLatin1Char('\n'))));

        // The VPN entry connects; the entry then reads "Отключить VPN".
        items = openMenu();
        from = _harness.lines.size();
        click(items[QStringLiteral("vpn")].rect.center(), 1);
        QVERIFY(_harness.waitFor(QStringLiteral("state connecting"), from) >= 0);
        QVERIFY(_harness.waitFor(QStringLiteral("state connected"), from) >= 0);
        items = openMenu();
        QCOMPARE(items[QStringLiteral("vpn")].label, QStringLiteral("Отключить VPN"));
        QVERIFY(items[QStringLiteral("vpn")].enabled);

        // ...and disconnects: greyed while stopping, relabelled in the open menu when stopped.
        from = _harness.lines.size();
        click(items[QStringLiteral("vpn")].rect.center(), 1);
        QVERIFY(_harness.waitFor(QStringLiteral("state stopping"), from) >= 0);
        items = openMenu();
        QCOMPARE(items[QStringLiteral("vpn")].label, QStringLiteral("Отключить VPN"));
        QVERIFY(!items[QStringLiteral("vpn")].enabled);
        screenshot(QStringLiteral("tray-menu-stopping.png"), corner);
        QVERIFY(_harness.waitFor(QStringLiteral("item-changed vpn true Включить VPN menu-visible=true"),
                                 from) >= 0);
        QVERIFY(_harness.waitFor(QStringLiteral("state disconnected"), from) >= 0);
        QVERIFY(log().contains(QStringLiteral("vpn menu active=true enabled=false label=Отключить VPN\n")));

        // "Выход" ends the process with exit code 0 after the home side's preparation.
        from = _harness.lines.size();
        click(items[QStringLiteral("exit")].rect.center(), 1);
        QVERIFY(_harness.waitFor(QStringLiteral("exit-prepared"), from) >= 0);
        if (_harness.process.state() != QProcess::NotRunning)
            QVERIFY(_harness.process.waitForFinished(10000));
        QCOMPARE(_harness.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(_harness.process.exitCode(), 0);
        QCOMPARE(x({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^vyr_vpn$")}),
                 1);  // window gone
    }

    // The notification area goes away: a hidden window could not come back, so close minimises;
    // when a tray host returns, the icon docks again and close hides once more.
    void aVanishedTrayMakesCloseMinimise() {
        Harness harness;
        harness.process.setProcessEnvironment(displayEnvironment());
        harness.process.start(ovrin::test::outDir() + QStringLiteral("/doubles/tray_harness"), QStringList());
        QVERIFY(harness.process.waitForStarted());
        QVERIFY(harness.waitFor(QRegularExpression(QStringLiteral("^icon "))) >= 0);

        _trayer.kill();
        _trayer.waitForFinished(3000);
        QTest::qWait(500);
        // Console lines share standard output with the harness's reports.
        int from = harness.lines.size();
        harness.process.write("close\n");
        const int minimised = harness.waitFor(
            QRegularExpression(QStringLiteral("\\[TRAY\\] close requested; no tray icon, minimising window$")), from);
        QVERIFY(minimised >= 0);
        for (int i = from; i < harness.lines.size(); ++i) QVERIFY(!harness.lines[i].contains(QStringLiteral("hiding window")));

        startTrayer();
        QTest::qWait(1000);
        from = harness.lines.size();
        harness.process.write("close\n");
        QVERIFY(harness.waitFor(QRegularExpression(QStringLiteral("\\[TRAY\\] close requested; hiding window$")), from) >= 0);
        harness.process.kill();
        harness.process.waitForFinished(3000);
    }
};

QTEST_MAIN(TrayX11Test)
#include "test_tray_x11.moc"
