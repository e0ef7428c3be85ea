// One download and verification of the offered installer through the client's update controller:
//   bench_update_download <manifest URL> <CA PEM file> <download directory>
// Prints "elapsed-ms <n>" (download and verification), "rss-before-kb <n>" (resident size once the
// manifest was checked) and "peak-rss-kb <n>" (peak resident size at the end).
#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSslCertificate>
#include <cstdio>

#include "services/update/update_controller.h"
#include "services/update/update_downloader.h"
#include "services/update/update_service.h"

using namespace ovrin;

namespace {

// Reads one field of /proc/self/status in kB, taking the text after the key up to the first space;
// "VmHWM:\t 81234 kB" gives 81234. A missing field or an unreadable file gives -1.
long statusKb(const char* key) {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toLong();
    return -1;
}

// check() must leave the controller in the available phase before any download is attempted;
// otherwise the error goes to stderr and the exit code is 1.
QCoro::Task<> run(UpdateController* controller, int* exitCode) {
    co_await controller->check();
    if (controller->phase() != UpdatePhase::available) {
        std::fprintf(stderr, "check ended in %s: %s\n", qPrintable(controller->phaseName()),
                     qPrintable(controller->errorMessageText()));
        *exitCode = 1;
        co_return;
    }
    // The resident size after the check and before the download starts; the VmHWM read at the end
    // is the process's peak since it started.
    const long before = statusKb("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    // Only download() is timed, and it has to end in installReady for any figures to be printed.
    co_await controller->download();
    const qint64 elapsed = clock.elapsed();
    if (controller->phase() != UpdatePhase::installReady) {
        std::fprintf(stderr, "download failed: %s\n", qPrintable(controller->errorMessageText()));
        *exitCode = 1;
        co_return;
    }
    std::printf("elapsed-ms %lld\nrss-before-kb %ld\npeak-rss-kb %ld\n", static_cast<long long>(elapsed),
                before, statusKb("VmHWM:"));
    *exitCode = 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_update_download <manifest URL> <CA PEM> <download dir>\n");
        return 2;
    }
    const auto cas = QSslCertificate::fromPath(QString::fromLocal8Bit(argv[2]));
    UpdateConfig config;
    config.manifestUri = QUrl(QString::fromLocal8Bit(argv[1]));
    config.currentBuild = 58;
    config.channel = QStringLiteral("tester");
    UpdateController controller(new UpdateService(config, cas), new UpdateDownloader(cas),
                                QString::fromLocal8Bit(argv[3]),
                                [](VerifiedInstaller) -> QCoro::Task<> { co_return; });
    // Starts at 1, so any path through run that returns before the end counts as a failure.
    int exitCode = 1;
    QCoro::waitFor(run(&controller, &exitCode));
    return exitCode;
}
