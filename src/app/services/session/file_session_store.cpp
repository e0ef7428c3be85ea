#include "services/session/file_session_store.h"

#include <QDir>
#include <QFile>
#include <algorithm>

#include "services/vpn/xray_helper_protocol.h"
#include "support/console.h"
#include "support/file_io.h"
#include "support/json_fields.h"

namespace ovrin {
namespace {

std::optional<ClientSession> readSessionFile(const QString& path) {
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
    return sessionFromFileText(file.readAll());
}

// The microseconds in "session.json.tmp.<pid>_<µs>" (0 when the name has none).
qint64 temporaryStamp(const QString& name) {
    return name.section(QLatin1Char('_'), -1).toLongLong();
}

}  // namespace

std::optional<ClientSession> sessionFromFileText(const QByteArray& bytes) {
    try {
        if (bytes.trimmed().isEmpty()) return std::nullopt;
        const auto value = parseJson(bytes);
        if (!value) return std::nullopt;
        return ClientSession::fromJson(*value);
    } catch (...) {
        // Wrong types, an unprotectable secret, anything: the file is unusable.
        return std::nullopt;
    }
}

FileSessionStore::FileSessionStore(QString directory, ReplaceStep replace)
    : _directory(std::move(directory)),
      _replace(replace ? std::move(replace) : ReplaceStep(replaceFileAtomically)) {}

QString FileSessionStore::filePath() const {
    return QDir(_directory).filePath(fileName);
}

std::optional<ClientSession> FileSessionStore::readNow() const {
    const QString path = filePath();
    if (auto session = readSessionFile(path)) return session;
    if (!QFile::exists(path)) return std::nullopt;
    // An in-place rewrite (the last resort of writeNow) was cut short: its complete temporary
    // is still beside the file. The newest readable one holds the content being written.
    QStringList temporaries =
        QDir(_directory).entryList({fileName + QStringLiteral(".tmp.*")}, QDir::Files | QDir::Hidden);
    std::sort(temporaries.begin(), temporaries.end(),
              [](const QString& a, const QString& b) { return temporaryStamp(a) > temporaryStamp(b); });
    for (const QString& name : temporaries) {
        if (auto session = readSessionFile(QDir(_directory).filePath(name))) return session;
    }
    return std::nullopt;
}

void FileSessionStore::writeNow(const ClientSession& session) const {
    const QString path = filePath();
    ensurePrivateDirectory(_directory);
    // Only when every atomic way of putting the complete temporary in place failed is the file
    // rewritten in place (the temporary stays until that is done, for readNow()).
    const ReplaceStep replace = [this](const QString& from, const QString& to) {
        try {
            _replace(from, to);
        } catch (const FileSystemException& e) {
            consoleLine(QStringLiteral("[SESSION] replace failed, rewriting in place: ") + e.message());
            throw;
        }
    };
    writeOwnerOnlyFile(path, dumpCompact(session.toJson()), {WhenReplaceFails::rewriteInPlace, replace});
}

void FileSessionStore::recoverNow() const {
    if (!QFile::exists(filePath()) || readSessionFile(filePath())) return;
    if (const auto session = readNow()) writeNow(*session);
}

QCoro::Task<std::optional<ClientSession>> FileSessionStore::read() {
    co_return readNow();
}

QCoro::Task<> FileSessionStore::write(ClientSession session) {
    writeNow(session);
    co_return;
}

QCoro::Task<> FileSessionStore::clear() {
    clearNow();
    co_return;
}

void FileSessionStore::clearNow() const {
    removeFileIfExists(filePath());
    // Then everything else that carries the secret: temporaries crashes left, and the engine
    // configurations (the secret is part of their server address), with their own temporaries.
    const QStringList patterns{fileName + QStringLiteral(".tmp"), fileName + QStringLiteral(".tmp.*"),
                               QStringLiteral("hysteria-*.yaml"), QStringLiteral("hysteria-*.yaml.tmp.*"),
                               QStringLiteral("xray-*.json"),     QStringLiteral("xray-*.json.tmp.*")};
    std::optional<FileSystemException> firstFailure;
    for (const QString& name :
         QDir(_directory).entryList(patterns, QDir::Files | QDir::Hidden | QDir::System)) {
        try {
            removeFileIfExists(QDir(_directory).filePath(name));
        } catch (const FileSystemException& e) {
            if (!firstFailure) firstFailure = e;
        }
    }
    // The Xray sessions' copies of the configuration: a session that outlived its client (a crash)
    // keeps its folder with the copy in it.
    const QStringList sessions =
        QDir(_directory)
            .entryList({QStringLiteral(".xray-session-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : sessions) {
        try {
            removeFileIfExists(
                QDir(_directory)
                    .filePath(name + QLatin1Char('/') + QLatin1String(xray_session_files::config)));
        } catch (const FileSystemException& e) {
            if (!firstFailure) firstFailure = e;
        }
    }
    if (firstFailure) throw *firstFailure;
}

}  // namespace ovrin
