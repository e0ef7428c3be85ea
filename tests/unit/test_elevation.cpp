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

namespace {

// Cuts every PowerShell single-quoted string out of `command` (any of ' U+2018..U+201B opens and
// closes one; two in a row are one literal quote), replacing each with "Q" in the answered frame.
QString readSingleQuotedValues(const QString& command, QStringList& values) {
    // An ASCII apostrophe or any code point from U+2018 to U+201B counts as a quote, both to open
    // and to close a string.
    const auto isQuote = [](QChar c) { return c == QLatin1Char('\'') || (c.unicode() >= 0x2018 && c.unicode() <= 0x201B); };
    QString frame;
    for (qsizetype i = 0; i < command.size(); ++i) {
        if (!isQuote(command[i])) {
            frame += command[i];
            continue;
        }
        QString value;
        // Steps past the opening quote, so the value starts with the first character inside it.
        ++i;
        for (;; ++i) {
            // A string that never closes returns the marker text instead of a frame, so any frame
            // comparison fails.
            if (i >= command.size()) return QStringLiteral("<unterminated>");
            if (isQuote(command[i])) {
                // Two quote characters in a row add the second one literally, even when the two
                // are different quote characters. For example, O''Neil yields O'Neil.
                if (i + 1 < command.size() && isQuote(command[i + 1])) {
                    value += command[++i];
                    continue;
                }
                break;
            }
            value += command[i];
        }
        values << value;
        // Each string becomes one Q in the frame. For example, "$env:X='1';" gives the frame
        // "$env:X=Q;" and appends "1" to values.
        frame += QLatin1Char('Q');
    }
    return frame;
}

// The C runtime's split of a Windows command line (arguments after the program name).
QStringList splitWindowsCommandLine(const QString& line) {
    QStringList out;
    qsizetype i = 0;
    while (true) {
        while (i < line.size() && (line[i] == QLatin1Char(' ') || line[i] == QLatin1Char('\t'))) ++i;
        if (i >= line.size()) break;
        QString arg;
        bool quoted = false;
        while (i < line.size()) {
            const QChar c = line[i];
            if (!quoted && (c == QLatin1Char(' ') || c == QLatin1Char('\t'))) break;
            // A run of n backslashes is measured first. Before a quote, it gives n/2 backslashes,
            // and an odd n also makes that quote literal. For example, \\\" gives one backslash
            // and a quote. Elsewhere all n backslashes are kept.
            if (c == QLatin1Char('\\')) {
                qsizetype n = 0;
                while (i < line.size() && line[i] == QLatin1Char('\\')) ++n, ++i;
                // When n is even, the quote is not consumed here. The next pass handles it as an
                // opening or closing quote.
                if (i < line.size() && line[i] == QLatin1Char('"')) {
                    arg += QString(n / 2, QLatin1Char('\\'));
                    if (n % 2) {
                        arg += QLatin1Char('"');
                        ++i;
                    }
                } else {
                    arg += QString(n, QLatin1Char('\\'));
                }
                continue;
            }
            if (c == QLatin1Char('"')) {
                // Inside quotes, "" gives one literal quote and stays quoted.
                if (quoted && i + 1 < line.size() && line[i + 1] == QLatin1Char('"')) {
                    arg += QLatin1Char('"');
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += c;
            ++i;
        }
        // An argument made only of "" still adds an empty string, because any non-blank start
        // produces an entry.
        out << arg;
    }
    return out;
}

}  // namespace

class ElevationTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void relaunchCommand_data() {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("command");
        // Each row compares the whole generated command exactly, including spacing and quoting.
        QTest::newRow("no arguments: no -ArgumentList")
            << R"(C:\Program Files\OvrinVPN\vyr_vpn.exe)" << QStringList{}
            << R"($env:OVRIN_ELEVATION_ATTEMPT='1'; Start-Process -FilePath 'C:\Program Files\OvrinVPN\vyr_vpn.exe' -Verb RunAs)";
        QTest::newRow("quote in path doubled")
            << R"(C:\Users\O'Neil\vyr_vpn.exe)" << QStringList{}
            << R"($env:OVRIN_ELEVATION_ATTEMPT='1'; Start-Process -FilePath 'C:\Users\O''Neil\vyr_vpn.exe' -Verb RunAs)";
        // An argument with a space is also wrapped in double quotes inside its single-quoted item,
        // so the Windows split keeps it as one argument.
        QTest::newRow("each argument its own quoted item")
            << R"(C:\a\vyr_vpn.exe)" << QStringList{"--tv", "it's", "two words"}
            << R"($env:OVRIN_ELEVATION_ATTEMPT='1'; Start-Process -FilePath 'C:\a\vyr_vpn.exe' -ArgumentList @('--tv', 'it''s', '"two words"') -Verb RunAs)";
        // An empty argument becomes '""', so it survives as one empty argument rather than
        // vanishing.
        QTest::newRow("one empty argument still listed")
            << R"(C:\a\vyr_vpn.exe)" << QStringList{""}
            << R"($env:OVRIN_ELEVATION_ATTEMPT='1'; Start-Process -FilePath 'C:\a\vyr_vpn.exe' -ArgumentList @('""') -Verb RunAs)";
        // Typographic quotes end a PowerShell string too; $, backticks and double quotes are
        // literal inside single quotes; the command line keeps "a b" one argument.
        QTest::newRow("hostile path and arguments")
            << QStringLiteral(u"C:\\Users\\O’Brien\\vyr_vpn.exe")
            << QStringList{"$(calc)", "a b", "\"q\"", "`t"}
            << QStringLiteral(u"$env:OVRIN_ELEVATION_ATTEMPT='1'; Start-Process -FilePath "
                              u"'C:\\Users\\O’’Brien\\vyr_vpn.exe' -ArgumentList "
                              u"@('$(calc)', '\"a b\"', '\"\\\"q\\\"\"', '`t') -Verb RunAs");
    }
    void relaunchCommand() {
        QFETCH(QString, exe);
        QFETCH(QStringList, args);
        QFETCH(QString, command);
        QCOMPARE(buildElevationRelaunchCommand(exe, args), command);
    }

    // Reads the command back as PowerShell and then Windows would: every value must be one
    // single-quoted string in a fixed frame, and the joined -ArgumentList must split into exactly
    // the arguments given.
    void relaunchCommandRoundTrips_data() {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("plain") << "C:\\a\\vyr_vpn.exe" << QStringList{"--tv"};
        // This row also puts typographic quotes into the executable path, covering the -FilePath
        // value as well as the arguments.
        QTest::newRow("hostile")
            << QStringLiteral(u"C:\\Users\\O’Brien ‘x‛‚'\\vyr_vpn.exe")
            << QStringList{"$(calc)", "a b", "\"q\"", "`t", "", "it's", QStringLiteral(u"‘’‚‛"),
                           "C:\\dir with space\\", "a\\\\\"b", "tab\there", "${env:PATH}", "'; calc; '",
                           "\"; calc; \"", "\\\\server\\share"};
    }
    void relaunchCommandRoundTrips() {
        QFETCH(QString, exe);
        QFETCH(QStringList, args);
        const QString command = buildElevationRelaunchCommand(exe, args);
        QStringList values;
        const QString frame = readSingleQuotedValues(command, values);
        // The expected frame has one Q for the marker, one Q for the executable, and one Q per
        // argument. -ArgumentList is present only when there are arguments.
        QString expectedFrame = QStringLiteral("$env:OVRIN_ELEVATION_ATTEMPT=Q; Start-Process -FilePath Q ");
        if (!args.isEmpty()) {
            QStringList items;
            for (qsizetype i = 0; i < args.size(); ++i) items << QStringLiteral("Q");
            expectedFrame += QStringLiteral("-ArgumentList @(") + items.join(QStringLiteral(", ")) + QStringLiteral(") ");
        }
        expectedFrame += QStringLiteral("-Verb RunAs");
        QCOMPARE(frame, expectedFrame);
        // After undoing the doubled quotes, the first value must be the marker "1" and the second
        // the exact executable path.
        QCOMPARE(values.takeFirst(), QStringLiteral("1"));
        QCOMPARE(values.takeFirst(), exe);
        // Start-Process joins the items with single spaces into the command line.
        QCOMPARE(splitWindowsCommandLine(values.join(QLatin1Char(' '))), args);
    }

    // Each argument stays a separate list entry, so "a b" and "$(x)" need no shell quoting. Only
    // DISPLAY and XAUTHORITY are carried over from the environment; LD_PRELOAD does not appear in
    // the expected list.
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
        // The exit code is a string because it reaches the fake whoami.exe through the
        // environment.
        QTest::addColumn<QString>("exitCode");
        QTest::addColumn<bool>("onPath");
        QTest::addColumn<bool>("elevated");
        QTest::newRow("high integrity level")
            << "Mandatory Label\\High Mandatory Level Label S-1-16-12288" << "0" << true << true;
        QTest::newRow("medium integrity level")
            << "Mandatory Label\\Medium Mandatory Level Label S-1-16-8192" << "0" << true << false;
        QTest::newRow("tool fails") << "" << "1" << true << false;
        // With PATH set to the empty temporary directory, whoami.exe cannot be found and the
        // result must be not elevated.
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
        // The 5 s argument bounds how long isElevated waits for the tool.
        WindowsElevation platform(5s);
        QCOMPARE(ovrin::test::await(platform.isElevated()), elevated);
        // When the tool is found, the log must show exactly one call, with /groups.
        if (onPath) QCOMPARE(readLines(log), QStringList{"whoami.exe /groups"});
    }

    void windowsRelaunchStartsPowerShellOnce() {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("tools.log"));
        ScopedEnv env{{"PATH", fakeToolsPath()}, {"FAKE_TOOL_LOG", log}};
        WindowsElevation platform;
        // relaunchElevated does not return a task to await. QTRY_VERIFY polls until the fake tool
        // has logged "--end--".
        platform.relaunchElevated(QStringLiteral("C:\\x\\vyr_vpn.exe"), {QStringLiteral("--a")});
        QTRY_VERIFY(readLines(log).contains(QStringLiteral("--end--")));
        // The log must hold exactly one run's arguments, each on its own line. The -Command text
        // must match buildElevationRelaunchCommand for the same input.
        QCOMPARE(readLines(log),
                 (QStringList{"-NoProfile", "-Command",
                              buildElevationRelaunchCommand(QStringLiteral("C:\\x\\vyr_vpn.exe"), {QStringLiteral("--a")}),
                              "--end--"}));
    }
};

// The test runs without a GUI, but with the event loop that the process-based checks need.
QTEST_GUILESS_MAIN(ElevationTest)
#include "test_elevation.moc"
