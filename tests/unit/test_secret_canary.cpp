// A distinctive device secret goes through everything the session records do with it; it must
// show up nowhere but where it belongs: not in any text form, exception text, console line, in the
// test run's own output, or in the clear (or plainly encoded) in any file written.
//
// The scenario runs in a child process of this test so that its whole output can be searched.
#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "models/client_session.h"
#include "platform/secret_protection.h"
#include "support/console.h"
#include "test_support.h"

using namespace ovrin;

namespace {

const QString canary = QStringLiteral("CANARY-9d41e7b2-do-not-leak");

// The forms in which a leak would still be readable.
QList<QByteArray> leakForms() {
    const QByteArray utf8 = canary.toUtf8();
    return {utf8, utf8.toBase64(), utf8.toHex(), utf8.toPercentEncoding(),
            QByteArray(reinterpret_cast<const char*>(canary.utf16()), canary.size() * 2)};
}

QString firstLeak(const QByteArray& haystack) {
    for (const auto& form : leakForms())
        if (haystack.contains(form)) return QString::fromLatin1(form);
    return {};
}

ClientSession canarySession() {
    ClientAccess access;
    access.id = QStringLiteral("acc-1");
    access.enabled = access.serverEnabled = true;
    ClientProfile profile;
    profile.id = QStringLiteral("p-1");
    profile.nickname = QStringLiteral("nick");
    return ClientSession{{QStringLiteral("dev-canary"), canary},
                         DeviceIdentity::forThisPlatform(),
                         profile,
                         {access},
                         nowInstant()};
}

// Prints a text that the run produces; the parent searches all of it.
void show(const QString& label, const QString& text) { consoleLine(QStringLiteral("[CANARY] ") + label + QStringLiteral(": ") + text); }

void showFailure(const QString& label, const std::function<void()>& action) {
    try {
        action();
        show(label, QStringLiteral("no failure"));
    } catch (const std::exception& e) {
        show(label, errorText(e));
        show(label + QStringLiteral(" what"), QString::fromUtf8(e.what()));
        show(label + QStringLiteral(" pointer"), errorText(std::current_exception()));
    }
}

}  // namespace

class SecretCanaryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The parent: runs the scenario in a child and searches its output and its files.
    void canaryAppearsNowhere() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OVRIN_CANARY_DIR"), dir.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("scenario")});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        QCOMPARE(firstLeak(output), QString());
        QVERIFY2(child.exitCode() == 0, output.constData());
        // The scenario really ran and printed its texts.
        QVERIFY2(output.contains("PASS   : SecretCanaryTest::scenario()"), output.constData());
        QVERIFY(output.contains("[CANARY] credential: DeviceCredential(deviceId: dev-canary)"));
        QVERIFY(output.contains("[CANARY] session: ClientSession(deviceId: dev-canary, profile: nick, accesses: 1)"));
        QVERIFY(output.contains("[CANARY] key refused: SecretProtectionException: "));
        QVERIFY(output.contains("[CANARY] wrong type: JsonFormatException: "));

        int files = 0;
        QDirIterator it(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(firstLeak(file.readAll()).isEmpty(), qPrintable(file.fileName()));
            ++files;
        }
        QVERIFY(files >= 3);  // session.json, session-plain-rewritten.json, the key
    }

    // The child: everything the records do with the secret, every text it can reach.
    void scenario() {
        const QString dirPath = qEnvironmentVariable("OVRIN_CANARY_DIR");
        if (dirPath.isEmpty()) QSKIP("runs only as the child of canaryAppearsNowhere");
        const QDir dir(dirPath);
        const ClientSession session = canarySession();

        // Written and read back: the secret survives, in protected form only.
        QFile out(dir.filePath(QStringLiteral("session.json")));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(dumpCompact(session.toJson()));
        out.close();
        QVERIFY(out.open(QIODevice::ReadOnly));
        const auto readBack = ClientSession::fromJson(*parseJson(out.readAll()));
        QVERIFY(readBack && readBack->credential.deviceSecret == canary);
        QVERIFY(readBack->credential.headers().at(1).second == canary.toUtf8());

        // A plain legacy file is read and written back protected.
        OrderedJson legacy = session.toJson();
        legacy["credential"] = OrderedJson{{"device_id", "dev-canary"}, {"device_secret", toStd(canary)}};
        const auto fromLegacy = ClientSession::fromJson(legacy);
        QVERIFY(fromLegacy && fromLegacy->credential.deviceSecret == canary);
        QFile rewritten(dir.filePath(QStringLiteral("session-plain-rewritten.json")));
        QVERIFY(rewritten.open(QIODevice::WriteOnly));
        rewritten.write(dumpCompact(fromLegacy->toJson()));
        rewritten.close();

        show(QStringLiteral("credential"), session.credential.text());
        show(QStringLiteral("session"), session.text());
        show(QStringLiteral("read back"), readBack->text());
        show(QStringLiteral("device"), QString::fromUtf8(dumpCompact(session.device.toJson())));
        show(QStringLiteral("stored credential"), QString::fromUtf8(dumpCompact(session.credential.toJson())));

        // Failures on the secret's way: a wrong-typed value next to it, a secret placed where a
        // text is expected, an unusable key, damaged protected data.
        OrderedJson wrong = session.toJson();
        wrong["profile"]["display_name"] = OrderedJson{{"secret", toStd(canary)}};
        showFailure(QStringLiteral("wrong type"), [&] { ClientSession::fromJson(wrong); });
        OrderedJson secretAsId = legacy;
        secretAsId["credential"]["device_id"] = 5;
        showFailure(QStringLiteral("bad id"), [&] { show(QStringLiteral("bad id read"), ClientSession::fromJson(secretAsId) ? "session" : "none"); });
        OrderedJson damaged = session.toJson();
        damaged["credential"]["device_secret_protected"] = "AAAA" + damaged["credential"]["device_secret_protected"].get<std::string>();
        show(QStringLiteral("damaged"), ClientSession::fromJson(damaged) ? QStringLiteral("session") : QStringLiteral("none"));

        const QString key = deviceKeyPath();
        QVERIFY(QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
        showFailure(QStringLiteral("key refused"), [&] { session.toJson(); });
        showFailure(QStringLiteral("key refused for credential"), [&] { session.credential.toJson(); });
        QVERIFY(!ClientSession::fromJson(*parseJson(dumpCompact(legacy.at("credential")))));
        QVERIFY(QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
};

QTEST_GUILESS_MAIN(SecretCanaryTest)
#include "test_secret_canary.moc"
