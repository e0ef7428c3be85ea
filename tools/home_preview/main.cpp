// Loads the home screen with a stand-in controller in a chosen state and saves one frame as PNG.
//   home_preview --state connected --theme light --width 820 --height 720 --out home.png
#include <QCommandLineParser>
#include <QScreen>
#include <QGuiApplication>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>
#include <cstdio>

#include "home/home_images.h"
#include "home/home_qml_types.h"
#include "main/app_root.h"
#include "main/app_theme.h"

int main(int argc, char** argv) {
    // A QGuiApplication is enough for a QQuickView.
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption state({"s", "state"}, "disconnected|connecting|connected|stopping|error", "state",
                                   "disconnected");
    const QCommandLineOption theme("theme", "dark|light", "theme", "dark");
    const QCommandLineOption width("width", "window width", "units", "1280");
    const QCommandLineOption height("height", "window height", "units", "720");
    const QCommandLineOption finance("finance", "hidden|unavailable|figures", "case", "figures");
    const QCommandLineOption profile("profile", "profile name shown in the header", "name", "Анна");
    const QCommandLineOption status("status", "status line", "text", "Подключение");
    const QCommandLineOption ip("ip", "IP line", "text", "IP: —");
    const QCommandLineOption adapter("adapter", "adapter whose traffic is shown", "name", "OvrinVPN");
    const QCommandLineOption message("message", "message bar text to show", "text");
    const QCommandLineOption dialog("logout-dialog", "open the logout confirmation");
    const QCommandLineOption out({"o", "out"}, "PNG file to write", "file", "home.png");
    parser.addOptions({state, theme, width, height, finance, profile, status, ip, adapter, message, dialog, out});
    parser.process(app);

    // Registered before any QML is loaded, since HomePreview.qml uses these types.
    ovrin::registerQmlTypes();
    ovrin::registerHomeQmlTypes();

    ovrin::AppTheme appTheme;
    // Only the exact value "light" toggles; any other value keeps the theme AppTheme starts with.
    if (parser.value(theme) == QStringLiteral("light")) appTheme._toggleTheme();
    const QVariantMap settings{{"state", parser.value(state)},     {"finance", parser.value(finance)},
                               {"profile", parser.value(profile)}, {"status", parser.value(status)},
                               {"ip", parser.value(ip)},           {"adapter", parser.value(adapter)}};

    QQuickView view;
    // Installed before setSource so that images are found on the first load.
    ovrin::installHomeImages(view.engine());
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    // Must precede setSource, since initial properties are applied when the root object is
    // created.
    view.setInitialProperties({{"theme", QVariant::fromValue(&appTheme)}, {"settings", settings}});
    view.setSource(QUrl(QStringLiteral("qrc:/home_preview/HomePreview.qml")));
    // A missing resource or a QML error leaves the view not Ready; each error is printed and the
    // exit code is 1.
    if (view.status() != QQuickView::Ready) {
        for (const auto& error : view.errors()) std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
        return 1;
    }
    // With SizeRootObjectToView the root item follows this window size.
    view.resize(parser.value(width).toInt(), parser.value(height).toInt());
    // Right of the screen's centre, where a virtual display keeps its pointer: nothing is hovered.
    view.setPosition(view.screen()->geometry().center().x() + 50, 0);
    view.show();

    QObject* page = view.rootObject()->property("page").value<QObject*>();
    if (parser.isSet(message)) {
        QObject* standIn = page->property("home").value<QObject*>();
        QMetaObject::invokeMethod(standIn, "messageBarRequested", Q_ARG(QString, parser.value(message)));
    }
    // Both calls run before the event loop starts, so their effects are in place for the delayed
    // grab.
    if (parser.isSet(dialog)) QMetaObject::invokeMethod(page, "confirmLogout");

    // Stays 1 unless the grab is saved.
    int result = 1;
    // Let animations, images and (when connected) one traffic sample settle before the grab.
    QTimer::singleShot(parser.value(state) == QStringLiteral("connected") ? 2300 : 900, &app, [&] {
        const QImage image = view.grabWindow();
        if (!image.isNull() && image.save(parser.value(out))) {
            std::printf("%s\n", qPrintable(parser.value(out)));
            result = 0;
        } else {
            std::fprintf(stderr, "could not save %s\n", qPrintable(parser.value(out)));
        }
        // Ends app.exec(), after which main returns result.
        app.quit();
    });
    app.exec();
    return result;
}
