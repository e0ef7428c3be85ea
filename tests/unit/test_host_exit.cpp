// The host program's exit codes, run as a real process: a second instance ends with 0 and its
// console line, and a host without its client library ends with 1.
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "platform/process_runner.h"
#include "services/app/desktop_single_instance.h"
#include "test_support.h"

using namespace ovrin;
using namespace std::chrono_literals;

namespace {

ProcessResult runHost(const QString& program, const QString& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LOCALAPPDATA"), home);
    env.insert(QStringLiteral("OVRIN_ELEVATION_ATTEMPT"), QStringLiteral("1"));
    ProcessOptions options;
    options.environment = env;
    return ovrin::test::await(runProcess(program, {}, 30s, options));
}

}  // namespace

class HostExitTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void secondInstanceEndsWithZero() {
        // Whoever holds the port (this test, or a client already running here) is the first instance.
        QTcpServer first;
        first.listen(QHostAddress(QHostAddress::LocalHost), DesktopSingleInstance::kPort);
        QTemporaryDir home;
        const ProcessResult result = runHost(ovrin::test::outDir() + QStringLiteral("/vyr_vpn"), home.path());
        QCOMPARE(result.exitCode, 0);
        QVERIFY(!result.crashed);
        // The debug console is standard output.
        QVERIFY(result.standardOutput.contains("[APP] another OvrinVPN instance is already running\n"));
        QFile log(home.path() + QStringLiteral("/OvrinVPN/ovrinvpn-tray.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(!log.readAll().contains("single instance acquired"));
    }

    void missingClientLibraryEndsWithOne() {
        QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("vyr_vpn"));
        QVERIFY(QFile::copy(ovrin::test::outDir() + QStringLiteral("/vyr_vpn"), copy));
        const ProcessResult result = runHost(copy, dir.path());
        QCOMPARE(result.exitCode, 1);
        QVERIFY(result.standardError.contains("[HOST] cannot load the client"));
    }
};

QTEST_GUILESS_MAIN(HostExitTest)
#include "test_host_exit.moc"
