// Opens one secondary screen over its real controller and saves one frame as PNG.
//   screens_preview --screen settings --theme light --width 1280 --height 720 --out settings.png
// Screens: profile, edit, settings, notifications, logout (settings with the logout question).
#include <qcoro/qcorotask.h>
#include <QCommandLineParser>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "home/home_images.h"
#include "main/app_root.h"
#include "main/app_theme.h"
#include "screens/profile_page_controller.h"
#include "screens/screen_navigator.h"
#include "screens/secondary_screens.h"
#include "services/api/control_api_client.h"
#include "services/session/session_controller.h"
#include "services/session/session_store.h"

namespace {

// The preview's session: read from memory, never written anywhere.
class PreviewStore : public ovrin::SessionStore {
  public:
    // read() hands back this session; write and clear discard their input, so nothing reaches
    // disk.
    std::optional<ovrin::ClientSession> stored;
    QCoro::Task<std::optional<ovrin::ClientSession>> read() override { co_return stored; }
    QCoro::Task<> write(ovrin::ClientSession) override { co_return; }
    QCoro::Task<> clear() override { co_return; }
};

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption screen("screen", "profile|edit|settings|notifications|logout", "name",
                                    "settings");
    const QCommandLineOption theme("theme", "dark|light", "theme", "dark");
    const QCommandLineOption width("width", "window width", "units", "1280");
    const QCommandLineOption height("height", "window height", "units", "720");
    const QCommandLineOption name("display-name", "display name (not --name: X11 takes that one)", "text",
                                  "Анна Мария");
    const QCommandLineOption server("server", "server of the selected access", "text", "Amsterdam-1");
    const QCommandLineOption protocol("protocol", "protocol of the selected access", "text", "Hysteria 2");
    const QCommandLineOption message("message", "settings: show the update check's answer");
    const QCommandLineOption tv("tv", "the TV layout");
    const QCommandLineOption out({"o", "out"}, "PNG file to write", "file", "screen.png");
    parser.addOptions({screen, theme, width, height, name, server, protocol, message, tv, out});
    parser.process(app);

    ovrin::registerQmlTypes();
    // Removed with its contents when main returns, so each run starts with empty profile and
    // split-tunnel files; the generated Preview.qml lives here too.
    QTemporaryDir scratch;  // profiles.json and split_tunnel.json of this run

    auto store = std::make_shared<PreviewStore>();
    ovrin::ClientSession session;
    // A credential and profile are filled in so that restore() finds a stored session to read back
    // through PreviewStore::read().
    session.credential = ovrin::DeviceCredential{QStringLiteral("preview"), QStringLiteral("preview")};
    session.profile.id = QStringLiteral("preview");
    session.profile.displayName = parser.value(name);
    store->stored = session;
    auto client = std::make_shared<ovrin::ControlApiClient>(QUrl(QStringLiteral("https://127.0.0.1:9")));
    ovrin::SessionController sessionController(client, ovrin::DeviceIdentity::forThisPlatform(), store);
    // Blocks until restore() has finished, so the screens built below already see the restored
    // session.
    QCoro::waitFor(sessionController.restore());

    ovrin::HomeHooks hooks;
    const ovrin::SelectedAccessLabels selected{parser.value(server), parser.value(protocol)};
    // The labels are captured by value, so the hook stays valid regardless of main's locals.
    hooks.selectedAccess = [selected] { return selected; };
    ovrin::SecondaryScreensSettings settings;
    settings.profileDirectory = scratch.path();
    settings.splitTunnelDirectory = scratch.filePath(QStringLiteral("data"));
    // Holds a pointer to sessionController; declared later, it is destroyed first.
    ovrin::SecondaryScreens screens(&sessionController, hooks, settings);

    ovrin::AppTheme appTheme;
    if (parser.value(theme) == QStringLiteral("light")) appTheme._toggleTheme();

    // Written at run time so that TvMode.enabled can be fixed from --tv; it loads ScreenHost from
    // the screens in qrc.
    const QString harness = scratch.filePath(QStringLiteral("Preview.qml"));
    QFile file(harness);
    // Exits with 1 without a message when the scratch file cannot be created.
    if (!file.open(QIODevice::WriteOnly)) return 1;
    file.write(
        "import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Controls.Material\nimport Ovrin\nimport "
        "\"qrc:/qml/screens\"\n"
        "Page { id: root\n required property var theme\n required property var screens\n TvMode.enabled: " +
        QByteArray(parser.isSet(tv) ? "true" : "false") + "\n"
        " Material.theme: theme.isDark ? Material.Dark : Material.Light\n"
        " Material.primary: theme.seed\n Material.accent: theme.seed\n"
        " Material.background: theme.background\n Material.foreground: theme.foreground\n"
        " font.family: theme.fontFamily\n"
        " background: Rectangle { color: root.theme.background }\n"
        " ScreenHost { anchors.fill: parent; screens: root.screens; theme: root.theme } }\n");
    // Closed so that the whole harness is on disk before the view reads it.
    file.close();

    QQuickView view;
    ovrin::installHomeImages(view.engine());
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setInitialProperties(
        {{"theme", QVariant::fromValue(&appTheme)}, {"screens", QVariant::fromValue<QObject*>(&screens)}});
    view.setSource(QUrl::fromLocalFile(harness));
    if (view.status() != QQuickView::Ready) {
        for (const auto& error : view.errors()) std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
        return 1;
    }
    view.resize(parser.value(width).toInt(), parser.value(height).toInt());
    // Right of the screen's centre, where a virtual display keeps its pointer: nothing is hovered.
    view.setPosition(view.screen()->geometry().center().x() + 50, 0);
    view.show();

    // Any unrecognised name falls through to the settings branch.
    const QString which = parser.value(screen);
    if (which == QStringLiteral("profile") || which == QStringLiteral("edit")) {
        screens.openProfile();
        if (which == QStringLiteral("edit")) {
            // Delayed so that the profile page is on the navigator's top by then; if the top is
            // not a ProfilePageController, the cast gives null and nothing happens.
            QTimer::singleShot(300, &app, [&screens] {
                if (auto* page = qobject_cast<ovrin::ProfilePageController*>(screens.navigator()->top()))
                    page->edit();
            });
        }
    } else if (which == QStringLiteral("notifications")) {
        screens.openNotifications();
    } else {
        screens.openSettings();
        if (which == QStringLiteral("logout"))
            QTimer::singleShot(300, &app, [&screens] { screens.confirmLogout(); });
        if (parser.isSet(message)) {
            QTimer::singleShot(300, &app, [&screens] {
                // Called by name on whatever screen is on top; if it has no such method,
                // invokeMethod returns false and nothing is shown.
                QMetaObject::invokeMethod(screens.navigator()->top(), "checkUpdates");
            });
        }
    }

    int result = 1;
    // A fixed 1400 ms, which leaves time after the 300 ms actions above before the grab.
    QTimer::singleShot(1400, &app, [&] {
        const QImage image = view.grabWindow();
        if (!image.isNull() && image.save(parser.value(out))) {
            std::printf("%s\n", qPrintable(parser.value(out)));
            result = 0;
        } else {
            std::fprintf(stderr, "could not save %s\n", qPrintable(parser.value(out)));
        }
        app.quit();
    });
    app.exec();
    return result;
}
