// The devserver program: the demo provider's call semantics over real HTTPS, its CA kept
// across restarts, and no device secret in its output or state.
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "models/client_access.h"
#include "models/client_finance.h"
#include "models/client_profile.h"
#include "models/device_credential.h"
#include "models/device_identity.h"
#include "models/hysteria_config.h"
#include "models/vless_config.h"
#include "platform/process_runner.h"
#include "services/api/activation_result.h"
#include "services/api/control_api_client.h"
#include "services/update/update_controller.h"
#include "services/update/update_downloader.h"
#include "services/update/update_service.h"
#include "support/signal_wait.h"
#include "test_support.h"

using namespace ovrin;
using namespace std::chrono_literals;

namespace {

class Devserver {
public:
    explicit Devserver(const QString& stateDir, const QStringList& extraArguments = {}) {
        // The output handler is connected before start(), so no early line, including the
        // listening line, can be missed.
        QObject::connect(&_process, &ChildProcess::standardOutputLine, &_process,
                         [this](const QByteArray& line) { _lines.append(QString::fromUtf8(line)); });
        // Port 0 lets the server pick a free port, so the address is only known from its output.
        // Any extraArguments come after the fixed port, state-dir and provider options.
        const QStringList arguments = QStringList{QStringLiteral("--port"), QStringLiteral("0"),
                                                  QStringLiteral("--state-dir"), stateDir, QStringLiteral("--provider"),
                                                  test::sourceDir() + QStringLiteral("/tools/devserver/demo_provider.json")} +
                                      extraArguments;
        test::await(_process.start(test::outDir() + QStringLiteral("/devserver"), arguments));
        static const QRegularExpression listening(QStringLiteral("listening on (https://\\S+)"));
        // This polls at most 500 times with 20 ms waits, about 10 seconds. Each pass rescans all
        // collected lines and stops once a URL is found.
        for (int i = 0; i < 500 && _url.isEmpty(); ++i) {
            for (const QString& line : _lines)
                if (const auto m = listening.match(line); m.hasMatch()) _url = QUrl(m.captured(1));
            // qWait runs the event loop, which is what delivers the standardOutputLine signals
            // that fill _lines.
            if (_url.isEmpty()) QTest::qWait(20);
        }
    }
    // The destructor terminates the child and waits up to 5 s. Scoping a Devserver therefore ends
    // the server before the test reads its state files or starts another server on the same
    // directory.
    ~Devserver() {
        _process.terminate();
        test::await(_process.waitForExit(5s));
    }
    const QUrl& url() const { return _url; }
    const QStringList& lines() const { return _lines; }

private:
    ChildProcess _process;
    QStringList _lines;
    QUrl _url;
};

// An unopenable or missing file reads as an empty array rather than failing, so the comparison
// itself reports the problem.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns the message of the expected Exception type. A task that succeeds yields "<no failure>",
// so QCOMPARE prints a readable mismatch. Any other exception type propagates out of the test.
template <typename Exception, typename T>
QString failureMessage(QCoro::Task<T>&& task) {
    try {
        test::await(std::move(task));
    } catch (const Exception& e) {
        return e.message();
    }
    return QStringLiteral("<no failure>");
}

}  // namespace

class DevserverTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void servesTheDemoProviderAndKeepsItsStateAcrossRestarts() {
        QTemporaryDir state;
        QVERIFY(state.isValid());
        // The same device identity is used for every activation, so repeated activations differ
        // only by code.
        const DeviceIdentity device{QStringLiteral("demo-pc"), QStringLiteral("windows"), QStringLiteral("0.7.3+58")};
        DeviceCredential credential;
        QByteArray caPem;
        {
            Devserver server(state.path());
            // On failure, all collected server output is printed as the diagnostic.
            QVERIFY2(!server.url().isEmpty(), qPrintable(server.lines().join('\n')));
            // The devserver writes its CA into the state directory. It must hold exactly one
            // certificate, which becomes the client's only trust anchor.
            caPem = readAll(state.filePath(QStringLiteral("ca.pem")));
            const QList<QSslCertificate> ca = QSslCertificate::fromData(caPem);
            QCOMPARE(ca.size(), 1);
            ControlApiClient client(server.url(), ca, 5s);

            // The first use of the demo code succeeds. The credential is kept outside the block so
            // the restarted server can be checked against it.
            const ActivationResult activation =
                test::await(client.activate(QStringLiteral("OVRN-DEMO-2025-0001"), device));
            credential = activation.credential;
            QVERIFY(credential.isComplete());
            QCOMPARE(activation.profile.id, QStringLiteral("cust-0001"));
            QCOMPARE(activation.accesses.size(), 6);

            // Reusing the spent code gives the same message as the unknown code ...9999. A
            // malformed code gets the separate format message instead.
            QCOMPARE(failureMessage<ActivationRejectedException>(client.activate(QStringLiteral("OVRN-DEMO-2025-0001"), device)),
                     QStringLiteral("Код недействителен: он уже использован, отозван или истёк."));
            QCOMPARE(failureMessage<ActivationRejectedException>(client.activate(QStringLiteral("OVRN-DEMO-2025-9999"), device)),
                     QStringLiteral("Код недействителен: он уже использован, отозван или истёк."));
            QCOMPARE(failureMessage<ActivationRejectedException>(client.activate(QStringLiteral("ovrn demo"), device)),
                     QStringLiteral("Проверьте формат кода активации."));

            QCOMPARE(test::await(client.me(credential)).nickname, QStringLiteral("anna"));
            const QList<ClientAccess> accesses = test::await(client.accesses(credential));
            QSet<QString> protocols, countries;
            // Accesses without a country count as "" in the set, which still counts toward the
            // minimum of 4.
            for (const ClientAccess& a : accesses) protocols.insert(a.protocol), countries.insert(a.countryCode.value_or(""));
            QCOMPARE(protocols, (QSet<QString>{"vless", "hysteria"}));
            QVERIFY(countries.size() >= 4);
            QCOMPARE(test::await(client.finance(credential))->targetAmount, QStringLiteral("15000.00"));

            // Each config call must match the access's protocol. Asking for vless on a hysteria
            // access gives the protocol message, and an unknown id gives the not-found message.
            const VlessClientConfig vless = test::await(client.vlessConfig(credential, QStringLiteral("acc-nl-vless")));
            QCOMPARE(vless.accessId, QStringLiteral("acc-nl-vless"));
            const HysteriaClientConfig hysteria =
                test::await(client.hysteriaConfig(credential, QStringLiteral("acc-nl-hysteria")));
            QCOMPARE(hysteria.endpointHost, QStringLiteral("127.0.0.1"));
            QCOMPARE(failureMessage<ControlApiException>(client.vlessConfig(credential, QStringLiteral("acc-nl-hysteria"))),
                     QStringLiteral("Доступ использует другой протокол."));
            QCOMPARE(failureMessage<ControlApiException>(client.hysteriaConfig(credential, QStringLiteral("nope"))),
                     QStringLiteral("Доступ не найден."));

            // The forged credential keeps the real deviceId with a wrong secret. The server
            // answers it as an invalid session, not as a generic error.
            const DeviceCredential forged{credential.deviceId, QStringLiteral("forged")};
            QCOMPARE(failureMessage<SessionInvalidException>(client.me(forged)),
                     QStringLiteral("Устройство отозвано администратором. Требуется повторная активация."));

            // The external-address lookup answers the caller's address as text.
            QNetworkAccessManager network;
            // The absolute path "/ip" replaces any path in the base URL, keeping the server's
            // scheme, host and port.
            QNetworkRequest request(server.url().resolved(QUrl(QStringLiteral("/ip"))));
            QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
            // The devserver CA is added to the default configuration so the plain
            // QNetworkAccessManager request passes the TLS handshake.
            ssl.addCaCertificates(ca);
            request.setSslConfiguration(ssl);
            QNetworkReply* reply = network.get(request);
            QVERIFY(test::await(waitForSignal(reply, &QNetworkReply::finished, 5s)));
            QCOMPARE(reply->readAll(), QByteArray("127.0.0.1"));
            reply->deleteLater();

#ifndef OVRIN_DEVELOPMENT
            // Release builds trust nothing but the system's CAs.
            auto released = createControlApiClient(server.url());
            // Without the devserver CA, the handshake fails and the failure text ends with the Qt
            // error name SslHandshakeFailedError.
            QVERIFY(failureMessage<ApiUnavailableException>(released->me(credential)).endsWith("SslHandshakeFailedError"));
#endif
            // The device secret must not appear in any line the server has printed.
            for (const QString& line : server.lines()) QVERIFY(!line.contains(credential.deviceSecret));
        }
        // state.json is read after the first server has exited, and must not hold the secret's
        // bytes.
        QVERIFY(!readAll(state.filePath(QStringLiteral("state.json"))).contains(credential.deviceSecret.toUtf8()));

