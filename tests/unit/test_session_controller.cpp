// Session controller and file store against the HTTPS test Control API and real files.
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>
#include <qcoro/qcorotimer.h>

#include "https_test_server.h"
#include "models/client_session.h"
#include "platform/secret_protection.h"
#include "services/api/control_api_client.h"
#include "services/api/control_api_exceptions.h"
#include "services/session/file_session_store.h"
#include "services/session/session_controller.h"
#include "support/file_io.h"
#include "support/lifetime.h"
#include "test_certificates.h"
#include "test_support.h"

using namespace ovrin;
using namespace ovrin::doubles;
using namespace std::chrono_literals;

namespace {

// The server's profile has the nickname "anna", while storedSession has "old", so tests can tell
// whether a sync result was adopted.
const QByteArray kProfile = R"({"id":"cust-1","display_name":"Анна","nickname":"anna"})";
const QByteArray kAccesses =
    R"([{"id":"a1","server_id":"s1","server_name":"Amsterdam","protocol":"hysteria","enabled":true,"server_enabled":true},
        {"id":"a2","server_id":"s2","server_name":"Riga","protocol":"vless","enabled":true,"server_enabled":true}])";
// Activation answer that carries the device secret. The failure tests check that its text never
// appears in error messages.
const QByteArray kActivation =
    R"({"device_id":"dev-1","device_secret":"s3cr3t-from-server","profile":{"id":"cust-1","nickname":"anna"},"accesses":[]})";

// A store whose writes fail a given number of times before they reach the file store.
class FlakyStore : public SessionStore {
public:
    // Wraps a real FileSessionStore. Reads and clears go straight to it; only write can be made to
    // fail.
    explicit FlakyStore(QString dir) : file(std::move(dir)) {}
    FileSessionStore file;
    // How many of the next writes throw. Every write call is counted in writes, whether it fails
    // or succeeds.
    int failuresLeft = 0;
    int writes = 0;
    QCoro::Task<std::optional<ClientSession>> read() override { return file.read(); }
    QCoro::Task<> write(ClientSession session) override {
        ++writes;
        if (failuresLeft > 0) {
            --failuresLeft;
            // The body contains co_await, so write is a coroutine. This exception is therefore
            // stored in the task and raised where the caller awaits it, not at the call itself.
            throw FileSystemException(QStringLiteral("disk full"));
        }
        co_await file.write(std::move(session));
    }
    QCoro::Task<> clear() override { return file.clear(); }
};

// The session placed on disk before a restore. Its secret and its nickname "old" differ from the
// server's answers, and its access list is empty, so adopted sync results are easy to spot.
ClientSession storedSession() {
    DeviceCredential credential{QStringLiteral("dev-1"), QStringLiteral("s3cr3t-stored")};
    DeviceIdentity device{QStringLiteral("host"), QStringLiteral("windows"), QStringLiteral("0.7.3+58")};
    ClientProfile profile;
    profile.id = QStringLiteral("cust-1");
    profile.nickname = QStringLiteral("old");
    return ClientSession{credential, device, profile, {}, nowInstant()};
}

}  // namespace

class SessionControllerTest : public QObject {
    Q_OBJECT

    std::optional<CertificateAuthority> _ca;
    // cleanup destroys these in the order controller, client, server, so the controller never
    // outlives the objects it uses.
    std::unique_ptr<HttpsTestServer> _server;
    std::unique_ptr<QTemporaryDir> _dir;
    // Shared with the controller. The test keeps its own handle so it can set failures and count
    // writes.
    std::shared_ptr<FlakyStore> _store;
    std::shared_ptr<ControlApiClient> _client;
    std::unique_ptr<SessionController> _controller;

