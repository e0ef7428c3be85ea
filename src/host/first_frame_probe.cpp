#include "first_frame_probe.h"

#include <QCoreApplication>
#include <QFile>
#include <QQuickWindow>
#include <QTimer>
#include <atomic>
#include <chrono>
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

void report(long long frameMicros) {
    std::printf("first-frame-epoch-us %lld\n", frameMicros);
    std::fflush(stdout);
    QTimer::singleShot(1500, [] {
        std::printf("peak-rss-kb %lld\n", peakRssKb());
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
}

}  // namespace

void installFirstFrameProbe(QQuickWindow* window) {
    if (qgetenv("OVRIN_FIRST_FRAME_PROBE") != "1") return;
    static std::atomic_bool seen{false};
    // frameSwapped may come from the render thread: take the time there, report on the UI thread.
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [] {
            if (seen.exchange(true)) return;
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            const long long micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
            QMetaObject::invokeMethod(QCoreApplication::instance(), [micros] { report(micros); },
                                      Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}

}  // namespace ovrin::host
