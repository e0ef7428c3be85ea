/*
 * Builds the update manifest and serves the installer it names. The constructor settles the
 * installer file, either the one given or a generated demo payload under the state directory's
 * "updates" folder, then hashes it with SHA-256 and records its size, both of which the manifest
 * reports. It needs the listener's base URL, because the manifest's installer_url is resolved
 * against it, so it can only be built once the server is listening. handle answers the two
 * manifest paths and the single installer path, and returns nullopt for everything else so the
 * caller can pass the request on. The installer response names the file on disk, and the query of
 * each request decides its length header, throttling and truncation.
 */
#include "update_feed.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrlQuery>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace ovrin::devserver {
namespace {

// A deterministic demo payload (the same bytes at every start).
void writeDemoPayload(const QString& path, qint64 size) {
    // QSaveFile writes to a temporary file and renames it only on commit, so an interrupted run
    // never leaves a half-written payload under the final name.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write " + path.toStdString());
    // One 64 KiB block is refilled on each pass and only the remainder is written on the last one:
    // 100000 bytes go out as 65536 then 34464, while the default 4 MiB is exactly 64 full blocks.
    QByteArray block(64 * 1024, Qt::Uninitialized);
    quint32 x = 0x0f1e2d3c;
    for (qint64 written = 0; written < size;) {
        for (auto& c : block) {
            // A linear congruential step whose top byte becomes the output; the fixed seed gives
            // identical bytes, and so the same SHA-256, at every start.
            x = x * 1664525u + 1013904223u;
            c = char(x >> 24);
        }
        const qint64 n = std::min<qint64>(block.size(), size - written);
        file.write(block.constData(), n);
        written += n;
    }
    if (!file.commit()) throw std::runtime_error("cannot write " + path.toStdString());
}

}  // namespace

UpdateFeed::UpdateFeed(UpdateFeedOptions options, const QString& stateDirectory, QUrl baseUrl)
    : _options(std::move(options)), _baseUrl(std::move(baseUrl)) {
    if (_options.installerFile.isEmpty()) {
        const QString dir = QDir(stateDirectory).filePath(QStringLiteral("updates"));
        QDir().mkpath(dir);
        _installerPath = QDir(dir).filePath(QStringLiteral("demo-installer.bin"));
        // Regeneration depends on size alone, and a missing file reports size 0. A file of the
        // right length is reused as it stands.
        if (QFileInfo(_installerPath).size() != _options.demoSize)
            writeDemoPayload(_installerPath, _options.demoSize);
    } else {
        // Made absolute so that later reads do not depend on the working directory.
        _installerPath = QFileInfo(_options.installerFile).absoluteFilePath();
    }
    QFile file(_installerPath);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + _installerPath.toStdString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads the whole file through the device, so even a large installer is hashed without being
    // loaded into memory.
    hash.addData(&file);
    _sha256 = QString::fromLatin1(hash.result().toHex());
    _size = file.size();
    // The served name comes from the version and not from the installer file: version 0.7.4 gives
    // "OvrinVPN-Setup-0.7.4.bin".
    _fileName = QStringLiteral("OvrinVPN-Setup-") + _options.version + QStringLiteral(".bin");
}

QByteArray UpdateFeed::manifestJson() const {
    QUrl installer = _baseUrl.resolved(QUrl(QStringLiteral("/updates/") + _fileName));
    if (!_options.installerQuery.isEmpty()) installer.setQuery(_options.installerQuery);
    // ordered_json keeps the keys in the order written here when dumped.
    nlohmann::ordered_json m = {{"channel", _options.channel.toStdString()},
                                {"version", _options.version.toStdString()},
                                {"build", _options.build},
                                {"min_version", _options.minVersion.toStdString()},
                                {"installer_url", installer.toString().toStdString()},
                                {"sha256", _sha256.toStdString()},
                                {"installer_size", _size},
                                {"mandatory", false},
                                {"release_notes", "Demo update served by the devserver."}};
    return QByteArray::fromStdString(m.dump());
}

std::optional<doubles::TestResponse> UpdateFeed::handle(const doubles::RecordedRequest& request) const {
    const QString path = QString::fromUtf8(request.path());
    const QString windows = QStringLiteral("/windows/") + _options.channel + QStringLiteral("/windows.json");
    const QString linux = QStringLiteral("/linux/") + _options.channel + QStringLiteral("/linux.json");
    // Both platform paths return the same manifest; only the channel in the path is checked.
    if (path == windows || path == linux) {
        if (request.method != "GET") return doubles::TestResponse::json(405, "{}");
        return doubles::TestResponse::json(200, manifestJson());
    }
    if (path != QStringLiteral("/updates/") + _fileName) return std::nullopt;
    if (request.method != "GET") return doubles::TestResponse::json(405, "{}");
    // The options are read from the target the client actually requested, not from the feed's own
    // option, so a client can vary them. An absent or non-numeric rate becomes 0.
    const QUrlQuery query(QUrl(QString::fromUtf8(request.target)).query());
    doubles::TestResponse response;
    response.contentType = "application/octet-stream";
    response.bodyFile = _installerPath;
    // The Content-Length header is left out only when nolength is exactly "1"; any other value
    // keeps it.
    response.sendContentLength = query.queryItemValue(QStringLiteral("nolength")) != QLatin1String("1");
    response.bytesPerSecond = query.queryItemValue(QStringLiteral("rate")).toLongLong();
    if (query.queryItemValue(QStringLiteral("truncate")) == QLatin1String("1"))
        response.kind = doubles::TestResponse::Kind::truncate;
    return response;
}

}  // namespace ovrin::devserver
