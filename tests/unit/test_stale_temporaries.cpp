// Start-up removal of crash-left temporaries: the name rule, the writer rule, and the sweep over
// real folders with real processes behind the names (gone, this program, another program).
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "platform/secret_protection.h"
#include "services/app/stale_temporaries.h"
#include "test_support.h"

using namespace ovrin;

namespace {

void writeText(const QString& path, const QByteArray& text) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Builds a name in the writer form, base + ".tmp." + pid + "_" + stamp; the stamp is fixed, so
// only the pid varies.
QString temporaryName(const QString& base, qint64 pid) {
    return base + QStringLiteral(".tmp.%1_1700000000000000").arg(pid);
}

// The id of a process that has ended and been reaped.
qint64 endedPid() {
    // The child calls _exit at once, skipping the parent's exit handlers. Reaping it with waitpid
    // leaves an id with no process behind it.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

}  // namespace

class StaleTemporariesTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void writerPidFromName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("pid");  // 0: not a temporary of ours
        // A name counts only with a non-empty base, then ".tmp.", a positive decimal pid, an
        // underscore and a stamp, with nothing after. Everything else gives no pid.
        QTest::newRow("session") << QStringLiteral("session.json.tmp.4312_1740812345678901") << qint64(4312);
        QTest::newRow("engine configuration") << QStringLiteral("xray-a-1.json.tmp.7_1") << qint64(7);
        QTest::newRow("hidden base") << QStringLiteral(".x.tmp.12_34") << qint64(12);
        QTest::newRow("older fixed name") << QStringLiteral("profiles.json.tmp") << qint64(0);
        QTest::newRow("helper's own temporary") << QStringLiteral(".status.json.55.tmp") << qint64(0);
        QTest::newRow("no stamp") << QStringLiteral("session.json.tmp.4312") << qint64(0);
        QTest::newRow("letters") << QStringLiteral("session.json.tmp.43a2_1") << qint64(0);
        QTest::newRow("pid 0") << QStringLiteral("session.json.tmp.0_1") << qint64(0);
        QTest::newRow("trailing text") << QStringLiteral("session.json.tmp.1_2.bak") << qint64(0);
        QTest::newRow("nothing before") << QStringLiteral(".tmp.1_2") << qint64(0);
    }
    void writerPidFromName() {
        QFETCH(QString, name);
        QFETCH(qint64, pid);
        QCOMPARE(temporaryWriterPid(name).value_or(0), pid);
    }

    void writerRule_data() {
        QTest::addColumn<qint64>("writer");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("gone");
        // Passed as this program's path. Paths are compared after cleaning, so
        // "/opt/ovrin/./vyr_vpn" matches it.
        const QString self = QStringLiteral("/opt/ovrin/vyr_vpn");
        QTest::newRow("no such process") << qint64(50) << false << QString() << true;
        QTest::newRow("this process") << qint64(10) << true << self << false;
        QTest::newRow("another copy of this program") << qint64(50) << true << self << false;
        QTest::newRow("same program, unclean path")
            << qint64(50) << true << QStringLiteral("/opt/ovrin/./vyr_vpn") << false;
        QTest::newRow("id reused by another program")
            << qint64(50) << true << QStringLiteral("/usr/bin/sleep") << true;
        // When the running program cannot be read, the file is kept rather than removed.
        QTest::newRow("program unreadable") << qint64(50) << true << QString() << false;
    }
    void writerRule() {
        QFETCH(qint64, writer);
        QFETCH(bool, running);
        QFETCH(QString, program);
        QFETCH(bool, gone);
        std::optional<ProcessIdentity> live;
        // A running writer gets an identity with the row's program; the last two fields are the
        // same in every row.
        if (running) live = ProcessIdentity{writer, program, 1, 0u};
        // Own pid is 10. Not gone when the writer is this process or the same program; gone when
        // nothing runs under the id, or when another program holds it.
        QCOMPARE(temporaryWriterGone(writer, live, 10, QStringLiteral("/opt/ovrin/vyr_vpn")), gone);
    }

    // One folder holding every kind of name, with real processes behind the ids.
    void sweepRemovesOnlyWhatNobodyWrites() {
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString config = dir.path();
        // A copy of this program that stays alive (a fork runs the same executable).
        const pid_t copy = ::fork();
        if (copy == 0) {
            ::pause();
            ::_exit(0);
        }
        QProcess other;  // another program
        other.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(other.waitForStarted());
        // An id with no process behind it, used for every name that should look abandoned.
        const qint64 gone = endedPid();
        const qint64 own = QCoreApplication::applicationPid();

        // Names behind the ended id and behind the sleep program must be removed. Those behind
        // this process and its live fork must stay.
        const QString deadSession = temporaryName(QStringLiteral("session.json"), gone);
        const QString reused = temporaryName(QStringLiteral("hysteria-a.yaml"), other.processId());
        const QString mine = temporaryName(QStringLiteral("xray-a.json"), own);
        const QString copysOwn = temporaryName(QStringLiteral("profiles.json"), copy);
        // The plain "session.json" and the fixed "profiles.json.tmp" do not match the name rule
        // and must stay.
        for (const QString& name : {deadSession, reused, mine, copysOwn, QStringLiteral("session.json"),
                                    QStringLiteral("profiles.json.tmp")})
            writeText(QDir(config).filePath(name), "content");
        // A link named like a stale temporary: neither followed nor its target touched.
        writeText(QDir(outside.path()).filePath(QStringLiteral("target")), "keep");
        const QString link = temporaryName(QStringLiteral("hysteria-b.yaml"), gone);
        QVERIFY(QFile::link(QDir(outside.path()).filePath(QStringLiteral("target")),
                            QDir(config).filePath(link)));
        // A folder named like one, and an Xray session folder holding one: left alone.
        const QString folder = temporaryName(QStringLiteral("folder"), gone);
        QVERIFY(QDir(config).mkpath(folder));
        QVERIFY(QDir(config).mkpath(QStringLiteral(".xray-session-abc")));
        // A stale-looking name one folder down: the sweep does not descend into subfolders, so it
        // stays.
        const QString nested =
            QStringLiteral(".xray-session-abc/") + temporaryName(QStringLiteral("heartbeat"), gone);
        writeText(QDir(config).filePath(nested), "1");
        // The updater folder is one of ours too; a missing folder is no failure.
        QVERIFY(QDir(config).mkpath(QStringLiteral("updater")));
        const QString record =
            QStringLiteral("updater/") + temporaryName(QStringLiteral("update-result.txt"), gone);
        writeText(QDir(config).filePath(record), "state=requested\n");

        // Sweeps three folders, including the updater folder that holds a stale record and a
        // missing one that must not fail the sweep. It returns full paths of removed files.
        const QStringList removed =
            removeStaleTemporaries({config, QDir(config).filePath(QStringLiteral("updater")),
                                    QDir(config).filePath(QStringLiteral("missing"))});
        ::kill(copy, SIGKILL);
        ::waitpid(copy, nullptr, 0);
        // The helper processes are stopped only after the sweep, because their liveness is what it
        // checks. The fork is killed and reaped just above.
        other.kill();
        other.waitForFinished();

        // Both lists are sorted because the order of removal is not part of the contract checked
        // here.
        QStringList expected{QDir(config).filePath(deadSession), QDir(config).filePath(reused),
                             QDir(config).filePath(record)};
        QStringList actual = removed;
        expected.sort();
        actual.sort();
        QCOMPARE(actual, expected);
        for (const QString& kept :
             {mine, copysOwn, QStringLiteral("session.json"), QStringLiteral("profiles.json.tmp"), nested})
            QVERIFY2(QFile::exists(QDir(config).filePath(kept)), qPrintable(kept));
        // The link itself is still there and its target keeps "keep", so the link was neither
        // removed nor followed.
        QVERIFY(QFileInfo(QDir(config).filePath(link)).isSymLink());
        QVERIFY(QFileInfo(QDir(config).filePath(folder)).isDir());
        QFile target(QDir(outside.path()).filePath(QStringLiteral("target")));
        QVERIFY(target.open(QIODevice::ReadOnly));
        QCOMPARE(target.readAll(), QByteArray("keep"));
    }

    // The folders swept: the configuration directory, its updater folder and the device key's.
    void folders() {
        // The key folder comes from the key file's parent, "/keys/OvrinVPN".
        setDeviceKeyPath(QStringLiteral("/keys/OvrinVPN/device-key"));
        QCOMPARE(clientFileDirectories(QStringLiteral("/cfg")),
                 (QStringList{QStringLiteral("/cfg"), QStringLiteral("/cfg/updater"),
                              QStringLiteral("/keys/OvrinVPN")}));
        // An empty configuration directory leaves only the key folder, with no updater folder.
        QCOMPARE(clientFileDirectories(QString()), QStringList{QStringLiteral("/keys/OvrinVPN")});
        // Clears the override so later tests use the default key path.
        setDeviceKeyPath({});
    }
};

QTEST_GUILESS_MAIN(StaleTemporariesTest)
#include "test_stale_temporaries.moc"
