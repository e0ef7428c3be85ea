// The update controller's check and download against a local HTTPS update server: phases,
// progress, verification, and that no failure leaves a file behind in the download folder.
#include <QCryptographicHash>
#include <QDir>
#include <QtTest>

#include "https_test_server.h"
#include "services/update/update_controller.h"
#include "services/update/update_downloader.h"
#include "services/update/update_service.h"
#include "widgets/update_button_state.h"
#include "test_support.h"

using namespace ovrin;
using namespace ovrin::doubles;
using namespace std::chrono_literals;

namespace {

// The manifest's installer_url is built from installerPath on the same server, so both routes are
// served by one HttpsTestServer.
const QByteArray manifestPath = "/windows/tester/windows.json";
const QByteArray installerPath = "/files/setup.bin";

// Deterministic bytes where byte i is (i*7+3) mod 256, for example 3, 10, 17. Content and digest
// are the same on every run, and any cut or shift changes the digest.
QByteArray payload(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) bytes[i] = char((i * 7 + 3) & 0xff);
    return bytes;
}

// Lowercase hex, as toHex produces it.
QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Wires a service and a downloader, both trusting the fixture CA, into an UpdateController that
// saves into a temporary "updates" folder. progressSeen collects progress on each changed signal
// during downloading.
struct Fixture {
    CertificateAuthority ca;
    HttpsTestServer server{ca.issueServerCertificate()};
    QTemporaryDir dir;
    UpdateController* controller = nullptr;
    QList<VerifiedInstaller> installed;
    QList<double> progressSeen;
    // owner parents the controller. Being declared last, it is destroyed first, so the controller
    // goes before the server and the temporary directory.
    std::unique_ptr<QObject> owner = std::make_unique<QObject>();

    Fixture() {
        server.listen();
        UpdateConfig config;
        config.manifestUri = server.baseUrl().resolved(QUrl(QString::fromUtf8(manifestPath)));
        config.currentBuild = 58;
        config.channel = QStringLiteral("tester");
        const QList<QSslCertificate> cas{ca.certificate()};
        auto* service = new UpdateService(config, cas);
        // Both limits are 400 ms. The "no answer head" row expects a message reading 0.4 s.
        auto* downloader = new UpdateDownloader(cas, 400ms, 400ms);
        controller = new UpdateController(service, downloader, downloadDir(),
                                          [this](VerifiedInstaller file) -> QCoro::Task<> {
                                              installed << file;
                                              co_return;
                                          },
                                          owner.get());
        QObject::connect(controller, &UpdateController::changed, owner.get(), [this] {
            // Only values seen while downloading are kept, so the first sample can be checked to
            // be 0.
            if (controller->phase() == UpdatePhase::downloading) progressSeen << controller->progressValue();
        });
    }
    QString downloadDir() const { return dir.filePath(QStringLiteral("updates")); }
    // The file name is built from the manifest's version, so the default "0.7.4" gives this name.
    QString target() const { return QDir(downloadDir()).filePath(QStringLiteral("OvrinVPN-Setup-0.7.4.deb")); }
    QStringList files() const { return QDir(downloadDir()).entryList(QDir::Files); }

    // Serves a manifest for `body` (digest and size as given, or the body's own).
    void offer(const QByteArray& body, std::optional<QString> digest = {}, std::optional<qint64> size = {},
               QString version = QStringLiteral("0.7.4"), QString url = {}) {
        // An empty url points at this server's installer route. Digest and size default to the
        // body's own, so a caller overrides only the field under test.
        if (url.isEmpty()) url = server.baseUrl().toString() + QString::fromUtf8(installerPath);
        // Build 59 is above the installed 58, so a check ends in available.
        OrderedJson m = {{"channel", "tester"},      {"version", toStd(version)},
                         {"build", 59},              {"min_version", "0.7.3"},
                         {"installer_url", toStd(url)}, {"sha256", toStd(digest.value_or(sha256Hex(body)))},
                         {"installer_size", size.value_or(body.size())}};
        server.setResponse("GET", manifestPath, TestResponse::json(200, dumpCompact(m)));
    }
    void serveInstaller(TestResponse response) {
        // Every installer response is sent as octet-stream, whichever helper built it.
        response.contentType = "application/octet-stream";
        server.setResponse("GET", installerPath, std::move(response));
    }
    // A QCOMPARE failure here marks the test failed but only returns from this helper.
    void checkAndDownload() {
        ovrin::test::await(controller->check());
        QCOMPARE(controller->phase(), UpdatePhase::available);
        ovrin::test::await(controller->download());
    }
};

}  // namespace

class UpdateDownloadTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void verifiedDownloadOffersInstallation() {
        Fixture f;
        const QByteArray body = payload(300000);
        f.offer(body, sha256Hex(body).toUpper());  // capital hexadecimal in the manifest matches
        f.serveInstaller(TestResponse::text(200, body));
        f.checkAndDownload();
        QCOMPARE(f.controller->phase(), UpdatePhase::installReady);
        // A complete download reports progress 1.0.
        QCOMPARE(*f.controller->progress(), 1.0);
        QVERIFY(!f.controller->errorMessage());
        // Only the final file remains in the folder, with no partial file beside it.
        QCOMPARE(f.files(), QStringList{QStringLiteral("OvrinVPN-Setup-0.7.4.deb")});
        QCOMPARE(f.controller->installerFile()->path, f.target());
        // The reported digest is lowercase even though the manifest gave capitals.
        QCOMPARE(f.controller->installerFile()->sha256, sha256Hex(body));
        QFile file(f.target());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), body);
        // Progress rose from 0 to 1 with the announced length.
        QVERIFY(f.progressSeen.size() >= 2);
        QCOMPARE(f.progressSeen.first(), 0.0);
        // is_sorted checks that the samples never decrease.
        QVERIFY(std::is_sorted(f.progressSeen.begin(), f.progressSeen.end()));

        ovrin::test::await(f.controller->install());
        QCOMPARE(f.installed.size(), 1);
        QCOMPARE(f.installed.first().path, f.target());
        QCOMPARE(f.controller->phase(), UpdatePhase::installing);  // the installer ends the process
    }

    void withoutLengthProgressStaysAtZero() {
        Fixture f;
        const QByteArray body = payload(400000);
        f.offer(body);
        TestResponse response = TestResponse::text(200, body);
        // Without Content-Length no fraction can be computed. Every sample taken while downloading
        // is 0, and only the finished state reports 1.0.
        response.sendContentLength = false;
        // 400000 bytes at 2000000 bytes per second take about 0.2 s, so several changed signals
        // fire mid-download.
        response.bytesPerSecond = 2'000'000;  // several chunks
        f.serveInstaller(response);
        f.checkAndDownload();
        QCOMPARE(f.controller->phase(), UpdatePhase::installReady);
        for (double p : f.progressSeen) QCOMPARE(p, 0.0);
        QCOMPARE(*f.controller->progress(), 1.0);
    }

    // Columns: status; how the server answers; body size; the amount added to the body size for
    // installer_size; wrong digest; whether Content-Length is sent; the message's expected start.
    // Example: body 1000 with delta 1 announces 1001.
    void failuresLeaveNoFile_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("bodySize");
        QTest::addColumn<int>("manifestSizeDelta");
        QTest::addColumn<bool>("wrongDigest");
        QTest::addColumn<bool>("withLength");
        QTest::addColumn<QString>("message");
        const int respond = int(TestResponse::Kind::respond);
        QTest::newRow("empty body") << 200 << respond << 0 << 1 << false << true
                                    << "UpdateDownloadException: Downloaded installer is empty.";
        QTest::newRow("manifest size one byte more")
            << 200 << respond << 1000 << 1 << false << true
            << "UpdateDownloadException: Installer size mismatch: got 1000, expected 1001.";
        QTest::newRow("manifest size one byte less")
            << 200 << respond << 1000 << -1 << false << true
            << "UpdateDownloadException: Installer size mismatch: got 1000, expected 999.";
        // installer_size is 300000 - 299000 = 1000. With no length sent, the received count
        // depends on when reading stops, so only the prefix is compared.
        QTest::newRow("unannounced body longer than the manifest says")
            << 200 << respond << 300000 << -299000 << false << false
            << "UpdateDownloadException: Installer size mismatch: got ";
        // With the length sent, the message reports the whole 300000 against the expected 1000.
        QTest::newRow("announced body longer than the manifest says")
            << 200 << respond << 300000 << -299000 << false << true
            << "UpdateDownloadException: Installer size mismatch: got 300000, expected 1000.";
        // bodySize -1: a 2 GiB body without a length (a sparse file), as good as endless.
        QTest::newRow("huge body without a length") << 200 << respond << -1 << 1000 << false << false
                                                    << "UpdateDownloadException: Installer size mismatch: got ";
        // The digest is that of "other" while the size matches, so only the SHA-256 check can
        // fail.
        QTest::newRow("digest differs") << 200 << respond << 1000 << 0 << true << true
                                        << "UpdateDownloadException: Installer SHA-256 mismatch; downloaded file was removed.";
        QTest::newRow("HTTP 404") << 404 << respond << 10 << 0 << false << true
                                  << "UpdateDownloadException: Installer download returned HTTP 404.";
        QTest::newRow("redirect") << 302 << respond << 10 << 0 << false << true
                                  << "UpdateDownloadException: Installer download returned HTTP 302.";
        // truncate sends 5000 bytes while the manifest expects 5000 + 1024 = 6024.
        QTest::newRow("body cut short") << 200 << int(TestResponse::Kind::truncate) << 5000 << 1024 << false << true
                                        << "UpdateDownloadException: Downloaded size mismatch: got 5000, expected 6024.";
        // The server stops sending partway, and the 400 ms limit ends the download.
        QTest::newRow("server stalls mid-body") << 200 << int(TestResponse::Kind::stall) << 5000 << 1024 << false << true
                                                << "UpdateDownloadException: Installer download timed out.";
        // No response head ever arrives. The message comes from a different exception type than
        // the mid-body stall.
        QTest::newRow("no answer head") << 200 << int(TestResponse::Kind::hang) << 10 << 0 << false << true
                                        << "UpdateTimeoutException: the installer server did not answer within 0.4 s";
        QTest::newRow("connection dropped") << 200 << int(TestResponse::Kind::drop) << 10 << 0 << false << true
                                            << "UpdateTransportException: RemoteHostClosedError";
    }
    void failuresLeaveNoFile() {
        QFETCH(int, status);
        QFETCH(int, kind);
        QFETCH(int, bodySize);
        QFETCH(int, manifestSizeDelta);
        QFETCH(bool, wrongDigest);
        QFETCH(bool, withLength);
        QFETCH(QString, message);
        Fixture f;
        // bodySize -1 is clamped to 0, so installer_size becomes 0 + 1000 = 1000. The served bytes
        // then come from the 2 GiB file below.
        const QByteArray body = payload(std::max(bodySize, 0));
        f.offer(body, wrongDigest ? std::optional(sha256Hex("other")) : std::nullopt, body.size() + manifestSizeDelta);
        TestResponse response = TestResponse::text(status, body);
        QTemporaryDir hugeDir;
        if (bodySize < 0) {
            QFile huge(hugeDir.filePath(QStringLiteral("huge")));
            QVERIFY(huge.open(QIODevice::WriteOnly));
            // qint64(2) << 30 is 2147483648 bytes. resize extends the file without writing its
            // data.
            QVERIFY(huge.resize(qint64(2) << 30));
            response.bodyFile = huge.fileName();
        }
        QElapsedTimer clock;
        clock.start();
        response.kind = TestResponse::Kind(kind);
        response.sendContentLength = withLength;
        f.serveInstaller(response);
        f.checkAndDownload();
        QCOMPARE(f.controller->phase(), UpdatePhase::failed);
        QVERIFY2(f.controller->errorMessage()->startsWith(message), qPrintable(*f.controller->errorMessage()));
        // A 10000 ms bound shows the 2 GiB case is cut short rather than read through.
        QVERIFY(clock.elapsed() < 10000);  // a long body is stopped at the manifest's size, not read to its end
        // After any failure: no installer is recorded, the folder is empty and the controller is
        // no longer busy.
        QVERIFY(!f.controller->installerFile());
        QCOMPARE(f.files(), QStringList{});
        QVERIFY(!f.controller->busy());
    }

    void unusableManifestEntries_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("digest");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("message");
        // Rows with an empty url use the server's installer route, so only the row's own field is
        // wrong. An empty digest or size 0 fail before any download.
        QTest::newRow("no digest") << QString() << "" << 10 << "0.7.4" << "Update manifest has no installer, checksum or size.";
        QTest::newRow("size 0") << QString() << "ab" << 0 << "0.7.4" << "Update manifest has no installer, checksum or size.";
        // Only the "plain http" message carries an exception prefix. The other messages are
        // reported without one.
        QTest::newRow("URL does not parse") << "https://[bad" << "ab" << 10 << "0.7.4" << "Update manifest has an invalid installer URL.";
        QTest::newRow("plain http") << "http://127.0.0.1:9/x" << "ab" << 10 << "0.7.4"
                                    << "UpdateDownloadException: Installer transport is not allowed by update policy.";
        // A version holding "../" would place the target outside the download folder. It is
        // refused before any file is made.
        QTest::newRow("version escapes the folder") << QString() << "ab" << 10 << "../../evil"
                                                    << "Update manifest has a version that cannot name a file.";
    }
    void unusableManifestEntries() {
        QFETCH(QString, url);
        QFETCH(QString, digest);
        QFETCH(int, size);
        QFETCH(QString, version);
        QFETCH(QString, message);
        Fixture f;
        // Body "x". Digest, size, version and url all come from the row.
        f.offer("x", digest, size, version, url);
        f.checkAndDownload();
        QCOMPARE(f.controller->phase(), UpdatePhase::failed);
        QCOMPARE(*f.controller->errorMessage(), message);
        QCOMPARE(f.files(), QStringList{});
        // Files only, in the temporary root that a "../" version would reach. The "updates" folder
        // itself is a directory and is not listed.
        QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{});
    }

    // A ".part" file left by an earlier run must be gone after a download that fails with 404.
    void stalePartialFileIsRemovedFirst() {
        Fixture f;
        f.offer(payload(100));
        f.serveInstaller(TestResponse::text(404, ""));
        QDir().mkpath(f.downloadDir());
        QFile stale(f.target() + QStringLiteral(".part"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("left over from an interrupted run");
        stale.close();
        f.checkAndDownload();
        QCOMPARE(f.controller->phase(), UpdatePhase::failed);
        QVERIFY(!QFile::exists(f.target() + QStringLiteral(".part")));
    }

    void pressDuringDownloadIsIgnored() {
        Fixture f;
        const QByteArray body = payload(200000);
        f.offer(body);
        TestResponse response = TestResponse::text(200, body);
        // 200000 bytes at 1000000 bytes per second take about 0.2 s, long enough for the calls
        // below to land mid-download.
        response.bytesPerSecond = 1'000'000;
        f.serveInstaller(response);
        ovrin::test::await(f.controller->check());
        UpdateButtonState button;
        button.setController(f.controller);
        QVERIFY(button.shown() && button.enabled());
        QCOMPARE(button.label(), QStringLiteral("Обновить"));
        // Not awaited, so the download keeps running while the steps below happen.
        auto running = f.controller->download();
        QCOMPARE(f.controller->phase(), UpdatePhase::downloading);
        QVERIFY(!button.enabled());
        QVERIFY(button.label().startsWith(QStringLiteral("Загрузка ")));
        // A press, a second download and a check during a running download all return without
        // changing the phase or starting another request.
        button.press();
        ovrin::test::await(f.controller->download());
        ovrin::test::await(f.controller->check());
        QCOMPARE(f.controller->phase(), UpdatePhase::downloading);
        ovrin::test::await(std::move(running));
        QCOMPARE(f.controller->phase(), UpdatePhase::installReady);
        QCOMPARE(button.label(), QStringLiteral("Установить"));
        QCOMPARE(button.icon(), QStringLiteral("install"));
        int downloads = 0;
        // Counts requests to the installer path. Exactly one download happened.
        for (const auto& request : f.server.requests()) downloads += request.path() == installerPath;
        QCOMPARE(downloads, 1);
    }

    void checkPhases() {
        Fixture f;
        // Nothing newer: the phase stays `checking`, which the button shows as nothing.
        f.server.setResponse("GET", manifestPath,
                             TestResponse::json(200, R"({"channel":"tester","version":"0.7.3","build":58,"min_version":"0"})"));
        // The served build is 58, equal to the installed build.
        ovrin::test::await(f.controller->check());
        QCOMPARE(f.controller->phase(), UpdatePhase::checking);
        QVERIFY(!updateButtonLook(f.controller->phase(), {}).shown);
        // A check of the service alone while the controller is idle is mapped: failures copy
        // the message and hide the button.
        f.server.setResponse("GET", manifestPath, TestResponse::json(500, "{}"));
        // The service is checked directly, not through controller->check.
        ovrin::test::await(f.controller->service()->check());
        QCOMPARE(f.controller->serviceState(), UpdateState::unavailable);
        QCOMPARE(f.controller->phase(), UpdatePhase::idle);
        QCOMPARE(*f.controller->errorMessage(), QStringLiteral("Update server returned HTTP 500."));
        QVERIFY(!updateButtonLook(f.controller->phase(), {}).shown);
    }

    // progress -1 stands for no progress (nullopt). The percent rounds half up: 0.005 gives 1%,
    // 0.125 gives 13%. Only installReady uses the "install" icon.
    void buttonLooks_data() {
        QTest::addColumn<int>("phase");
        QTest::addColumn<double>("progress");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("icon");
        QTest::newRow("idle") << int(UpdatePhase::idle) << -1.0 << false << false << "" << "";
        QTest::newRow("checking") << int(UpdatePhase::checking) << -1.0 << false << false << "" << "";
        QTest::newRow("available") << int(UpdatePhase::available) << -1.0 << true << true << "Обновить" << "download";
        QTest::newRow("downloading, none") << int(UpdatePhase::downloading) << -1.0 << true << false << "Загрузка 0%" << "download";
        QTest::newRow("downloading, half") << int(UpdatePhase::downloading) << 0.5 << true << false << "Загрузка 50%" << "download";
        QTest::newRow("downloading, 0.5% rounds up") << int(UpdatePhase::downloading) << 0.005 << true << false << "Загрузка 1%" << "download";
        QTest::newRow("downloading, 12.5% rounds up") << int(UpdatePhase::downloading) << 0.125 << true << false << "Загрузка 13%" << "download";
        QTest::newRow("downloading, all") << int(UpdatePhase::downloading) << 1.0 << true << false << "Загрузка 100%" << "download";
        QTest::newRow("installReady") << int(UpdatePhase::installReady) << 1.0 << true << true << "Установить" << "install";
        QTest::newRow("installing") << int(UpdatePhase::installing) << 1.0 << true << false << "Установка…" << "download";
        QTest::newRow("failed") << int(UpdatePhase::failed) << -1.0 << true << true << "Повторить" << "download";
    }
    void buttonLooks() {
        QFETCH(int, phase);
        QFETCH(double, progress);
        QFETCH(bool, shown);
        QFETCH(bool, enabled);
        QFETCH(QString, label);
        QFETCH(QString, icon);
        // Turns the -1 sentinel back into nullopt before building the look.
        const auto look = updateButtonLook(UpdatePhase(phase), progress < 0 ? std::nullopt : std::optional(progress));
        QCOMPARE(look.shown, shown);
        QCOMPARE(look.enabled, enabled);
        QCOMPARE(look.label, label);
        QCOMPARE(look.icon, icon);
    }

    // failureReported fires once for a message. Retrying with the same 404 keeps the tooltip and
    // emits nothing new, while a different message (HTTP 500) emits again.
    void sameFailureReportedOnce() {
        Fixture f;
        f.offer(payload(100));
        f.serveInstaller(TestResponse::text(404, ""));
        UpdateButtonState button;
        button.setController(f.controller);
        QStringList reported;
        connect(&button, &UpdateButtonState::failureReported, this, [&](const QString& text) { reported << text; });
        f.checkAndDownload();
        QCOMPARE(button.tooltip(), QStringLiteral("UpdateDownloadException: Installer download returned HTTP 404."));
        ovrin::test::await(f.controller->download());
        QCOMPARE(button.tooltip(), QStringLiteral("UpdateDownloadException: Installer download returned HTTP 404."));
        QCOMPARE(reported.size(), 1);
        f.serveInstaller(TestResponse::text(500, ""));
        ovrin::test::await(f.controller->download());
        QCOMPARE(reported.size(), 2);
        QCOMPARE(reported.last(), QStringLiteral("UpdateDownloadException: Installer download returned HTTP 500."));
    }
};

// Runs the slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(UpdateDownloadTest)
#include "test_update_download.moc"
