// The device secret at rest on POSIX: AES-256-GCM under a per-user key file.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

#include "platform/secret_protection.h"
#include "test_support.h"

using namespace ovrin;

namespace {

// Keeps only the permission bits (mask 0777), so a check against 0600 ignores the file-type bits
// that stat also reports. A failed stat returns 0, which matches no expected mode, so a missing
// file fails the check instead of passing it.
mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// Stored secrets are Base64 text. These two helpers let the tests look at the raw bytes, damage
// them and turn them back into stored form.
QByteArray decoded(const QString& stored) { return QByteArray::fromBase64(stored.toLatin1()); }
QString encoded(const QByteArray& blob) { return QString::fromLatin1(blob.toBase64()); }

}  // namespace

// Every test gets a new temporary directory, and the device key is pointed into it through
// setDeviceKeyPath. No test touches the user's real key or a key left behind by another test.
class SecretProtectionTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> _dir;
    // Full path of this test's key file. Tests read, chmod, delete, rename or lengthen it directly
    // to set up each case.
    QString _key;

private Q_SLOTS:
    // QTest calls init before every test function and before every data row. Each row therefore
    // starts with no key file, and its first protectSecret has to create one.
    void init() {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        // The key lies two folders deep in folders that do not exist yet, so the first write must
        // also create its parent folder. keyIsPrivateToTheUser then checks that folder for mode
        // 0700.
        _key = _dir->filePath(QStringLiteral("share/OvrinVPN/device-key"));
        setDeviceKeyPath(_key);
    }
    // Clears the override after the last test. An empty path is also how
    // defaultKeyPlaceIsTheUsersDataHome asks for the location derived from the environment.
    void cleanupTestCase() { setDeviceKeyPath({}); }

    // The rows cover a one-character secret, non-ASCII text whose UTF-8 form is longer than its
    // QChar count, and a 5000-character secret.
    void roundTrips_data() {
        QTest::addColumn<QString>("secret");
        QTest::newRow("ascii") << "ds_4f1c2b9e7a";
        QTest::newRow("one char") << "x";
        QTest::newRow("unicode") << "пароль-🔑";
        QTest::newRow("long") << QString(5000, QLatin1Char('s'));
    }
    void roundTrips() {
        QFETCH(QString, secret);
        const QString stored = protectSecret(secret);
        QCOMPARE(unprotectSecret(stored), std::optional<QString>(secret));
        // Layout: version 1, 12-byte nonce, ciphertext as long as the UTF-8 text, 16-byte tag.
        const QByteArray blob = decoded(stored);
        // The size uses the UTF-8 byte count, not QString::size. For "x" the blob is 1 + 12 + 1 +
        // 16 = 30 bytes.
        QCOMPARE(blob.size(), 1 + 12 + secret.toUtf8().size() + 16);
        QCOMPARE(quint8(blob[0]), quint8(1));
        QCOMPARE(stored.size() % 4, 0);  // padded Base64
        if (secret.size() >= 8) QVERIFY(!blob.contains(secret.toUtf8()));  // short ones may occur by chance
    }

    // Sealing the same text twice must give two different stored forms, because the nonce differs,
    // while the key file stays byte-for-byte the same. If the key changed, the first secret could
    // no longer be read, which the last check catches.
    void everyWriteUsesAFreshNonceUnderOneKey() {
        const QString a = protectSecret(QStringLiteral("same"));
        // Snapshot of the key right after the first write created it. This is compared after the
        // second write.
        const QByteArray keyBefore = [&] { QFile f(_key); f.open(QIODevice::ReadOnly); return f.readAll(); }();
        const QString b = protectSecret(QStringLiteral("same"));
        QVERIFY(a != b);
        // mid(1, 12) is the nonce: it skips the version byte at index 0 and takes the next 12
        // bytes.
        QVERIFY(decoded(a).mid(1, 12) != decoded(b).mid(1, 12));
        QFile key(_key);
        QVERIFY(key.open(QIODevice::ReadOnly));
        QCOMPARE(key.readAll(), keyBefore);  // the key is made once and kept
        QCOMPARE(unprotectSecret(a), std::optional<QString>(QStringLiteral("same")));
    }

    // After one write the key must be 32 bytes, the AES-256 key length, with mode 0600. Its folder
    // must have mode 0700 and hold no other file, such as a leftover temporary file.
    void keyIsPrivateToTheUser() {
        protectSecret(QStringLiteral("s"));
        QCOMPARE(QFileInfo(_key).size(), 32);
        QCOMPARE(modeOf(_key), mode_t(0600));
        QCOMPARE(modeOf(QFileInfo(_key).absolutePath()), mode_t(0700));
        QCOMPARE(QDir(QFileInfo(_key).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList{"device-key"});
    }

    // Each row damages the stored form or the key; the secret must not come back.
    void unprotectFailures_data() {
        // Each value is a keyword read by unprotectFailures. "flip:N" flips the lowest bit of byte
        // N, counting back from the end when N is negative.
        QTest::addColumn<QString>("damage");
        QTest::newRow("bad base64") << "base64";
        QTest::newRow("padding dropped") << "padding";
        QTest::newRow("empty") << "empty";
        QTest::newRow("truncated") << "truncate";
        // The offsets land in each region of the layout: 0 is the version byte, 5 is in the nonce
        // (bytes 1 to 12), 14 is in the ciphertext (which starts at 13), and -1 is the last tag
        // byte.
        QTest::newRow("version byte") << "flip:0";
        QTest::newRow("nonce byte") << "flip:5";
        QTest::newRow("ciphertext byte") << "flip:14";
        QTest::newRow("tag byte") << "flip:-1";
        // In the key rows the stored text stays intact. Only the key changes, disappears, becomes
        // unsafe or changes size.
        QTest::newRow("another key") << "rekey";
        QTest::newRow("key missing") << "nokey";
        QTest::newRow("key readable by others") << "chmod";
        QTest::newRow("key is a symlink") << "symlink";
        QTest::newRow("key wrong size") << "keysize";
    }
    void unprotectFailures() {
        QFETCH(QString, damage);
        QString stored = protectSecret(QStringLiteral("secret-value"));
        // Decoded before any damage, so the byte flips start from a valid blob.
        QByteArray blob = decoded(stored);
        // Puts characters that are outside the Base64 alphabet in front of otherwise valid text.
        if (damage == QLatin1String("base64")) stored = QStringLiteral("%%") + stored;
        else if (damage == QLatin1String("padding")) stored.remove(QLatin1Char('='));
        else if (damage == QLatin1String("empty")) stored.clear();
        else if (damage == QLatin1String("truncate")) stored = encoded(blob.left(20));
        else if (damage.startsWith(QLatin1String("flip:"))) {
            int at = damage.mid(5).toInt();
            // A negative offset counts back from the end. For "secret-value" (12 bytes) the blob
            // is 1 + 12 + 12 + 16 = 41 bytes, so -1 becomes index 40.
            if (at < 0) at += int(blob.size());
            blob[at] = char(blob[at] ^ 0x01);
            stored = encoded(blob);
        } else if (damage == QLatin1String("rekey")) {
            QVERIFY(QFile::remove(_key));
            // With the old key removed, this write creates a new random key, and the earlier
            // stored text no longer matches it.
            protectSecret(QStringLiteral("other"));  // makes a new key
        } else if (damage == QLatin1String("nokey")) {
            QVERIFY(QFile::remove(_key));
        } else if (damage == QLatin1String("chmod")) {
            // Mode 0644 lets group and others read the key. The key bytes are unchanged, so only
            // the unsafe mode can cause the failure.
            QVERIFY(::chmod(QFile::encodeName(_key).constData(), 0644) == 0);
        } else if (damage == QLatin1String("symlink")) {
            // The link points at the unchanged key file, so the only fault left is that the key
            // path is a symlink.
            QVERIFY(QFile::rename(_key, _key + QStringLiteral(".real")));
            QVERIFY(QFile::link(_key + QStringLiteral(".real"), _key));
        } else if (damage == QLatin1String("keysize")) {
            QFile key(_key);
            QVERIFY(key.open(QIODevice::Append));
            // One extra byte makes the key 33 bytes instead of 32.
            key.write("x");
        }
        // Each row must give an empty optional, never a wrongly decrypted string.
        QVERIFY(!unprotectSecret(stored));
        if (damage == QLatin1String("nokey")) QVERIFY(!QFile::exists(_key));  // reading never makes a key
    }

    // Once the key is readable by its group (0640), writing must throw instead of sealing under
    // that key. Then a regular file stands where the key's folder belongs, so the folder cannot be
    // created and writing must throw again.
    void unsafeKeyIsNotUsedForWriting() {
        protectSecret(QStringLiteral("s"));
        QVERIFY(::chmod(QFile::encodeName(_key).constData(), 0640) == 0);
        QVERIFY_THROWS_EXCEPTION(SecretProtectionException, protectSecret(QStringLiteral("s")));
        // Nowhere to put a key at all.
        setDeviceKeyPath(_dir->filePath(QStringLiteral("file-not-dir/device-key")));
        // The blocker can be created after the path changes, because nothing touches the disk
        // until protectSecret runs.
        QFile blocker(_dir->filePath(QStringLiteral("file-not-dir")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY_THROWS_EXCEPTION(SecretProtectionException, protectSecret(QStringLiteral("s")));
    }

    // Several first writes at the same moment (several processes, no key yet) must agree on one
    // key: a key replaced after a secret was sealed under it would lose that secret.
    void simultaneousFirstWritesShareOneKey() {
        // A start time 400 ms ahead gives all six children time to launch, so they leave their
        // wait together and race to create the key.
        const qint64 startAt = QDateTime::currentMSecsSinceEpoch() + 400;
        std::vector<std::unique_ptr<QProcess>> children;
        for (int i = 0; i < 6; ++i) {
            auto child = std::make_unique<QProcess>();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("OVRIN_KEY_RACE_KEY"), _key);
            env.insert(QStringLiteral("OVRIN_KEY_RACE_OUT"), _dir->filePath(QStringLiteral("stored-%1").arg(i)));
            env.insert(QStringLiteral("OVRIN_KEY_RACE_SECRET"), QStringLiteral("secret-%1").arg(i));
            env.insert(QStringLiteral("OVRIN_KEY_RACE_AT"), QString::number(startAt));
            child->setProcessEnvironment(env);
            // Each child runs this same test binary with only the raceChild function, and gets its
            // settings from the environment variables above.
            child->start(QCoreApplication::applicationFilePath(), {QStringLiteral("raceChild")});
            children.push_back(std::move(child));
        }
        for (auto& child : children) {
            // Waits up to 30 seconds for each child. A nonzero exit code means a check in that
            // child failed.
            QVERIFY(child->waitForFinished(30000));
            QCOMPARE(child->exitCode(), 0);
        }
        // The parent uses the same key path and must read back every child's secret. A child that
        // sealed under a key that was later replaced would fail here.
        for (int i = 0; i < 6; ++i) {
            QFile stored(_dir->filePath(QStringLiteral("stored-%1").arg(i)));
            QVERIFY(stored.open(QIODevice::ReadOnly));
            QCOMPARE(unprotectSecret(QString::fromLatin1(stored.readAll())),
                     std::optional<QString>(QStringLiteral("secret-%1").arg(i)));
        }
        // Nothing but the key may remain in its folder, such as a temporary or lock file from the
        // race.
        QCOMPARE(QDir(QFileInfo(_key).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList{"device-key"});
    }
    void raceChild() {
        // When the whole suite runs normally these variables are unset, so this function skips
        // itself.
        if (qEnvironmentVariableIsEmpty("OVRIN_KEY_RACE_OUT")) QSKIP("runs only as a child of simultaneousFirstWritesShareOneKey");
        setDeviceKeyPath(qEnvironmentVariable("OVRIN_KEY_RACE_KEY"));
        const qint64 startAt = qEnvironmentVariable("OVRIN_KEY_RACE_AT").toLongLong();
        // Spins until the shared start moment so that all children call protectSecret at almost
        // the same time.
        while (QDateTime::currentMSecsSinceEpoch() < startAt) {
        }
        const QString stored = protectSecret(qEnvironmentVariable("OVRIN_KEY_RACE_SECRET"));
        QFile out(qEnvironmentVariable("OVRIN_KEY_RACE_OUT"));
        QVERIFY(out.open(QIODevice::WriteOnly));
        // The stored form is Base64, so Latin-1 writes it unchanged.
        out.write(stored.toLatin1());
    }

    // An absolute XDG_DATA_HOME is used as given. A relative one is ignored in favour of
    // HOME/.local/share. With neither variable set the path is empty, and protectSecret throws.
    void defaultKeyPlaceIsTheUsersDataHome() {
        // Clears the override from init so that deviceKeyPath is worked out from the environment.
        setDeviceKeyPath({});
        {
            test::ScopedEnv env({{"XDG_DATA_HOME", QStringLiteral("/data/home")}, {"HOME", QStringLiteral("/home/u")}});
            QCOMPARE(deviceKeyPath(), QStringLiteral("/data/home/OvrinVPN/device-key"));
        }
        {
            test::ScopedEnv env({{"XDG_DATA_HOME", QStringLiteral("relative")}, {"HOME", QStringLiteral("/home/u")}});
            QCOMPARE(deviceKeyPath(), QStringLiteral("/home/u/.local/share/OvrinVPN/device-key"));
        }
        {
            test::ScopedEnv env({{"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}});
            QCOMPARE(deviceKeyPath(), QString());
            QVERIFY_THROWS_EXCEPTION(SecretProtectionException, protectSecret(QStringLiteral("s")));
        }
        // Used for real: the key lands under XDG_DATA_HOME.
        test::ScopedEnv env({{"XDG_DATA_HOME", _dir->filePath(QStringLiteral("xdg"))}});
        const QString stored = protectSecret(QStringLiteral("s"));
        QVERIFY(QFile::exists(_dir->filePath(QStringLiteral("xdg/OvrinVPN/device-key"))));
        QCOMPARE(unprotectSecret(stored), std::optional<QString>(QStringLiteral("s")));
    }
};

// A main without a GUI. QCoreApplication is enough here, and it provides applicationFilePath,
// which the race test uses to start its children.
QTEST_GUILESS_MAIN(SecretProtectionTest)
#include "test_secret_protection.moc"
