// A process killed (SIGKILL) at random moments while it writes sessions never leaves a
// "session.json" that is not one of the two complete sessions it was writing — also when every
// atomic replace fails and the store rewrites the file in place. A full disk leaves the old
// session as it was.
// OVRIN_CRASH_KILLS sets the number of kills (200 by default; the bench uses 1000).
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QScopeGuard>
#include <csignal>
#include <sched.h>
#include <sys/mount.h>

#include "../doubles/session_writer/crash_sample.h"
#include "platform/secret_protection.h"
#include "services/session/file_session_store.h"
#include "support/date_time.h"
#include "support/file_io.h"
#include "support/json_fields.h"
#include "test_support.h"

using namespace ovrin;


class SessionCrashSafetyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void killedWriterLeavesOldOrNewSession_data() {
        QTest::addColumn<bool>("failReplace");
        QTest::addColumn<int>("defaultKills");
        QTest::newRow("rename") << false << 200;
        QTest::newRow("rename refused: in-place rewrite") << true << 100;
    }
    void killedWriterLeavesOldOrNewSession() {
        QFETCH(bool, failReplace);
        QFETCH(int, defaultKills);
        const int kills = qEnvironmentVariableIntValue("OVRIN_CRASH_KILLS") > 0
                              ? qEnvironmentVariableIntValue("OVRIN_CRASH_KILLS") : defaultKills;
        QTemporaryDir dir;
        const QString keyHome = dir.filePath(QStringLiteral("data"));
        test::ScopedEnv env{{"XDG_DATA_HOME", keyHome}};
        setDeviceKeyPath({});
        const QString sessionDir = dir.filePath(QStringLiteral("cfg"));
        const FileSessionStore store(sessionDir);
        const QString writer = test::outDir() + QStringLiteral("/doubles/session_writer");
        QVERIFY(QFile::exists(writer));

        int alpha = 0, beta = 0, recovered = 0;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < kills; ++i) {
            QProcess process;
            QStringList arguments{sessionDir};
            if (failReplace) arguments << QStringLiteral("--fail-replace");
            process.start(writer, arguments);
            QVERIFY(process.waitForStarted());
            QVERIFY(process.waitForReadyRead(10000));  // "ready": the first write is complete
            QTest::qSleep(QRandomGenerator::global()->bounded(1, 12));
            ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
            QVERIFY(process.waitForFinished(5000));
            QCOMPARE(process.exitStatus(), QProcess::CrashExit);

            QFile file(store.filePath());
            // Cut short in the middle of an in-place rewrite: the complete temporary answers.
            if (file.open(QIODevice::ReadOnly) && !parseJson(file.readAll())) ++recovered;
            file.close();
            const auto session = store.readNow();
            QVERIFY2(session, qPrintable(QStringLiteral("unreadable after kill %1").arg(i)));
            const QString nickname = session->profile.nickname;
            QVERIFY(nickname == QLatin1String("alpha") || nickname == QLatin1String("beta"));
            QCOMPARE(session->accesses.size(), nickname == QLatin1String("alpha") ? 3 : 40);
            QCOMPARE(session->credential.deviceSecret, QStringLiteral("secret-") + nickname);
            (nickname == QLatin1String("alpha") ? alpha : beta)++;
        }
        // Stray temporaries may remain beside the file; they never replace it.
        const auto strays = QDir(sessionDir).entryList({QStringLiteral("session.json.tmp.*")}, QDir::Files);
        qInfo("%d kills in %lld ms: %d x alpha, %d x beta (%d from a temporary), %lld stray temporaries", kills,
              static_cast<long long>(clock.elapsed()), alpha, beta, recovered, static_cast<long long>(strays.size()));
        if (!failReplace) QCOMPARE(recovered, 0);  // the rename never leaves a broken file
        QVERIFY(alpha > 0 && beta > 0);  // the kills really landed during the writes
        setDeviceKeyPath({});
    }

    // A temporary that cannot be written (the file system is full) fails the write and leaves
    // "session.json" exactly as it was, secret included.
    void fullDiskLeavesTheOldSession() {
        QTemporaryDir dir;
        setDeviceKeyPath(dir.filePath(QStringLiteral("key/device-key")));
        const QString mountPoint = dir.filePath(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(mountPoint));
        // A private mount namespace for this process, so the mount is seen here alone and goes
        // away with the process.
        if (::unshare(CLONE_NEWNS) != 0)
            QSKIP(qPrintable(QStringLiteral("no mount namespace (needs root): ") + QString::fromLocal8Bit(strerror(errno))));
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=64k") != 0)
            QSKIP(qPrintable(QStringLiteral("cannot mount a small tmpfs: ") + QString::fromLocal8Bit(strerror(errno))));
        const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH); });

        const FileSessionStore store(mountPoint);
        store.writeNow(test::crashSample(QStringLiteral("alpha"), 3));
        QFile original(store.filePath());
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray before = original.readAll();
        original.close();
        {
            // Fill what is left.
            QFile filler(QDir(mountPoint).filePath(QStringLiteral("filler")));
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'f');
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        }
        QVERIFY_THROWS_EXCEPTION(FileSystemException, store.writeNow(test::crashSample(QStringLiteral("beta"), 40)));
        QVERIFY(original.open(QIODevice::ReadOnly));
        QCOMPARE(original.readAll(), before);
        original.close();
        QCOMPARE(store.readNow()->profile.nickname, QStringLiteral("alpha"));
        QCOMPARE(store.readNow()->credential.deviceSecret, QStringLiteral("secret-alpha"));
        QCOMPARE(QDir(mountPoint).entryList({QStringLiteral("session.json.tmp.*")}, QDir::Files), QStringList{});
        setDeviceKeyPath({});
    }
};

QTEST_GUILESS_MAIN(SessionCrashSafetyTest)
#include "test_session_crash_safety.moc"
