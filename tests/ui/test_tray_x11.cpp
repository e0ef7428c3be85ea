// The real client (vyr_vpn) on a real X11 notification area: Xvfb with trayer (an XEmbed tray
// host), the devserver as the Control API (a provider with Hysteria 2 accesses only) and the
// Hysteria engine double where the client looks for its engine. The test acts as the user does:
// it types the activation code, right-clicks the docked icon, clicks menu entries (xdotool), and
// asks the window to close as a window manager's close button does (WM_DELETE_WINDOW). The client
// reports the menu it shows through OVRIN_TRAY_PROBE.
//
// The client validates the Control API's certificate against the system store, so it runs in a
// private mount namespace where /etc/ssl/certs holds the devserver's CA alone (root only).
// Skipped, with the reason, where a program or that right is missing.
// With OVRIN_TRAY_SCREENSHOTS=<dir> it keeps pictures of the docked icon and the open menu.
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "test_support.h"
#include "xvfb_display.h"

namespace {

const QString kCode = QStringLiteral("OVRN-DEMO-2025-0001");
const QString kConnecting = QStringLiteral("[PING] main received VPN state=ProtocolServiceState.connecting");
const QString kConnected = QStringLiteral("[PING] main received VPN state=ProtocolServiceState.connected");
const QString kStopping = QStringLiteral("[PING] main received VPN state=ProtocolServiceState.stopping");
const QString kDisconnected =
    QStringLiteral("[PING] main received VPN state=ProtocolServiceState.disconnected");
const QString kHiding = QStringLiteral("[TRAY] close requested; hiding window");
const QString kMinimising = QStringLiteral("[TRAY] close requested; no tray icon, minimising window");

// Standard output of a running program, line by line.
class Output {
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
    // The index of the first line after `from` that contains `text`, waiting up to `timeoutMs`
    // for it; -1 when it did not come.
    int waitFor(const QString& text, int from = 0, int timeoutMs = 30000) {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            pump();
            for (int i = from; i < lines.size(); ++i)
                if (lines[i].contains(text)) return i;
            if (timer.elapsed() > timeoutMs || process.state() == QProcess::NotRunning) return -1;
            QTest::qWait(50);
        }
    }
    bool has(const QString& text, int from = 0) {
        pump();
        for (int i = from; i < lines.size(); ++i)
            if (lines[i].contains(text)) return true;
        return false;
    }
    void reset() {
        lines.clear();
        _pending.clear();
    }
    QString dump() {
        pump();
        return lines.join(QLatin1Char('\n')) + QLatin1Char('\n') +
               QString::fromUtf8(process.readAllStandardError());
    }

  private:
    QByteArray _pending;
};

// The "<hash>.0" name OpenSSL looks a CA up by in a certificate directory.
QString subjectHashName(const QByteArray& pem) {
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!cert) return {};
    const unsigned long hash = X509_subject_name_hash(cert);
    X509_free(cert);
    return QStringLiteral("%1.0").arg(hash, 8, 16, QLatin1Char('0'));
}

// The program files of running engine doubles (zombies have none).
QList<qint64> enginePids(const QString& engine) {
    QList<qint64> pids;
    const QString wanted = QFileInfo(engine).canonicalFilePath();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == wanted)
            pids << pid;
    }
    return pids;
}

int freeLoopbackPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

}  // namespace

class TrayX11Test : public QObject {
    Q_OBJECT

    QString _display;
    ovrin::test::XvfbDisplay _xvfb;
    QProcess _trayer;
    QProcess _devserver;
    QTemporaryDir _dir;
    QString _screenshots;
    QString _engine;
    Output _client;
    QElapsedTimer _clock;

