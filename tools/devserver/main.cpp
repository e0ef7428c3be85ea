// devserver: a local HTTPS Control API with a demo provider.
//
//   devserver [--port 8443] [--provider demo_provider.json] [--state-dir <dir>] [--reset]
//             [--update-installer <file>] [--update-query <query>] [--update-build 59]
//             [--update-version 0.7.4]
//
// Besides the Control API it is the update server (update_feed.h): the manifest at the client's
// fixed paths and the installer it names.
// Listens on 127.0.0.1 only. The CA is created once and kept in the state directory
// ("ca.pem", "ca-key.pem"); development builds of the client trust that "ca.pem". The server
// certificate is issued anew at every start for localhost, 127.0.0.1 and ::1.
// Each request is logged as method, path and status; headers and bodies never are.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "demo_provider.h"
#include "update_feed.h"
#include "https_test_server.h"
#include "test_certificates.h"

using namespace ovrin;

namespace {

// Throws when opening, a short write or the commit fails; the permissions are applied only after a
// successful commit.
void writeFile(const QString& path, const QByteArray& data, QFile::Permissions permissions) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        throw std::runtime_error("cannot write " + path.toStdString());
    QFile::setPermissions(path, permissions);
}

// The CA of the state directory; created when missing.
doubles::CertificateAuthority loadOrCreateCa(const QDir& stateDir) {
    // Both files must open for reuse; if either is missing or unreadable, a new CA is created and
    // both files are overwritten. Clients that trusted the old ca.pem then need the new one.
    const QString certPath = stateDir.filePath(QStringLiteral("ca.pem"));
    const QString keyPath = stateDir.filePath(QStringLiteral("ca-key.pem"));
    QFile cert(certPath), key(keyPath);
    if (cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly))
        return doubles::CertificateAuthority(cert.readAll(), key.readAll());
    doubles::CertificateAuthority ca(QStringLiteral("OvrinVPN devserver CA"));
    // The key is written first and kept owner-only. If the certificate write then fails, the next
    // start finds no ca.pem and creates a fresh pair.
    writeFile(keyPath, ca.privateKeyPem(), QFile::ReadOwner | QFile::WriteOwner);
    writeFile(certPath, ca.certificatePem(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return ca;
}

// Flushed on every line so the log appears at once even when stdout is a pipe.
void say(const QString& line) {
    std::fprintf(stdout, "[devserver] %s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local HTTPS Control API with a demo provider"));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (default 8443)."),
                                        QStringLiteral("port"), QStringLiteral("8443"));
    const QCommandLineOption providerOption(QStringLiteral("provider"), QStringLiteral("Demo provider JSON file."),
                                            QStringLiteral("file"), QStringLiteral(OVRIN_DEVSERVER_PROVIDER));
    const QCommandLineOption stateOption(QStringLiteral("state-dir"),
                                         QStringLiteral("Directory for ca.pem, ca-key.pem and state.json."),
                                         QStringLiteral("dir"), QStringLiteral(OVRIN_DEVSERVER_STATE_DIR));
    const QCommandLineOption resetOption(QStringLiteral("reset"), QStringLiteral("Forget used codes and devices."));
    const QCommandLineOption updateInstallerOption(
        QStringLiteral("update-installer"), QStringLiteral("Installer file to offer (default: a 4 MiB demo payload)."),
        QStringLiteral("file"));
    const QCommandLineOption updateQueryOption(
        QStringLiteral("update-query"),
        QStringLiteral("Query of the installer URL: rate=<bytes/s>, nolength=1, truncate=1 (default rate=1500000)."),
        QStringLiteral("query"), QStringLiteral("rate=1500000"));
    const QCommandLineOption updateBuildOption(QStringLiteral("update-build"),
                                               QStringLiteral("Build number the manifest offers (default 59)."),
                                               QStringLiteral("build"), QStringLiteral("59"));
    const QCommandLineOption updateVersionOption(QStringLiteral("update-version"),
                                                 QStringLiteral("Version the manifest offers (default 0.7.4)."),
                                                 QStringLiteral("version"), QStringLiteral("0.7.4"));
    parser.addOptions({portOption, providerOption, stateOption, resetOption, updateInstallerOption, updateQueryOption,
                       updateBuildOption, updateVersionOption});
    parser.process(app);

    // Anything non-numeric fails toUInt. "70000" parses but is rejected by the range check, and
    // exits with 2 to tell a usage error apart from the runtime failures below, which exit with 1.
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        say(QStringLiteral("invalid --port"));
        return 2;
    }
    try {
        const QDir stateDir(parser.value(stateOption));
        // mkpath also succeeds when the directory already exists.
        if (!QDir().mkpath(stateDir.path())) throw std::runtime_error("cannot create " + stateDir.path().toStdString());
        const doubles::CertificateAuthority ca = loadOrCreateCa(stateDir);
        devserver::DemoProvider provider(parser.value(providerOption), stateDir.path());
        // Applied after the constructor has loaded state.json, so it clears what was just loaded.
        if (parser.isSet(resetOption)) provider.reset();

        // Issued at each start and signed by the persistent CA; it names localhost and both
        // loopback addresses.
        doubles::HttpsTestServer server(ca.issueServerCertificate(
            {QStringLiteral("localhost")}, {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}));
        // Stays null until after listen, because the feed needs server.baseUrl() with its bound
        // port; the handler captures it by reference and checks for null.
        std::unique_ptr<devserver::UpdateFeed> updates;
        server.setHandler([&provider, &updates](const doubles::RecordedRequest& request) {
            doubles::TestResponse response;
            try {
                // The update feed gets the first look; nullopt for any other path hands the
                // request to the provider.
                auto update = updates ? updates->handle(request) : std::nullopt;
                response = update ? std::move(*update) : provider.handle(request);
            } catch (const std::exception& e) {  // a provider file of an unexpected shape
                say(QStringLiteral("provider error: ") + QString::fromUtf8(e.what()));
                response = doubles::TestResponse::json(500, R"({"detail":"devserver provider error"})");
            }
            // Logs e.g. "GET /windows/tester/windows.json -> 200".
            say(QString::fromUtf8(request.method + ' ' + request.path()) +
                QStringLiteral(" -> ") + QString::number(response.status));
            return response;
        });
        // Only the IPv4 loopback address is bound.
        if (!server.listen(QHostAddress::LocalHost, static_cast<quint16>(port))) {
            say(QStringLiteral("cannot listen on 127.0.0.1:%1").arg(port));
            return 1;
        }
        devserver::UpdateFeedOptions feedOptions;
        feedOptions.installerFile = parser.value(updateInstallerOption);
        feedOptions.installerQuery = parser.value(updateQueryOption);
        // A non-numeric build becomes 0 through toInt.
        feedOptions.build = parser.value(updateBuildOption).toInt();
        feedOptions.version = parser.value(updateVersionOption);
        // May throw when the installer cannot be read or the demo payload written; the outer catch
        // logs that and exits with 1.
        updates = std::make_unique<devserver::UpdateFeed>(feedOptions, stateDir.path(), server.baseUrl());
        say(QStringLiteral("update manifest offers build %1 (%2 bytes, sha256 %3)")
                .arg(feedOptions.build)
                .arg(updates->size())
                .arg(updates->sha256()));
        say(QStringLiteral("listening on %1 (CA: %2)")
                .arg(server.baseUrl().toString(), QDir::toNativeSeparators(stateDir.absoluteFilePath(QStringLiteral("ca.pem")))));
        // provider, server and ca are locals of this block, so they live until the event loop
        // returns.
        return app.exec();
    } catch (const std::exception& e) {
        say(QString::fromUtf8(e.what()));
        return 1;
    }
}
