// Files that carry the device secret: owner-only from the first byte whatever the umask, in a
// private configuration folder, and gone after logout (the session's clear).
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "models/hysteria_config.h"
#include "platform/secret_protection.h"
#include "services/app/tray_diagnostics.h"
#include "services/session/file_session_store.h"
#include "services/session/session_controller.h"
#include "services/vpn/hysteria_config_writer.h"
#include "services/vpn/hysteria_process_guard.h"
#include "support/date_time.h"
#include "support/file_io.h"
#include "test_support.h"

using namespace ovrin;

namespace {

uint modeOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return 07777 + 1;
    return info.st_mode & 07777;
}

// Sets the umask for one scope.
struct ScopedUmask {
    mode_t previous;
    explicit ScopedUmask(mode_t mask) : previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous); }
};

HysteriaClientConfig hysteriaConfig(const QString& accessId) {
    HysteriaClientConfig c;
    c.accessId = accessId;
    c.endpointHost = QStringLiteral("203.0.113.7");
    c.port = 8443;
    c.serverNameSni = QStringLiteral("vpn.example.com");
    c.username = QStringLiteral("user-42");
    return c;
}

ClientSession session() {
    ClientSession s;
    s.credential = {QStringLiteral("dev-1"), QStringLiteral("s3cr3t")};
    s.device = {QStringLiteral("host"), QStringLiteral("windows"), QStringLiteral("0.7.3+58")};
    s.profile.id = QStringLiteral("cust-1");
    s.updatedAt = nowInstant();
    return s;
}

void touch(const QString& path, const QByteArray& content = "x") {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

}  // namespace

class SecretFilesTest : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;

  private Q_SLOTS:
    void init() { setDeviceKeyPath(_dir.filePath(QStringLiteral("key/device-key"))); }
    void cleanup() {
        setDeviceKeyPath({});
        TrayDiagnostics::setDirectory({});
    }

    // umask 000 would make every default-mode file and folder writable by anyone.
    void everyFileIsOwnerOnlyWhateverTheUmask() {
        const ScopedUmask lax(0);
        const QString root = _dir.filePath(QStringLiteral("lax"));
        const QString config = root + QStringLiteral("/parent/OvrinVPN");
        ensurePrivateDirectory(config);
        QCOMPARE(modeOf(config), 0700u);
        QCOMPARE(modeOf(root + QStringLiteral("/parent")), 0755u);  // created parents: not writable by others

        const QString yaml =
            writeHysteriaConfig(hysteriaConfig(QStringLiteral("a1")), QStringLiteral("s3cr3t"), config);
        QCOMPARE(modeOf(yaml), 0600u);
        // An earlier file with a wide mode is replaced by an owner-only one, not rewritten in place.
        QVERIFY(QFile::setPermissions(yaml, QFileDevice::Permissions(0x7777)));
        writeHysteriaConfig(hysteriaConfig(QStringLiteral("a1")), QStringLiteral("s3cr3t"), config);
        QCOMPARE(modeOf(yaml), 0600u);

        FileSessionStore store(config);
        store.writeNow(session());
        QCOMPARE(modeOf(store.filePath()), 0600u);

        ovrin::test::await(HysteriaProcessGuard::record(config, qint64(::getpid())));
        QCOMPARE(modeOf(HysteriaProcessGuard::pidFilePath(config)), 0600u);

        TrayDiagnostics::setDirectory(config);
        TrayDiagnostics::log(QStringLiteral("main: binding ready"));
        QCOMPARE(modeOf(QDir(config).filePath(QStringLiteral("ovrinvpn-tray.log"))), 0600u);

        // Nothing but these files, no temporaries left over.
        QCOMPARE(QDir(config).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 (QStringList{"hysteria-a1.yaml", "hysteria.pid", "ovrinvpn-tray.log", "session.json"}));
    }

    // A folder an older version made 0755 is tightened; one of another user is left alone.
    void existingConfigurationFolderIsTightened() {
        const QString config = _dir.filePath(QStringLiteral("old/OvrinVPN"));
        QVERIFY(QDir().mkpath(config));
        QVERIFY(QFile::setPermissions(config, QFileDevice::Permissions(0x7755)));
        ensurePrivateDirectory(config);
        QCOMPARE(modeOf(config), 0700u);
    }

    // Logout clears the session: with it go the engine configurations (their server address holds
    // the secret) and the temporaries crashes left; the client's other files stay.
    void clearRemovesEveryFileWithTheSecret() {
        const QString config = _dir.filePath(QStringLiteral("logout/OvrinVPN"));
        ensurePrivateDirectory(config);
        auto store = std::make_shared<FileSessionStore>(config);
        store->writeNow(session());
        writeHysteriaConfig(hysteriaConfig(QStringLiteral("a1")), QStringLiteral("s3cr3t"), config);
        const QStringList secretFiles{"session.json.tmp", "session.json.tmp.4242_1700000000000000",
                                      "hysteria-a2.yaml", "hysteria-a2.yaml.tmp.4242_1",
                                      "xray-b1.json",     "xray-b1.json.tmp.4242_1"};
        for (const QString& name : secretFiles) touch(QDir(config).filePath(name));
        // A session folder a crashed client left: its copy of the Xray configuration goes too.
        const QString leftSession = QDir(config).filePath(QStringLiteral(".xray-session-Ab12Cd"));
        QVERIFY(QDir().mkpath(leftSession));
        touch(leftSession + QStringLiteral("/xray-config.json"));
        touch(leftSession + QStringLiteral("/status.json"));
        const QStringList kept{"config.json", "hysteria.pid", "ovrinvpn-tray.log", "profiles.json",
                               "split_tunnel.json"};
        for (const QString& name : kept) touch(QDir(config).filePath(name));

        SessionController controller(nullptr, DeviceIdentity{}, store);
        ovrin::test::await(controller.clear());
        QCOMPARE(QDir(config).entryList(QDir::Files | QDir::Hidden, QDir::Name), kept);
        QCOMPARE(controller.configDirectory(), config);
        QCOMPARE(QDir(leftSession).entryList(QDir::Files | QDir::Hidden), QStringList{"status.json"});
    }
};

QTEST_GUILESS_MAIN(SecretFilesTest)
#include "test_secret_files.moc"