        // A restarted devserver keeps its CA, its enrolled devices and its used codes.
        Devserver again(state.path());
        QVERIFY(!again.url().isEmpty());
        // The CA file must be byte-identical after restart, so certificates trusted before the
        // restart stay valid.
        QCOMPARE(readAll(state.filePath(QStringLiteral("ca.pem"))), caPem);
        ControlApiClient client(again.url(), QSslCertificate::fromData(caPem), 5s);
        // The credential from the first run still authenticates against the restarted server.
        QCOMPARE(test::await(client.me(credential)).id, QStringLiteral("cust-0001"));
        QCOMPARE(failureMessage<ActivationRejectedException>(client.activate(QStringLiteral("OVRN-DEMO-2025-0001"), device)),
                 QStringLiteral("Код недействителен: он уже использован, отозван или истёк."));
    }

    void servesTheUpdateManifestAndItsInstaller() {
        QTemporaryDir state, downloads;
        // No length announced: the client relies on the manifest's size alone.
        Devserver server(state.path(), {QStringLiteral("--update-query"), QStringLiteral("nolength=1"),
                                        QStringLiteral("--update-build"), QStringLiteral("60")});
        QVERIFY(!server.url().isEmpty());
        // The CA is read from the same state directory, so the update service and downloader trust
        // only the devserver.
        const auto cas = QSslCertificate::fromPath(state.filePath(QStringLiteral("ca.pem")));
        UpdateConfig config;
        // The current build is 58 and the server is started with --update-build 60, so check()
        // must report an update as available.
        config.manifestUri = server.url().resolved(QUrl(QStringLiteral("/linux/tester/linux.json")));
        config.currentBuild = 58;
        config.channel = QStringLiteral("tester");
        // The install callback is a coroutine that returns at once, so reaching installReady never
        // installs anything.
        UpdateController controller(new UpdateService(config, cas), new UpdateDownloader(cas), downloads.path(),
                                    [](VerifiedInstaller) -> QCoro::Task<> { co_return; });
        test::await(controller.check());
        QCOMPARE(controller.phase(), UpdatePhase::available);
        QCOMPARE(controller.manifest()->build, 60);
        test::await(controller.download());
        QCOMPARE(controller.phase(), UpdatePhase::installReady);
        // 4 * 1024 * 1024 = 4194304 bytes, the size the downloaded installer must have.
        QCOMPARE(controller.installerFile()->size, 4 * 1024 * 1024);
        // The downloaded file must equal, byte for byte, the installer the devserver serves from
        // its updates directory.
        QCOMPARE(readAll(state.filePath(QStringLiteral("updates/demo-installer.bin"))),
                 readAll(controller.installerFile()->path));
    }
};

// The test runs without a GUI but with an event loop, which the coroutines and network replies
// need.
QTEST_GUILESS_MAIN(DevserverTest)
#include "test_devserver.moc"
