// Loads the TV home screen with a stand-in controller, puts the focus on one control (optionally
// opens the menu) and saves one frame as PNG.
//   tv_preview --state connected --focus server --width 1920 --height 1080 --out tv.png
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "home/home_images.h"
#include "home/home_qml_types.h"
#include "main/app_root.h"
#include "main/app_theme.h"

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    // The fourth argument of each valued option is its default, so every option can be left out.
    const QCommandLineOption state("state", "disconnected|connecting|connected|stopping|error", "state", "disconnected");
    const QCommandLineOption theme("theme", "dark|light", "theme", "dark");
    const QCommandLineOption width("width", "window width", "units", "1280");
    const QCommandLineOption height("height", "window height", "units", "720");
    const QCommandLineOption finance("finance", "hidden|unavailable|figures", "case", "figures");
    const QCommandLineOption ip("ip", "IP line", "text", "IP: 198.51.100.7");
    const QCommandLineOption focus("focus", "connect|refresh|theme|notifications|menu|server|protocol", "control",
                                   "connect");
    const QCommandLineOption menu("menu", "open the TV menu");
    const QCommandLineOption logout("logout-dialog", "open the logout question");
    const QCommandLineOption out({"o", "out"}, "PNG file to write", "file", "tv.png");
    parser.addOptions({state, theme, width, height, finance, ip, focus, menu, logout, out});
    parser.process(app);

    ovrin::registerQmlTypes();
    ovrin::registerHomeQmlTypes();
    ovrin::AppTheme appTheme;
    // Any value other than "light" leaves the theme as AppTheme constructs it.
    if (parser.value(theme) == QStringLiteral("light")) appTheme._toggleTheme();
    const QVariantMap settings{{"state", parser.value(state)},
                               {"finance", parser.value(finance)},
                               {"profile", QStringLiteral("Анна")},
                               {"ip", parser.value(ip)}};

    QQuickView view;
    ovrin::installHomeImages(view.engine());
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    // Initial properties have to be set before setSource() so that the root object is created with
    // the theme and settings already in place.
    view.setInitialProperties({{"theme", QVariant::fromValue(&appTheme)}, {"settings", settings}});
    view.setSource(QUrl(QStringLiteral("qrc:/tv_preview/TvPreview.qml")));
    // A qrc source loads synchronously, so the status is final here. On failure the QML errors go
    // to stderr and the exit code is 1.
    if (view.status() != QQuickView::Ready) {
        for (const auto& error : view.errors()) std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
        return 1;
    }
    // A width or height that is not a number becomes 0 through toInt().
    view.resize(parser.value(width).toInt(), parser.value(height).toInt());
    // Places the window's left edge 50 units right of the screen's horizontal centre, at the top.
    view.setPosition(view.screen()->geometry().center().x() + 50, 0);
    view.show();

    auto* page = view.rootObject()->property("page").value<QQuickItem*>();
    // Runs 200 ms after the event loop starts, well before either grab time, so focus and dialogs
    // show in the frame.
    QTimer::singleShot(200, &app, [&] {
        const QHash<QString, QString> names{{"connect", "tv-connect-button"}, {"refresh", "tv-refresh"},
                                            {"theme", "tv-theme"},            {"notifications", "tv-notifications"},
                                            {"menu", "tv-menu-button"},       {"server", "tv-server-selector-box"},
                                            {"protocol", "tv-protocol-selector-box"}};
        // An unknown --focus value looks up an empty name, which findChild() treats as matching
        // any name, so the first QQuickItem child found gets the focus.
        if (auto* target = page->findChild<QQuickItem*>(names.value(parser.value(focus)))) target->forceActiveFocus();
        if (parser.isSet(menu)) QMetaObject::invokeMethod(page, "_showTvMenu");
        if (parser.isSet(logout)) QMetaObject::invokeMethod(page, "confirmLogout");
    });

    // Stays 1 unless the frame is grabbed and saved, and it becomes the process exit code.
    int result = 1;
    // The connected state waits 2300 ms, and every other state 1200 ms, before grabbing.
    QTimer::singleShot(parser.value(state) == QStringLiteral("connected") ? 2300 : 1200, &app, [&] {
        const QImage image = view.grabWindow();
        // QImage::save() picks the format from the file's suffix.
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
