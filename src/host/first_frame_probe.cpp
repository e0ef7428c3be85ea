#include "first_frame_probe.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QQuickWindow>
#include <QTimer>
#include <cstdio>

namespace ovrin::host {
namespace {

// Peak resident set size of this process in KiB (Linux), -1 where it is not known.
long long peakRssKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

}  // namespace

void installFirstFrameProbe(QQuickWindow* window) {
    if (qgetenv("OVRIN_FIRST_FRAME_PROBE") != "1") return;
    auto* connection = new QMetaObject::Connection;
    *connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [connection] {
        QObject::disconnect(*connection);
        delete connection;
        std::printf("first-frame-epoch-us %lld\n", QDateTime::currentMSecsSinceEpoch() * 1000LL);
        std::fflush(stdout);
        QTimer::singleShot(1500, [] {
            std::printf("peak-rss-kb %lld\n", peakRssKb());
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
    }, Qt::DirectConnection);
}

}  // namespace ovrin::host
