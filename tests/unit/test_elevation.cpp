// The elevation test and relaunch: the PowerShell command text, the pkexec argument list, and
// the Windows form run against stand-in whoami.exe / powershell.exe.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "platform/elevation.h"
#include "platform/windows_elevation.h"
#include "test_support.h"

using namespace ovrin;
using namespace std::chrono_literals;
using ovrin::test::fakeToolsPath;
using ovrin::test::readLines;
using ovrin::test::ScopedEnv;

class ElevationTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void relaunchCommand_data() {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("command");
        QTest::newRow("no arguments: no -ArgumentList")
            << R"(C:\Program Files\OvrinVPN\vyr_vpn.exe)" << QStringList{}
            << R"($env:OVRIN_ELEVATION_ATTEMPT='1'; Start-Process -FilePath 'C:\Program Files\OvrinVPN\vyr_vpn.exe' -Verb RunAs)";
        QTest::newRow("quote in path doubled")
            << R"(C:\Users\O'Neil\vyr_vpn.exe)" << QStringList{}
            << R"($env:OVRIN_ELEVATION_ATTEMPT='1'; Start-Process -FilePath 'C:\Users\O''Neil\vyr_vpn.exe' -Verb RunAs)";
        QTest::newRow("arguments quoted, their quotes doubled")
            << R"(C:\a\vyr_vpn.exe)" << QStringList{"--tv", "it's", "two words"}
            << R"($env:OVRIN_ELEVATION_ATTEMPT='1'; Start-Process -FilePath 'C:\a\vyr_vpn.exe' -ArgumentList "'--tv' 'it''s' 'two words'" -Verb RunAs)";
        QTest::newRow("one empty argument still listed")
            << R"(C:\a\vyr_vpn.exe)" << QStringList{""}
            << R"($env:OVRIN_ELEVATION_ATTEMPT='1'; Start-Process -FilePath 'C:\a\vyr_vpn.exe' -ArgumentList "''" -Verb RunAs)";
    }
    void relaunchCommand() {
        QFETCH(QString, exe);
        QFETCH(QStringList, args);
        QFETCH(QString, command);
        QCOMPARE(buildElevationRelaunchCommand(exe, args), command);
    }

    void pkexecArgumentsCarryMarkerAndDisplay() {
        QProcessEnvironment env;
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":1"));
        env.insert(QStringLiteral("XAUTHORITY"), QStringLiteral("/home/u/.Xauthority"));
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral("/tmp/evil.so"));  // never passed on
        QCOMPARE(buildPkexecRelaunchArguments(QStringLiteral("/opt/ovrin/vyr_vpn"),
                                              {QStringLiteral("a b"), QStringLiteral("$(x)")}, env),
                 (QStringList{"/usr/bin/env", "OVRIN_ELEVATION_ATTEMPT=1", "DISPLAY=:1",
                              "XAUTHORITY=/home/u/.Xauthority", "/opt/ovrin/vyr_vpn", "a b", "$(x)"}));
    }

    void whoamiDecidesElevation_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("exitCode");
        QTest::addColumn<bool>("onPath");
        QTest::addColumn<bool>("elevated");
        QTest::newRow("high integrity level")
            << "Mandatory Label\\High Mandatory Level Label S-1-16-12288" << "0" << true << true;
        QTest::newRow("medium integrity level")
            << "Mandatory Label\\Medium Mandatory Level Label S-1-16-8192" << "0" << true << false;
        QTest::newRow("tool fails") << "" << "1" << true << false;
        QTest::newRow("tool missing") << "" << "0" << false << false;
    }
    void whoamiDecidesElevation() {
        QFETCH(QString, output);
        QFETCH(QString, exitCode);
        QFETCH(bool, onPath);
        QFETCH(bool, elevated);
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("tools.log"));
        ScopedEnv env{{"PATH", onPath ? fakeToolsPath() : dir.path()},
                      {"FAKE_WHOAMI_OUTPUT", output},
                      {"FAKE_WHOAMI_EXIT", exitCode},
                      {"FAKE_TOOL_LOG", log}};
        WindowsElevation platform(5s);
        QCOMPARE(ovrin::test::await(platform.isElevated()), elevated);
        if (onPath) QCOMPARE(readLines(log), QStringList{"whoami.exe /groups"});
    }

    void windowsRelaunchStartsPowerShellOnce() {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("tools.log"));
        ScopedEnv env{{"PATH", fakeToolsPath()}, {"FAKE_TOOL_LOG", log}};
        WindowsElevation platform;
        platform.relaunchElevated(QStringLiteral("C:\\x\\vyr_vpn.exe"), {QStringLiteral("--a")});
        QTRY_VERIFY(readLines(log).contains(QStringLiteral("--end--")));
        QCOMPARE(readLines(log),
                 (QStringList{"-NoProfile", "-Command",
                              buildElevationRelaunchCommand(QStringLiteral("C:\\x\\vyr_vpn.exe"), {QStringLiteral("--a")}),
                              "--end--"}));
    }
};

QTEST_GUILESS_MAIN(ElevationTest)
#include "test_elevation.moc"
