// A bare Qt Quick Controls window of the host's size: the baseline vyr_vpn's start-up is
// measured against.
#include <QGuiApplication>
#include <QQuickStyle>
#include <QQuickView>

#include "first_frame_probe.h"

int main(int argc, char* argv[]) {
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQuickView window;
    window.setTitle(QStringLiteral("bare"));
    window.setResizeMode(QQuickView::SizeRootObjectToView);
    window.setGeometry(10, 10, 1280, 720);
    ovrin::host::installFirstFrameProbe(&window);
    window.setSource(QUrl(QStringLiteral("qrc:/bench/bare.qml")));
    if (window.status() != QQuickView::Ready) return 1;
    window.show();
    return QGuiApplication::exec();
}
