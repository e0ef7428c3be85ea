// A process killed (SIGKILL) at random moments while it writes sessions never leaves a
// "session.json" that is not one of the two complete sessions it was writing.
// OVRIN_CRASH_KILLS sets the number of kills (200 by default; the bench uses 1000).
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "platform/secret_protection.h"
#include "services/session/file_session_store.h"
#include "test_support.h"

using namespace ovrin;

class SessionCrashSafetyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void killedWriterLeavesOldOrNewSession() {
        const int kills = qEnvironmentVariableIntValue("OVRIN_CRASH_KILLS") > 0
                              ? qEnvironmentVariableIntValue("OVRIN_CRASH_KILLS") : 200;
        QTemporaryDir dir;
        const QString keyHome = dir.filePath(QStringLiteral("data"));
        test::ScopedEnv env{{"XDG_DATA_HOME", keyHome}};
        setDeviceKeyPath({});
        const QString sessionDir = dir.filePath(QStringLiteral("cfg"));
        const FileSessionStore store(sessionDir);
        const QString writer = test::outDir() + QStringLiteral("/doubles/session_writer");
        QVERIFY(QFile::exists(writer));

        int alpha = 0, beta = 0;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < kills; ++i) {
            QProcess process;
            process.start(writer, {sessionDir});
            QVERIFY(process.waitForStarted());
            QVERIFY(process.waitForReadyRead(10000));  // "ready": the first write is complete
            QTest::qSleep(QRandomGenerator::global()->bounded(1, 12));
            ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
            QVERIFY(process.waitForFinished(5000));
            QCOMPARE(process.exitStatus(), QProcess::CrashExit);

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
        qInfo("%d kills in %lld ms: %d x alpha, %d x beta, %lld stray temporaries", kills,
              static_cast<long long>(clock.elapsed()), alpha, beta, static_cast<long long>(strays.size()));
        QVERIFY(alpha > 0 && beta > 0);  // the kills really landed during the writes
        setDeviceKeyPath({});
    }
};

QTEST_GUILESS_MAIN(SessionCrashSafetyTest)
#include "test_session_crash_safety.moc"
