// The diagnostics log: line format, multi-line error entries, and where a line goes when a
// directory cannot take it.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

#include "services/app/tray_diagnostics.h"
#include "support/date_time.h"
#include "test_support.h"

using namespace ovrin;
using ovrin::test::ConsoleCapture;
using ovrin::test::ScopedEnv;

namespace {

// Reads the whole log file in a directory and decodes it as UTF-8. A missing or unopenable file
// gives an empty string, so a place that received nothing never ends with the expected line.
QString logIn(const QString& directory) {
    QFile file(QDir(directory).filePath(QStringLiteral("ovrinvpn-tray.log")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// Matches one stamped line. Capture 1 is a local timestamp with three fractional digits and an
// optional three more, with no zone suffix. Capture 2 is everything after the single separating
// space.
const QRegularExpression kStamped(QStringLiteral(R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(?:\d{3})?) (.*)$)"));

}  // namespace

// Each slot points TrayDiagnostics at its own temporary directory and checks the file's text
// directly. The static directory setting is process-wide, so it is reset between tests.
class TrayDiagnosticsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A zone with a half-hour offset shows a UTC or wrongly-offset stamp at once.
    void initTestCase() {
        qputenv("TZ", "Asia/Kolkata");
        // tzset makes the C library re-read TZ, so local-time conversions in this process use the
        // half-hour zone from here on.
        tzset();
    }

    // Runs after every test function and every data row, so a directory set by one case never
    // leaks into the next.
    void cleanup() { TrayDiagnostics::setDirectory({}); }

    void linesAreStampedAppendedAndEchoed() {
        QTemporaryDir home;
        TrayDiagnostics::setDirectory(home.path() + QStringLiteral("/OvrinVPN"));
        // The logger does not create the directory in this test, so it is made first. Reading it
        // back through directory() also checks that setDirectory stored the path.
        QVERIFY(QDir().mkpath(TrayDiagnostics::directory()));
        ConsoleCapture console;
        // Taken before the first log call. The parsed stamp must fall between this and a later
        // clock reading. The 1 ms slack allows for a stamp cut to whole milliseconds.
        const Instant before = nowInstant();
        TrayDiagnostics::log(QStringLiteral("main: binding ready"));
        TrayDiagnostics::log(QStringLiteral("tray: два\nlines"));
        // The second message carries its own line feed, so the two calls yield three text lines.
        // The trailing line feed adds a fourth, empty element.
        const QStringList lines = logIn(home.path() + QStringLiteral("/OvrinVPN")).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 4);  // three lines and the final line feed
        QCOMPARE(lines.last(), QString());

        const auto match = kStamped.match(lines[0]);
        // The offending line is printed on failure, so a format change shows the actual text.
        QVERIFY2(match.hasMatch(), qPrintable(lines[0]));
        QCOMPARE(match.captured(2), QStringLiteral("main: binding ready"));
        const auto stamp = parseIsoDateTime(match.captured(1));  // no zone: read as local time
        QVERIFY(stamp);
        // With TZ at +05:30, a stamp written in UTC or with the wrong offset would be hours away
        // and fall outside this window.
        QVERIFY(*stamp >= before - std::chrono::milliseconds(1));
        QVERIFY(*stamp <= nowInstant());

        QVERIFY(kStamped.match(lines[1]).hasMatch());
        // The Cyrillic text only compares equal if the writer encoded it as UTF-8, because logIn
        // decodes UTF-8.
        QVERIFY(lines[1].endsWith(QStringLiteral(" tray: два")));
        QCOMPARE(lines[2], QStringLiteral("lines"));  // line feeds in a message are written as they are
        // Each log call produces one console entry, which is the file's stamped line prefixed with
        // "[TRAY] ".
        QCOMPARE(console.lines().value(0), QStringLiteral("[TRAY] ") + lines[0]);
        QCOMPARE(console.lines().size(), 2);
    }

    void errorEntrySpansLines() {
        QTemporaryDir home;
        TrayDiagnostics::setDirectory(home.path() + QStringLiteral("/OvrinVPN"));
        QVERIFY(QDir().mkpath(TrayDiagnostics::directory()));
        ConsoleCapture console;
        // The header becomes one stamped line in the form "context ERROR: message". Each trace
        // line follows unstamped, exactly as given.
        TrayDiagnostics::logError(QStringLiteral("updater: download"), QStringLiteral("boom"),
                                  QStringLiteral("#0 fetch (update.cpp:10)\n#1 main (main.cpp:3)"));
        const QStringList lines = logIn(home.path() + QStringLiteral("/OvrinVPN")).split(QLatin1Char('\n'));
        // Header, two trace lines and the empty element after the final line feed make four.
        QCOMPARE(lines.size(), 4);
        const auto match = kStamped.match(lines[0]);
        QVERIFY(match.hasMatch());
        QCOMPARE(match.captured(2), QStringLiteral("updater: download ERROR: boom"));
        QCOMPARE(lines[1], QStringLiteral("#0 fetch (update.cpp:10)"));
        QCOMPARE(lines[2], QStringLiteral("#1 main (main.cpp:3)"));
    }

    // The rows show the order tried: the configured directory, then TMPDIR, then the working
    // directory. A break at one level moves the line to the next.
    void fallsBack_data() {
        QTest::addColumn<QString>("broken");    // what is wrong
        QTest::addColumn<QString>("expected");  // "config", "temp" or "cwd"
        QTest::newRow("configuration directory unusable") << "config-dir" << "temp";
        QTest::newRow("no configuration directory resolved") << "unset" << "temp";
        QTest::newRow("log file in configuration directory cannot be opened") << "config-file" << "temp";
        QTest::newRow("temporary directory missing too") << "config-dir+temp" << "cwd";
        QTest::newRow("nothing broken") << "" << "config";
    }
    void fallsBack() {
        QFETCH(QString, broken);
        QFETCH(QString, expected);
        QTemporaryDir sandbox;
        const QDir root(sandbox.path());
        // All three candidate places sit under one sandbox, so each can be inspected afterwards
        // and nothing is written elsewhere.
        for (const char* name : {"home", "temp", "cwd"}) QVERIFY(root.mkpath(QString::fromLatin1(name)));
        const QString config = root.filePath(QStringLiteral("home/OvrinVPN"));
        // "config-dir" also matches the "config-dir+temp" row, so that row breaks the
        // configuration directory as well as the temporary one.
        if (broken.contains(QStringLiteral("config-dir"))) {
            QFile(config).open(QIODevice::WriteOnly);  // a file where the directory should be
        } else if (broken.contains(QStringLiteral("config-file"))) {
            QVERIFY(QDir().mkpath(config + QStringLiteral("/ovrinvpn-tray.log")));  // a directory, not a file
        } else {
            QVERIFY(QDir().mkpath(config));
        }
        // The "unset" row passes an empty path, the state in which no configuration directory is
        // known.
        TrayDiagnostics::setDirectory(broken == QLatin1String("unset") ? QString() : config);
        // When the row breaks temp, TMPDIR names a directory that is never created. The places map
        // still checks the real "temp" folder, which must then stay empty.
        const QString temp = broken.contains(QStringLiteral("temp")) ? root.filePath(QStringLiteral("missing"))
                                                                     : root.filePath(QStringLiteral("temp"));
        // ScopedEnv puts TMPDIR back when the test function returns.
        ScopedEnv env{{"TMPDIR", temp}};
        ConsoleCapture console;
        const QString previous = QDir::currentPath();
        // The working directory is switched only around the log call and restored before any
        // comparison that could return early.
        QDir::setCurrent(root.filePath(QStringLiteral("cwd")));
        TrayDiagnostics::log(QStringLiteral("main: where"));  // never throws
        QDir::setCurrent(previous);

        const QMap<QString, QString> places{{QStringLiteral("config"), config},
                                            {QStringLiteral("temp"), root.filePath(QStringLiteral("temp"))},
                                            {QStringLiteral("cwd"), root.filePath(QStringLiteral("cwd"))}};
        for (auto it = places.begin(); it != places.end(); ++it) {
            // Only the expected place may end with the line. An absent file reads as empty and
            // yields false, which is what every other place must give.
            QCOMPARE(logIn(*it).endsWith(QStringLiteral(" main: where\n")), it.key() == expected);
        }
    }

    // The temporary directory is shared: a link planted under the log's name, or a file of another
    // user, is never written through; a new log file is owner-only whatever the umask.
    void sharedDirectoryIsHandledSafely() {
        QTemporaryDir sandbox;
        const QDir root(sandbox.path());
        QVERIFY(root.mkpath(QStringLiteral("planted")) && root.mkpath(QStringLiteral("clean")));
        const QString target = root.filePath(QStringLiteral("victim"));
        QVERIFY(QFile::link(target, root.filePath(QStringLiteral("planted/ovrinvpn-tray.log"))));
        // With umask 0 a new file gets whatever mode its creator asks for. The 0600 check below
        // therefore shows the mode is not left to the umask.
        const mode_t previous = ::umask(0);
        // The first directory holds a symbolic link under the log's name. The line must go to the
        // second directory, whose path is returned.
        const QString used = TrayDiagnostics::appendToFirstWritable(
            {root.filePath(QStringLiteral("planted")), root.filePath(QStringLiteral("clean"))}, QStringLiteral("x"));
        ::umask(previous);
        QCOMPARE(used, root.filePath(QStringLiteral("clean")));
        // The link's target was never created, so its existence afterwards would mean the write
        // went through the link.
        QVERIFY(!QFile::exists(target));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(root.filePath(QStringLiteral("clean/ovrinvpn-tray.log"))).constData(), &info), 0);
        // Only the permission bits are compared: read and write for the owner, nothing for group
        // or others.
        QCOMPARE(info.st_mode & 0777, 0600u);
        // Changing a file's owner needs root, so this part runs only with effective uid 0.
        if (::geteuid() == 0) {
            // Root: a file another user created there first is passed over too.
            const QString foreign = root.filePath(QStringLiteral("planted/ovrinvpn-tray.log"));
            QFile::remove(foreign);
            QFile(foreign).open(QIODevice::WriteOnly);
            // Hands the empty log file to a different uid and gid.
            QCOMPARE(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
            QCOMPARE(TrayDiagnostics::appendToFirstWritable({root.filePath(QStringLiteral("planted"))}, QStringLiteral("y")),
                     QString());
            QCOMPARE(QFileInfo(foreign).size(), 0);
        }
    }

    void everyDirectoryFailingIsSilent() {
        // Every candidate fails. The call returns an empty string instead of throwing or crashing,
        // and the test passes only if it returns.
        QCOMPARE(TrayDiagnostics::appendToFirstWritable({QStringLiteral("/nonexistent/a"), QStringLiteral("/nonexistent/b")},
                                                        QStringLiteral("lost")),
                 QString());
    }
};

// Runs the slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TrayDiagnosticsTest)
#include "test_tray_diagnostics.moc"