    // The client trusts only the test CA's certificate. Tests can pass a shorter timeout than the
    // 5 s default.
    void makeController(std::chrono::milliseconds timeout = 5s) {
        _client = std::make_shared<ControlApiClient>(_server->baseUrl(),
                                                     QList<QSslCertificate>{_ca->certificate()}, timeout);
        DeviceIdentity identity{QStringLiteral("host"), QStringLiteral("windows"), QStringLiteral("0.7.3+58")};
        _controller = std::make_unique<SessionController>(_client, identity, _store);
    }
    // Returns the raw session file, or an empty array when it is missing, so tests can search it
    // for plain or protected secrets.
    QByteArray sessionFile() const {
        QFile f(_store->file.filePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Writes storedSession to disk at once, then restores it. Being authenticated afterwards is
    // the starting state for every sync test.
    void restoreStored() {
        _store->file.writeNow(storedSession());
        test::await(_controller->restore());
        QCOMPARE(_controller->status(), SessionController::Status::authenticated);
    }

private Q_SLOTS:
    // One CA serves the whole run. init gives each test a fresh server certificate issued by it.
    void initTestCase() { _ca.emplace(); }

    // Each test gets a new directory, a key path inside it, a server that answers "me" and
    // "accesses", and a store with no planned failures.
    void init() {
        _dir = std::make_unique<QTemporaryDir>();
        setDeviceKeyPath(_dir->filePath(QStringLiteral("key/device-key")));
        _server = std::make_unique<HttpsTestServer>(_ca->issueServerCertificate());
        QVERIFY(_server->listen());
        _server->setResponse("GET", "/api/client/me", TestResponse::json(200, kProfile));
        _server->setResponse("GET", "/api/client/accesses", TestResponse::json(200, kAccesses));
        _store = std::make_shared<FlakyStore>(_dir->filePath(QStringLiteral("cfg")));
        makeController();
    }
    // The controller goes first, while the client and server it uses still exist. The key override
    // is cleared last.
    void cleanup() {
        _controller.reset();
        _client.reset();
        _server.reset();
        setDeviceKeyPath({});
    }

    // Each row is the file's content. The "missing" row writes no file at all. The last row is
    // valid JSON whose protected secret cannot be unprotected.
    void restoreRejectsBadFiles_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("blank") << QByteArray("  \n");
        QTest::newRow("not json") << QByteArray("{\"schema_version\":1,");
        QTest::newRow("other schema") << QByteArray(R"({"schema_version":2})");
        QTest::newRow("wrong type") << QByteArray(
            R"({"schema_version":1,"device":{"name":"h","platform":"windows"},"credential":{"device_id":"d","device_secret":"x"},)"
            R"("profile":{"id":"p","display_name":5},"accesses":[],"updated_at":"2025-01-01T00:00:00Z"})");
        QTest::newRow("secret cannot be unprotected") << QByteArray(
            R"({"schema_version":1,"device":{"name":"h","platform":"windows"},"credential":{"device_id":"d","device_secret_protected":"AAAA"},)"
            R"("profile":{"id":"p"},"accesses":[],"updated_at":"2025-01-01T00:00:00Z"})");
    }
    void restoreRejectsBadFiles() {
        QFETCH(QByteArray, content);
        // The default QByteArray of the "missing" row is null, while "blank" is not, so only
        // "missing" skips the write.
        if (!content.isNull()) {
            ensureDirectory(_dir->filePath(QStringLiteral("cfg")));
            writeFileSynced(_store->file.filePath(), content);
        }
        // Every bad file must leave the controller signed out and write nothing to the console,
        // not even an error that quotes the file.
        test::ConsoleCapture console;
        test::await(_controller->restore());
        QCOMPARE(_controller->status(), SessionController::Status::unauthenticated);
        QVERIFY(!_controller->session());
        QVERIFY(console.lines().isEmpty());  // nothing of the file's content reaches a log
    }

    // "accesses" is answered 150 ms late, so the second sync starts while the first is still
    // waiting. It must join that run, so the server sees two requests rather than four.
    void concurrentSyncsShareOneRun() {
        restoreStored();
        _server->setResponse("GET", "/api/client/accesses", [] {
            auto r = TestResponse::json(200, kAccesses);
            r.delay = 150ms;
            return r;
        }());
        bool firstDone = false, secondDone = false;
        auto first = [&]() -> QCoro::Task<> { co_await _controller->sync(); firstDone = true; };
        auto second = [&]() -> QCoro::Task<> { co_await _controller->sync(); secondDone = true; };
        // Both coroutines run without being awaited. QTRY_VERIFY keeps the event loop turning
        // until both have finished.
        startDetached(first(), QStringLiteral("first"));
        startDetached(second(), QStringLiteral("second"));
        QTRY_VERIFY(firstDone && secondDone);
        QCOMPARE(_server->requests().size(), 2);  // one "me" and one "accesses"
        QCOMPARE(_controller->session()->accesses.size(), 2);
        QCOMPARE(_controller->session()->profile.nickname, QStringLiteral("anna"));
        QVERIFY(!_controller->isSyncing());
    }

    // clear runs while the sync waits for "accesses". When the late answer arrives, it must
    // neither bring the session back nor rewrite the file.
    void clearDuringSyncWins() {
        restoreStored();
        auto slow = TestResponse::json(200, kAccesses);
        slow.delay = 300ms;
        _server->setResponse("GET", "/api/client/accesses", slow);
        bool done = false;
        auto run = [&]() -> QCoro::Task<> { co_await _controller->sync(); done = true; };
        startDetached(run(), QStringLiteral("sync"));
        // Two requests means "me" has been answered and "accesses" is still pending, so clear
        // lands in the middle of the sync.
        QTRY_COMPARE(_server->requests().size(), 2);  // waiting for "accesses" now
        test::await(_controller->clear());
        QVERIFY(!QFile::exists(_store->file.filePath()));
        QTRY_VERIFY(done);
        QVERIFY(!_controller->session());
        QCOMPARE(_controller->status(), SessionController::Status::unauthenticated);
        QVERIFY(!_controller->isSyncing());
        QVERIFY(!QFile::exists(_store->file.filePath()));
    }

    // A dropped connection leaves the stored session in place: the nickname is still "old".
    // lastError names the path that failed.
    void offlineSyncKeepsSession() {
        restoreStored();
        _server->setResponse("GET", "/api/client/me", TestResponse::of(TestResponse::Kind::drop));
        test::await(_controller->sync());
        QCOMPARE(_controller->status(), SessionController::Status::authenticated);
        QCOMPARE(_controller->session()->profile.nickname, QStringLiteral("old"));
        QVERIFY(_controller->lastError());
        QVERIFY(_controller->lastError()->contains(QStringLiteral("/api/client/me")));
        // A successful sync afterwards clears the error.
        _server->setResponse("GET", "/api/client/me", TestResponse::json(200, kProfile));
        test::await(_controller->sync());
        QVERIFY(!_controller->lastError());
    }

    // A 401 means the device was revoked. The session is removed from memory and from disk, and
    // the user sees a text explaining it.
    void revokedDeviceClearsSession() {
        restoreStored();
        _server->setResponse("GET", "/api/client/me", TestResponse::json(401, "{}"));
        test::await(_controller->sync());
        QCOMPARE(_controller->status(), SessionController::Status::unauthenticated);
        QVERIFY(!_controller->session());
        QVERIFY(!QFile::exists(_store->file.filePath()));
        QCOMPARE(_controller->lastErrorText(),
                 QStringLiteral("Устройство отозвано администратором. Требуется повторная активация."));
    }

    // One failed write during a sync: the new access list is kept in memory, the user sees no
    // error, and only a log line reports it. Either form of that line is accepted.
    void unwritableFileIsSkippedDuringSync() {
        restoreStored();
        _store->failuresLeft = 1;
        test::ConsoleCapture console;
        test::await(_controller->sync());
        QCOMPARE(_controller->session()->accesses.size(), 2);  // adopted in memory
        QVERIFY(!_controller->lastError());
        QVERIFY(console.contains(QStringLiteral("[SESSION] persistence skipped: FileSystemException: disk full")) ||
                console.contains(QStringLiteral("[SESSION] persistence skipped: disk full")));
    }

    void activationRetriesTheWriteOnce_data() {
        QTest::addColumn<int>("failures");
        QTest::newRow("first write fails") << 1;
        QTest::newRow("both writes fail") << 2;
    }
    // With one failure the retry succeeds and the file exists. With two failures activation throws
    // a SessionPersistenceException whose text must not contain the secret. Both cases make
    // exactly two writes.
    void activationRetriesTheWriteOnce() {
        QFETCH(int, failures);
        // Restoring with no file leaves the controller signed out, which is the starting state for
        // activation.
        test::await(_controller->restore());
        _server->setResponse("POST", "/api/activation/activate", TestResponse::json(200, kActivation));
        _store->failuresLeft = failures;
        QSignalSpy changed(_controller.get(), &SessionController::changed);
        if (failures == 1) {
            test::await(_controller->activate(QStringLiteral("OVRN-ABCD")));
            QCOMPARE(_controller->status(), SessionController::Status::authenticated);
            QCOMPARE(_controller->session()->credential.deviceId, QStringLiteral("dev-1"));
            QVERIFY(QFile::exists(_store->file.filePath()));
        } else {
            try {
                test::await(_controller->activate(QStringLiteral("OVRN-ABCD")));
                QFAIL("activation must fail");
            } catch (const SessionPersistenceException& e) {
                QVERIFY(e.text().startsWith(QStringLiteral("Код принят: устройство зарегистрировано")));
                QVERIFY(!e.text().contains(QStringLiteral("s3cr3t")));
            }
            QCOMPARE(_controller->status(), SessionController::Status::unauthenticated);
            QVERIFY(!_controller->session());
        }
        QCOMPARE(_store->writes, 2);
        QVERIFY(changed.size() >= 1);
    }

    // The one-time code is sent only once protecting a secret has been shown to work here.
    void activationWithoutWorkingProtectionSendsNothing_data() {
        QTest::addColumn<QString>("problem");
        QTest::newRow("device key readable by others") << "mode";
        QTest::newRow("device key is a directory") << "directory";
        QTest::newRow("no home folder") << "home";
        QTest::newRow("device key of another user") << "owner";
    }
    // Each row breaks secret protection before activation. The caller must get the same error text
    // as makeSecretProtectionUnavailableException, the server must receive no request, and the
    // store must see no write.
    void activationWithoutWorkingProtectionSendsNothing() {
        QFETCH(QString, problem);
        const QString key = _dir->filePath(QStringLiteral("key/device-key"));
        QVERIFY(QDir().mkpath(QFileInfo(key).absolutePath()));
        std::optional<test::ScopedEnv> env;
        if (problem == QLatin1String("mode") || problem == QLatin1String("owner")) {
            QFile file(key);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The key has the correct 32-byte size, so only its mode or its owner is wrong.
            file.write(QByteArray(32, 'k'));
            file.close();
            if (problem == QLatin1String("mode")) {
                QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
            } else {
                // Only root may change a file's owner. Here the process is root (uid 0), so after
                // chown to 65534 the key belongs to another user.
                if (::geteuid() != 0) QSKIP("changing a file's owner needs root");
                QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
                QCOMPARE(::chown(QFile::encodeName(key).constData(), 65534, 65534), 0);
            }
        } else if (problem == QLatin1String("directory")) {
            QVERIFY(QDir().mkpath(key));
        } else {
            // Clears the override so the key path comes from the environment, which then has
            // neither HOME nor XDG_DATA_HOME.
            setDeviceKeyPath({});
            // emplace cannot deduce this nested braced list through its template parameters, so
            // the initializer_list type is written out.
            env.emplace(std::initializer_list<std::pair<const char*, std::optional<QString>>>{
                {"HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}});
        }
        test::await(_controller->restore());
        _server->setResponse("POST", "/api/activation/activate", TestResponse::json(200, kActivation));
        try {
            test::await(_controller->activate(QStringLiteral("OVRN-ABCD")));
            QFAIL("activation must fail");
        } catch (const SessionPersistenceException& e) {
            QCOMPARE(e.text(), makeSecretProtectionUnavailableException().text());
        }
        QVERIFY(_server->requests().isEmpty());  // the code is not spent
        QCOMPARE(_controller->status(), SessionController::Status::unauthenticated);
        // No write is attempted, because protection failed before anything was sent or stored.
        QCOMPARE(_store->writes, 0);
    }

    // The window closes while a request is out; the client lives on (it is shared), so its answer
    // arrives after the controller is gone. The waiting caller fails, and nothing touches the
    // destroyed controller (the sanitizer build sees any such access).
    void destroyedWhileWaitingFailsTheCaller_data() {
        QTest::addColumn<bool>("activation");
        QTest::newRow("activation") << true;
        QTest::newRow("sync") << false;
    }
    // Both answers come 200 ms late. The controller is destroyed once the server has seen the
    // first request. Activation must end in SessionPersistenceException, and a sync in
    // SessionClosedException.
    void destroyedWhileWaitingFailsTheCaller() {
        QFETCH(bool, activation);
        auto delayed = [](QByteArray body) {
            auto r = TestResponse::json(200, std::move(body));
            r.delay = 200ms;
            return r;
        };
        _server->setResponse("POST", "/api/activation/activate", delayed(kActivation));
        _server->setResponse("GET", "/api/client/me", delayed(kProfile));
        if (activation) {
            test::await(_controller->restore());
        } else {
            restoreStored();
        }
        // QCoro tasks start eagerly, so creating the task already sends the request. The test
        // awaits it only after the reset.
        QCoro::Task<> task =
            activation ? _controller->activate(QStringLiteral("OVRN-ABCD")) : _controller->sync();
        QTRY_COMPARE(_server->requests().size(), 1);
        _controller.reset();
        if (activation) {
            // The server spent the code; the secret it answered cannot be kept.
            QVERIFY_THROWS_EXCEPTION(SessionPersistenceException, test::await(std::move(task)));
        } else {
            QVERIFY_THROWS_EXCEPTION(SessionClosedException, test::await(std::move(task)));
            // The orphaned sync resumes when its answer comes, before this later one.
            const ClientProfile profile = test::await(_client->me(storedSession().credential));
            QCOMPARE(profile.nickname, QStringLiteral("anna"));
        }
        // In the sync row the second request is the test's own "me". The orphaned sync therefore
        // never goes on to request "accesses".
        QCOMPARE(_server->requests().size(), activation ? 1 : 2);
    }

    // A 410 answer reaches the caller as ActivationRejectedException. The exact request body shows
    // the code and the device identity that were sent.
    void refusedActivationReachesCaller() {
        test::await(_controller->restore());
        _server->setResponse("POST", "/api/activation/activate", TestResponse::json(410, "{}"));
        QVERIFY_THROWS_EXCEPTION(ActivationRejectedException,
                                 test::await(_controller->activate(QStringLiteral("OVRN-ABCD"))));
        QCOMPARE(_controller->status(), SessionController::Status::unauthenticated);
        QCOMPARE(_server->requests().first().body,
                 QByteArray(R"({"code":"OVRN-ABCD","device":{"name":"host","platform":"windows","app_version":"0.7.3+58"}})"));
    }

    // A file holding a plain device_secret still restores. The next sync rewrites it with only the
    // protected field, while the server received the plain secret in a header.
    void plainSecretIsRewrittenProtected() {
        ensureDirectory(_dir->filePath(QStringLiteral("cfg")));
        writeFileSynced(_store->file.filePath(),
                        R"({"schema_version":1,"device":{"name":"h","platform":"windows","app_version":""},)"
                        R"("credential":{"device_id":"dev-1","device_secret":"plain-secret-1"},)"
                        R"("profile":{"id":"p"},"accesses":[],"updated_at":"2025-01-01T00:00:00Z"})");
        test::await(_controller->restore());
        QCOMPARE(_controller->status(), SessionController::Status::authenticated);
        test::await(_controller->sync());
        const QByteArray file = sessionFile();
        QVERIFY(file.contains("device_secret_protected"));
        QVERIFY(!file.contains("\"device_secret\""));
        QVERIFY(!file.contains("plain-secret-1"));
        QCOMPARE(_server->requests().first().header("X-Device-Secret"), QByteArray("plain-secret-1"));
        // And the protected file restores to the same secret.
        FileSessionStore reread(_dir->filePath(QStringLiteral("cfg")));
        QCOMPARE(reread.readNow()->credential.deviceSecret, QStringLiteral("plain-secret-1"));
    }

    // The store creates missing nested folders and leaves only session.json. clear also removes a
    // leftover .tmp file, and a second clear with nothing left does not fail.
    void storeWritesThroughATemporaryAndClearsLeftovers() {
        FileSessionStore store(_dir->filePath(QStringLiteral("fresh/nested")));
        store.writeNow(storedSession());
        QVERIFY(store.readNow());
        QDir dir(_dir->filePath(QStringLiteral("fresh/nested")));
        QCOMPARE(dir.entryList(QDir::Files), QStringList{QStringLiteral("session.json")});  // no stray temporary
        writeFileSynced(store.filePath() + QStringLiteral(".tmp"), "x");
        test::await(store.clear());
        QVERIFY(dir.entryList(QDir::Files).isEmpty());
        test::await(store.clear());  // nothing left to delete is fine
    }
};

// A main without a GUI. The tests need only QCoreApplication and its event loop.
QTEST_GUILESS_MAIN(SessionControllerTest)
#include "test_session_controller.moc"
