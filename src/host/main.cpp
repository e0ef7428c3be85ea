// vyr_vpn: creates the application object and the main window, loads the client from
// data/app.so beside the executable and starts it with the start arguments.
#include <QApplication>
#include <QDir>
#include <QLibrary>
#include <QQuickView>
#include <cstdio>

#include "first_frame_probe.h"
#include "host_platform.h"
#include "main/app_entry.h"

namespace {

int fail(const QString& why) {
    std::fprintf(stderr, "[HOST] %s\n", why.toUtf8().constData());
    return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    ovrin::host::prepareProcess();
    // The client draws only a few small images (icons, flags, the glow). Qt would otherwise size
    // its texture atlas to the window, 2048 × 1024 pixels (8 MiB) for the usual window.
    if (!qEnvironmentVariableIsSet("QSG_ATLAS_WIDTH")) qputenv("QSG_ATLAS_WIDTH", "512");
    if (!qEnvironmentVariableIsSet("QSG_ATLAS_HEIGHT")) qputenv("QSG_ATLAS_HEIGHT", "512");
    int result = 0;
    {
        QApplication application(argc, argv);
        // Closing the window never ends the client by itself; the client decides when to quit.
        application.setQuitOnLastWindowClosed(false);

        QLibrary library(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data/app.so")));
        if (!library.load()) return fail(QStringLiteral("cannot load the client: ") + library.errorString());
        const auto entry = reinterpret_cast<OvrinAppEntry>(library.resolve(OVRIN_APP_ENTRY_NAME));
        if (!entry) return fail(QStringLiteral("the client has no entry: ") + library.errorString());

        QQuickView window;
        window.setTitle(QStringLiteral("vyr_vpn"));
        window.setResizeMode(QQuickView::SizeRootObjectToView);
        window.setMinimumSize(QSize(960, 660));
        window.setGeometry(10, 10, 1280, 720);
        window.create();
        if (!window.handle()) return fail(QStringLiteral("cannot create the main window"));
        ovrin::host::applyWindowTheme(&window);
        ovrin::host::installFirstFrameProbe(&window);

        // The window stays hidden until the client has put its content in, so the first frame
        // shown is the client's own.
        QObject::connect(&window, &QQuickView::statusChanged, &window, [&window](QQuickView::Status status) {
            if (status == QQuickView::Ready && !window.isVisible()) window.show();
        });

        QByteArrayList utf8;
        for (const QString& argument : QCoreApplication::arguments().mid(1)) utf8 << argument.toUtf8();
        std::vector<const char*> arguments;
        for (const QByteArray& argument : utf8) arguments.push_back(argument.constData());
        if (entry(static_cast<int>(arguments.size()), arguments.data(), &window) != 0) {
            return fail(QStringLiteral("the client did not start"));
        }
        result = QApplication::exec();
    }
    ovrin::host::finishProcess();
    return result;
}