    QString path(const QString& name) const { return _dir.filePath(name); }
    QByteArray _devserverOutput;
    bool devserverSaw(const QByteArray& request) {
        _devserverOutput += _devserver.readAllStandardOutput();
        return _devserverOutput.contains(request);
    }
    QProcessEnvironment displayEnvironment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), _display);
        return env;
    }
    QString tool(const QString& program, const QStringList& arguments, int* exitCode = nullptr) {
        QProcess p;
        p.setProcessEnvironment(displayEnvironment());
        p.start(program, arguments);
        p.waitForFinished(10000);
        if (exitCode) *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    int xdotool(const QStringList& arguments) {
        int code = -1;
        tool(QStringLiteral("xdotool"), arguments, &code);
        return code;
    }
    // The diagnostics log of the client's current run.
    QString log() const {
        QFile file(path(QStringLiteral("home/OvrinVPN/ovrinvpn-tray.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll().mid(_logStart)) : QString();
    }
    int logCount(const QString& text) const { return int(log().count(text)); }
    qint64 _logStart = 0;

    // --- windows --------------------------------------------------------------------------
    struct Window {
        QString id;
        QRect rect;
    };
    // Top-level and embedded windows of the whole screen, by name.
    QList<Window> windowsNamed(const QString& name) {
        QList<Window> found;
        static const QRegularExpression line(QStringLiteral(
            "^\\s*(0x[0-9a-f]+) "
            "\"([^\"]*)\".*\\s(\\d+)x(\\d+)[+-]-?\\d+[+-]-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)\\s*$"));
        // A window that goes away while xwininfo walks the tree fails the walk half-way: ask again.
        QString tree;
        int code = -1;
        for (int attempt = 0; attempt < 20 && code != 0; ++attempt) {
            if (attempt > 0) QTest::qWait(50);
            tree =
                tool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}, &code);
        }
        for (const QString& text : tree.split(QLatin1Char('\n'))) {
            const auto m = line.match(text);
            if (m.hasMatch() && m.captured(2) == name)
                found << Window{m.captured(1), QRect(m.captured(5).toInt(), m.captured(6).toInt(),
                                                     m.captured(3).toInt(), m.captured(4).toInt())};
        }
        return found;
    }
    // The client's icon docked in trayer's panel; empty when it is not docked.
    QRect dockedIcon() {
        const QList<Window> panels = windowsNamed(QStringLiteral("panel"));
        if (panels.isEmpty()) return {};
        for (const Window& w : windowsNamed(QStringLiteral("vyr_vpn")))
            if (panels.first().rect.contains(w.rect) && w.rect.width() > 1) return w.rect;
        return {};
    }
    // The main window (1280 × 720 at 96 dpi); empty id before it exists.
    QString mainWindow() {
        for (const Window& w : windowsNamed(QStringLiteral("vyr_vpn")))
            if (w.rect.width() == 1280 && w.rect.height() == 720) return w.id;
        return {};
    }
    bool mainWindowViewable() {
        const QString id = mainWindow();
        return !id.isEmpty() && tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id})
                                    .contains(QStringLiteral("IsViewable"));
    }
    // Asks the main window to close as a window manager's close button does.
    bool requestClose() {
        const QString id = mainWindow();
        if (id.isEmpty()) return false;
        xcb_connection_t* c = xcb_connect(qPrintable(_display), nullptr);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return false;
        }
        auto atom = [c](const char* name) {
            xcb_intern_atom_reply_t* reply =
                xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
            const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
            free(reply);
            return value;
        };
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = xcb_window_t(id.toUInt(nullptr, 0));
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        const xcb_void_cookie_t sent = xcb_send_event_checked(c, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                                                              reinterpret_cast<const char*>(&event));
        xcb_generic_error_t* error = xcb_request_check(c, sent);  // a round trip: the server has sent it
        free(error);
        xcb_disconnect(c);
        if (error) return false;
        return true;
    }

    // --- the tray -------------------------------------------------------------------------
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
        QTRY_VERIFY_WITH_TIMEOUT(!windowsNamed(QStringLiteral("panel")).isEmpty(), 30000);
    }
    void stopTrayer() {
        _trayer.kill();
        _trayer.waitForFinished(5000);
        QTRY_VERIFY_WITH_TIMEOUT(windowsNamed(QStringLiteral("panel")).isEmpty(), 10000);
    }
    // Right-clicks the icon; answers the entries of the menu that opened, each as
    // "<key> <enabled> <label>".
    QStringList openMenu() {
        const QRect icon = dockedIcon();
        if (icon.isEmpty()) return {};
        QTest::qWait(300);  // a person's pace: a click that lands while a popup closes is lost
        const int from = _client.lines.size();
        xdotool({QStringLiteral("mousemove"), QString::number(icon.center().x()),
                 QString::number(icon.center().y()), QStringLiteral("click"), QStringLiteral("3")});
        const int open = _client.waitFor(QStringLiteral("[TRAY] probe menu-open"), from, 15000);
        if (open < 0) return {};
        QStringList entries;
        _menuItems.clear();
        static const QRegularExpression item(QStringLiteral(
            "^\\[TRAY\\] probe item (\\S+) (true|false) (-?\\d+) (-?\\d+) (\\d+) (\\d+) (.*)$"));
        for (int i = open + 1;
             entries.size() < 4 && _client.waitFor(QStringLiteral("[TRAY] probe item "), i) == i; ++i) {
            const auto m = item.match(_client.lines[i]);
            if (!m.hasMatch()) break;
            entries << m.captured(1) + QLatin1Char(' ') + m.captured(2) + QLatin1Char(' ') + m.captured(7);
            _menuItems.insert(m.captured(1), QRect(m.captured(3).toInt(), m.captured(4).toInt(),
                                                   m.captured(5).toInt(), m.captured(6).toInt()));
        }
        return entries;
    }
    QMap<QString, QRect> _menuItems;  // of the menu opened last
    // Clicks an entry of the open menu.
    void pick(const QString& key) {
        const QRect item = _menuItems.value(key);
        QVERIFY2(!item.isEmpty(), qPrintable(key));
        const int from = _client.lines.size();
        xdotool({QStringLiteral("mousemove"), QString::number(item.center().x()),
                 QString::number(item.center().y()), QStringLiteral("click"), QStringLiteral("1")});
        QVERIFY(_client.waitFor(QStringLiteral("[TRAY] probe menu-closed"), from, 15000) >= 0);
    }
    void closeMenu() {
        const int from = _client.lines.size();
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        QVERIFY(_client.waitFor(QStringLiteral("[TRAY] probe menu-closed"), from, 15000) >= 0);
    }
    static QStringList menuWith(const QString& vpnLabel, bool vpnEnabled) {
        return {QStringLiteral("show true Открыть OvrinVPN"),
                QStringLiteral("vpn ") + (vpnEnabled ? QStringLiteral("true ") : QStringLiteral("false ")) +
                    vpnLabel,
                QStringLiteral("separator false "), QStringLiteral("exit true Выход")};
    }

    // --- the client -----------------------------------------------------------------------
    void startClient(const QMap<QString, QString>& engineBehaviour = {}) {
        QProcessEnvironment env = displayEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("QT_QUICK_BACKEND"));
        env.insert(QStringLiteral("LOCALAPPDATA"), path(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        env.insert(QStringLiteral("OVRIN_ELEVATION_ATTEMPT"), QStringLiteral("1"));
        env.insert(QStringLiteral("OVRIN_TRAY_PROBE"), QStringLiteral("1"));
        env.insert(QStringLiteral("HYSTERIA_DOUBLE_READY_MS"), QStringLiteral("300"));
        for (auto it = engineBehaviour.begin(); it != engineBehaviour.end(); ++it)
            env.insert(QStringLiteral("HYSTERIA_DOUBLE_") + it.key(), it.value());
        _client.reset();
        _client.process.setProcessEnvironment(env);
        _logStart = QFileInfo(path(QStringLiteral("home/OvrinVPN/ovrinvpn-tray.log"))).size();
        // The same process all along: unshare and sh exec into the client.
        _client.process.start(
            QStringLiteral("unshare"),
            {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
             QStringLiteral("sh"), QStringLiteral("-c"),
             QStringLiteral("mount --bind \"$0\" /etc/ssl/certs && exec \"$1\""),
             path(QStringLiteral("certs")), ovrin::test::outDir() + QStringLiteral("/vyr_vpn")});
        QVERIFY(_client.process.waitForStarted());
        // A loaded 2-core machine has taken up to ~16 s to map the window.
        bool shown = false;
        QTRY_VERIFY_WITH_TIMEOUT(
            (shown = mainWindowViewable()) || _client.process.state() == QProcess::NotRunning, 90000);
        QVERIFY2(shown, qPrintable(_client.dump()));
    }
    // The home screen's tray is set up.
    void waitForHomeTray() {
        QTRY_VERIFY2_WITH_TIMEOUT(log().contains(QStringLiteral(" main: DesktopTray.init returned\n")),
                                  qPrintable(log() + _client.dump()), 60000);
    }
    bool waitForEnd() {
        // waitForFinished() answers false for a process whose end was already seen.
        return _client.process.state() == QProcess::NotRunning || _client.process.waitForFinished(60000);
    }
    // Picks "Выход" and waits for the end; answers the milliseconds it took.
    qint64 exitThroughTray() {
        const QStringList menu = openMenu();
        if (menu.size() != 4) return -1;
        _clock.start();
        pick(QStringLiteral("exit"));
        if (!waitForEnd()) return -1;
        return _clock.elapsed();
    }
    void verifyCleanEnd() {
        QCOMPARE(_client.process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(_client.process.exitCode() == 0, qPrintable(_client.dump()));
        QTRY_COMPARE(enginePids(_engine), QList<qint64>{});  // a zombie awaiting its reaper is gone
        QVERIFY(mainWindow().isEmpty());
        QVERIFY(dockedIcon().isEmpty());
    }
    // A picture of the bottom right corner: the panel with the icon (`area` "WxH+X+Y", enlarged
    // by `scale`) and the menu that opens above it.
    void screenshot(const QString& name, const QString& area = QStringLiteral("220x120+1380+780"),
                    const QString& scale = QStringLiteral("100%")) {
        if (_screenshots.isEmpty()) return;
        QProcess import;
        import.setProcessEnvironment(displayEnvironment());
        import.start(
            QStringLiteral("import"),
            {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"), area,
             QStringLiteral("+repage"), QStringLiteral("-resize"), scale, QDir(_screenshots).filePath(name)});
        QVERIFY(import.waitForFinished(20000));
        QCOMPARE(import.exitCode(), 0);
    }

  private Q_SLOTS:
    void initTestCase() {
        const QString missing = ovrin::test::missingProgram(
            {QStringLiteral("Xvfb"), QStringLiteral("trayer"), QStringLiteral("xdotool"),
             QStringLiteral("xwininfo"), QStringLiteral("unshare"), QStringLiteral("mount")});
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing + QStringLiteral(" is not installed (scripts/deps.sh installs it)")));
        if (geteuid() != 0 || QProcess::execute(QStringLiteral("unshare"),
                                                {QStringLiteral("-m"), QStringLiteral("--propagation"),
                                                 QStringLiteral("private"), QStringLiteral("true")}) != 0)
            QSKIP("the client's private certificate store needs root (a mount namespace)");
        _screenshots = qEnvironmentVariable("OVRIN_TRAY_SCREENSHOTS");
        if (!_screenshots.isEmpty() && QStandardPaths::findExecutable(QStringLiteral("import")).isEmpty())
            _screenshots.clear();
        if (!_screenshots.isEmpty()) QDir().mkpath(_screenshots);
        _engine = ovrin::test::outDir() + QStringLiteral("/runtime/hysteria/hysteria");
        QVERIFY(QFileInfo::exists(_engine));
        QCOMPARE(enginePids(_engine), QList<qint64>{});

        // The devserver with the demo provider's Hysteria 2 accesses.
        QFile demo(ovrin::test::sourceDir() + QStringLiteral("/tools/devserver/demo_provider.json"));
        QVERIFY(demo.open(QIODevice::ReadOnly));
        QJsonObject provider = QJsonDocument::fromJson(demo.readAll()).object();
        QJsonArray hysteria;
        for (const QJsonValue& access : provider.value(QStringLiteral("accesses")).toArray())
            if (access[QStringLiteral("protocol")] == QLatin1String("hysteria")) hysteria << access;
        QVERIFY(!hysteria.isEmpty());
        provider[QStringLiteral("accesses")] = hysteria;
        QFile providerFile(path(QStringLiteral("provider.json")));
        QVERIFY(providerFile.open(QIODevice::WriteOnly));
        providerFile.write(QJsonDocument(provider).toJson());
        providerFile.close();
        const int port = freeLoopbackPort();
        _devserver.start(ovrin::test::outDir() + QStringLiteral("/devserver"),
                         {QStringLiteral("--port"), QString::number(port), QStringLiteral("--state-dir"),
                          path(QStringLiteral("devserver")), QStringLiteral("--provider"),
                          path(QStringLiteral("provider.json"))});
        QVERIFY(_devserver.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(devserverSaw("listening on") || _devserver.state() == QProcess::NotRunning,
                                 30000);
        QVERIFY2(_devserver.state() == QProcess::Running, _devserverOutput.constData());

        // The store the client sees: the devserver's CA only.
        QFile ca(path(QStringLiteral("devserver/ca.pem")));
        QVERIFY(ca.open(QIODevice::ReadOnly));
        const QByteArray pem = ca.readAll();
        QVERIFY(QDir().mkpath(path(QStringLiteral("certs"))));
        QFile stored(path(QStringLiteral("certs/")) + subjectHashName(pem));
        QVERIFY(stored.open(QIODevice::WriteOnly) && stored.write(pem) == pem.size());
        stored.close();
        QVERIFY(QDir().mkpath(path(QStringLiteral("home/OvrinVPN"))));
        QVERIFY(QDir().mkpath(path(QStringLiteral("data"))));
        QFile config(path(QStringLiteral("home/OvrinVPN/config.json")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QJsonDocument(QJsonObject{{QStringLiteral("control_api_base_url"),
                                                QStringLiteral("https://127.0.0.1:%1").arg(port)}})
                         .toJson());
        config.close();

        // Room for the 1280 × 720 window at (10, 10) and, below it, trayer at the bottom right.
        _display = _xvfb.start(QStringLiteral("1600x900x24"));
        QVERIFY2(!_display.isEmpty(), "Xvfb did not start");
        startTrayer();
    }

    // A test that failed half-way leaves no client behind for the next one.
    void cleanup() {
        if (_client.process.state() != QProcess::NotRunning) {
            _client.process.kill();
            _client.process.waitForFinished(10000);
        }
        if (_trayer.state() == QProcess::NotRunning) startTrayer();
    }

    void cleanupTestCase() {
        for (QProcess* p : {&_client.process, &_trayer, &_devserver}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    // Activation, the docked icon, its menu, close-to-tray, the VPN entry both ways, "Выход".
    void theRealClientLivesInTheTray() {
        startClient();
        // A new user types the one-time code; Return activates. Keys typed before the activation
        // screen has replaced the start-up screen are lost, so typing is repeated until the
        // activation request reaches the Control API.
        const QString window = mainWindow();
        QElapsedTimer typing;
        typing.start();
        while (!devserverSaw("POST /api/activation/activate") && typing.elapsed() < 90000) {
            xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
            xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")});
            xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), kCode});
            xdotool({QStringLiteral("key"), QStringLiteral("Return")});
            if (QTest::qWaitFor([this] { return devserverSaw("POST /api/activation/activate"); }, 5000))
                break;
        }
        waitForHomeTray();

        // Docked: the log's bounds line has the size of the icon's window in trayer's panel.
        QVERIFY(log().contains(QStringLiteral(" trayManager.isSupported=true\n")));
        QRect icon;
        QTRY_VERIFY_WITH_TIMEOUT(!(icon = dockedIcon()).isEmpty(), 30000);
        static const QRegularExpression bounds(
            QStringLiteral(R"(post-init trayIcon=true bounds=(\d+\.\d+)x(\d+\.\d+)\n)"));
        const auto b = bounds.match(log());
        QVERIFY2(b.hasMatch(), qPrintable(log()));
        QCOMPARE(b.captured(1).toDouble(), double(icon.width()));
        QCOMPARE(b.captured(2).toDouble(), double(icon.height()));
        QVERIFY(icon.width() >= 16 && icon.height() >= 16);
        screenshot(QStringLiteral("tray-docked.png"), QStringLiteral("100x50+1500+850"),
                   QStringLiteral("300%"));

        // Right click: the menu with its four entries.
        QCOMPARE(openMenu(), menuWith(QStringLiteral("Включить VPN"), true));
        QTRY_VERIFY(log().contains(QStringLiteral(" right click received\n")));
        screenshot(QStringLiteral("tray-menu.png"));
        closeMenu();

        // Closing the window hides it; "Открыть OvrinVPN" shows it again.
        int from = _client.lines.size();
        QVERIFY(requestClose());
        QVERIFY2(
            _client.waitFor(kHiding, from) >= 0,
            qPrintable(tool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}) +
                       _client.dump()));
        QTRY_VERIFY_WITH_TIMEOUT(!mainWindowViewable(), 15000);
        QVERIFY(!mainWindow().isEmpty());  // hidden, not destroyed
        QCOMPARE(openMenu().size(), 4);
        pick(QStringLiteral("show"));
        QTRY_VERIFY_WITH_TIMEOUT(mainWindowViewable(), 15000);

        // The VPN entry connects through the engine double and then reads "Отключить VPN".
        from = _client.lines.size();
        QCOMPARE(openMenu().size(), 4);
        pick(QStringLiteral("vpn"));
        QVERIFY(_client.waitFor(kConnecting, from) >= 0);
        QVERIFY2(_client.waitFor(kConnected, from) >= 0, qPrintable(_client.dump()));
        QCOMPARE(enginePids(_engine).size(), 1);
        QCOMPARE(openMenu(), menuWith(QStringLiteral("Отключить VPN"), true));
        screenshot(QStringLiteral("tray-menu-connected.png"));
        // ...and disconnects; the engine is gone and the entry reads "Включить VPN" again.
        from = _client.lines.size();
        pick(QStringLiteral("vpn"));
        QVERIFY(_client.waitFor(kDisconnected, from) >= 0);
        QTRY_COMPARE(enginePids(_engine), QList<qint64>{});
        QVERIFY(log().contains(QStringLiteral(" vpn menu active=true enabled=true label=Отключить VPN\n")));
        const QString lastVpnLine = log().mid(log().lastIndexOf(QStringLiteral(" vpn menu ")));
        QVERIFY(lastVpnLine.startsWith(
            QStringLiteral(" vpn menu active=false enabled=true label=Включить VPN\n")));
        QCOMPARE(openMenu(), menuWith(QStringLiteral("Включить VPN"), true));
        closeMenu();

        // Connected again, "Выход" stops the engine and ends the process with 0.
        from = _client.lines.size();
        QCOMPARE(openMenu().size(), 4);
        pick(QStringLiteral("vpn"));
        QVERIFY(_client.waitFor(kConnected, from) >= 0);
        QCOMPARE(enginePids(_engine).size(), 1);
        const qint64 took = exitThroughTray();
        if (took < 0) qWarning().noquote() << _client.dump();
        QVERIFY(took >= 0);
        qInfo("exit while connected took %lld ms", took);
        verifyCleanEnd();
    }

    // Started with no notification area, the client gets the icon once trayer comes up; close
    // then hides. A notification area that goes away makes close minimise; the icon docks again
    // when one returns.
    void aLateTrayHostIsPickedUp() {
        stopTrayer();
        startClient();  // the session from the first test: straight to the home screen
        waitForHomeTray();
        QVERIFY(log().contains(QStringLiteral(" trayManager.isSupported=false\n")));
        int from = _client.lines.size();
        QVERIFY(requestClose());
        QVERIFY(_client.waitFor(kMinimising, from) >= 0);
        QVERIFY(mainWindowViewable());
        QVERIFY(!_client.has(kHiding, from));

        const int supported = logCount(QStringLiteral(" trayManager.isSupported=true\n"));
        startTrayer();
        QTRY_VERIFY_WITH_TIMEOUT(!dockedIcon().isEmpty(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(logCount(QStringLiteral(" trayManager.isSupported=true\n")), supported + 1,
                                  30000);
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(QStringLiteral(" post-init trayIcon=true bounds=%1.0x%2.0\n")
                                                    .arg(dockedIcon().width())
                                                    .arg(dockedIcon().height())),
                                 30000);
        from = _client.lines.size();
        QVERIFY(requestClose());
        QVERIFY(_client.waitFor(kHiding, from) >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(!mainWindowViewable(), 15000);
        // A left click on the icon shows the window.
        const QRect icon = dockedIcon();
        xdotool({QStringLiteral("mousemove"), QString::number(icon.center().x()),
                 QString::number(icon.center().y()), QStringLiteral("click"), QStringLiteral("1")});
        QTRY_VERIFY_WITH_TIMEOUT(mainWindowViewable(), 15000);

        stopTrayer();
        from = _client.lines.size();
        QVERIFY(requestClose());
        QVERIFY(_client.waitFor(kMinimising, from) >= 0);
        QVERIFY(mainWindowViewable());

        startTrayer();
        QTRY_VERIFY_WITH_TIMEOUT(!dockedIcon().isEmpty(), 30000);
        QVERIFY(exitThroughTray() >= 0);
        verifyCleanEnd();
    }

    // A close request during a connection attempt hides the window and the attempt goes on;
    // "Выход" while a stop hangs (the engine ignores SIGTERM) still ends with 0 and no engine.
    void closeDuringAttemptAndExitDuringAHangingStop() {
        startClient({{QStringLiteral("READY_MS"), QStringLiteral("2500")},
                     {QStringLiteral("ON_TERM"), QStringLiteral("ignore")}});
        waitForHomeTray();
        QTRY_VERIFY_WITH_TIMEOUT(!dockedIcon().isEmpty(), 30000);

        int from = _client.lines.size();
        QCOMPARE(openMenu().size(), 4);
        pick(QStringLiteral("vpn"));
        QVERIFY(_client.waitFor(kConnecting, from) >= 0);
        QVERIFY(requestClose());
        const int hidden = _client.waitFor(kHiding, from);
        QVERIFY(hidden >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(!mainWindowViewable(), 15000);
        const int connected = _client.waitFor(kConnected, from);
        QVERIFY2(hidden < connected, qPrintable(_client.dump()));  // the close came during the attempt
        QCOMPARE(enginePids(_engine).size(), 1);

        // Disconnect: the engine ignores the request to end, so the stop hangs until the client
        // kills it (5 s); the entry is greyed meanwhile and relabelled in the open menu after.
        from = _client.lines.size();
        QCOMPARE(openMenu().size(), 4);
        pick(QStringLiteral("vpn"));
        QVERIFY(_client.waitFor(kStopping, from) >= 0);
        QCOMPARE(openMenu(), menuWith(QStringLiteral("Отключить VPN"), false));
        screenshot(QStringLiteral("tray-menu-stopping.png"));
        QVERIFY(_client.waitFor(
                    QStringLiteral("[TRAY] probe item-changed vpn true Включить VPN menu-visible=true"),
                    from) >= 0);
        closeMenu();
        QTRY_COMPARE(enginePids(_engine), QList<qint64>{});

        // Connected again; this time "Выход" comes while the stop hangs.
        from = _client.lines.size();
        QCOMPARE(openMenu().size(), 4);
        pick(QStringLiteral("vpn"));
        QVERIFY(_client.waitFor(kConnected, from) >= 0);
        QCOMPARE(enginePids(_engine).size(), 1);
        from = _client.lines.size();
        QCOMPARE(openMenu().size(), 4);
        pick(QStringLiteral("vpn"));
        QVERIFY(_client.waitFor(kStopping, from) >= 0);
        QCOMPARE(openMenu().size(), 4);
        // "Выход" from the same menu, while the stop still hangs (it ends the engine after 5 s).
        QVERIFY2(!_client.has(kDisconnected, from), "the stop ended before \"Выход\" could be picked");
        _clock.start();
        pick(QStringLiteral("exit"));
        QVERIFY2(waitForEnd(), qPrintable(_client.dump()));
        const qint64 took = _clock.elapsed();
        qInfo("exit during a hanging stop took %lld ms", took);
        QVERIFY(took < 20000);  // the engine's stop limit (5 s), well inside "Выход"'s own 20 s
        verifyCleanEnd();
    }
};

QTEST_GUILESS_MAIN(TrayX11Test)
#include "test_tray_x11.moc"
