// XrayRuntime::check on a runtime folder whose engine file is 40 MB (the engine double with
// random bytes appended; it still answers "version"), against `sha256sum` of the same three
// files, in the same run. Prints the median of RUNS runs of each, their ratio (goal: at most
// 0.6) and the growth of the peak resident size over all checks (goal: under 4 MiB).
//   bench_xray_runtime [out-dir]      (default: the directory of this program)
#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "services/vpn/xray_runtime.h"
#include "support/file_digest.h"

using namespace ovrin;

namespace {

long peakRssKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QCoro::Task<> checkOnce(const XrayRuntime& runtime, bool& ok) {
    try {
        co_await runtime.check();
        ok = true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "check failed: %s\n", e.what());
        ok = false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QCoreApplication::applicationDirPath();
    const int runs = qEnvironmentVariableIntValue("RUNS") > 0 ? qEnvironmentVariableIntValue("RUNS") : 7;
    const QString layout = out + QStringLiteral("/privileged/xray/");

    QTemporaryDir dir;
    const QStringList names = {QStringLiteral("xray"), QStringLiteral("wintun.dll"),
                               QStringLiteral("elevate-xray")};
    for (const QString& name : names) {
        if (!QFile::copy(layout + name, dir.filePath(name))) {
            std::fprintf(stderr, "missing %s (build xray_double and xray_helper first)\n",
                         qPrintable(layout + name));
            return 1;
        }
    }
    // Grow the engine to 40 MB in 1 MiB steps of random bytes.
    {
        QFile engine(dir.filePath(names[0]));
        if (!engine.open(QIODevice::Append)) return 1;
        QByteArray block(1 << 20, Qt::Uninitialized);
        while (engine.size() < 40'000'000) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            engine.write(block.left(
                static_cast<qsizetype>(std::min<qint64>(block.size(), 40'000'000 - engine.size()))));
        }
        engine.setPermissions(engine.permissions() | QFileDevice::ExeOwner);
    }
    XrayIntegrityTable table;
    QStringList files;
    for (int i = 0; i < 3; ++i) {
        files << dir.filePath(names[i]);
        table[i] = {names[i], sha256FileHex(files.last())};  // also brings the files into the page cache
    }
    const XrayRuntime runtime({dir.path(), table, std::chrono::seconds(10), XrayRuntimeProtection{false, 0}});

    const long rssBefore = peakRssKiB();
    bool ok = false;
    QCoro::waitFor(checkOnce(runtime, ok));  // warm-up, counted in the peak growth
    if (!ok) return 1;
    std::vector<double> checkMs, sumMs;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        QCoro::waitFor(checkOnce(runtime, ok));
        checkMs.push_back(timer.nsecsElapsed() / 1e6);
        if (!ok) return 1;

        timer.restart();
        QProcess sum;
        sum.start(QStringLiteral("sha256sum"), files);
        if (!sum.waitForFinished(60000) || sum.exitCode() != 0) {
            std::fprintf(stderr, "sha256sum failed\n");
            return 1;
        }
        sumMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    const long rssAfter = peakRssKiB();
    const double check = median(checkMs), sum = median(sumMs);
    std::printf("engine file         %lld bytes\n", QFileInfo(files[0]).size());
    std::printf("XrayRuntime::check  median %.1f ms (%d runs; three digests + version run)\n", check, runs);
    std::printf("sha256sum           median %.1f ms\n", sum);
    std::printf("ratio               %.2f (goal <= 0.60)\n", check / sum);
    std::printf("peak RSS growth     %ld KiB over %d checks (goal < 4096 KiB)\n", rssAfter - rssBefore,
                runs + 1);
    return 0;
}
