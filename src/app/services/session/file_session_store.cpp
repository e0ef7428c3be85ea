#include "services/session/file_session_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "support/date_time.h"
#include "support/file_io.h"
#include "support/json_fields.h"

namespace ovrin {

FileSessionStore::FileSessionStore(QString directory) : _directory(std::move(directory)) {}

QString FileSessionStore::filePath() const { return QDir(_directory).filePath(fileName); }

std::optional<ClientSession> FileSessionStore::readNow() const {
    try {
        QFile file(filePath());
        if (!file.exists() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
        const QByteArray bytes = file.readAll();
        if (bytes.trimmed().isEmpty()) return std::nullopt;
        const auto value = parseJson(bytes);
        if (!value) return std::nullopt;
        return ClientSession::fromJson(*value);
    } catch (...) {
        // Wrong types, an unprotectable secret, anything: the file is unusable.
        return std::nullopt;
    }
}

void FileSessionStore::writeNow(const ClientSession& session) const {
    const QString path = filePath();
    ensureDirectory(_directory);
    const QString temporary = path + QStringLiteral(".tmp.") +
                              QString::number(QCoreApplication::applicationPid()) + QLatin1Char('_') +
                              QString::number(toEpochMicros(nowInstant()));
    QByteArray text;
    try {
        text = dumpCompact(session.toJson());
        writeFileSynced(temporary, text);
        replaceFile(temporary, path);
    } catch (const FileSystemException&) {
        // The rename route failed: write the file in place instead.
        try {
            writeFileSynced(path, text);
        } catch (...) {
            QFile::remove(temporary);
            throw;
        }
    } catch (...) {
        QFile::remove(temporary);
        throw;
    }
    QFile::remove(temporary);
}

QCoro::Task<std::optional<ClientSession>> FileSessionStore::read() { co_return readNow(); }

QCoro::Task<> FileSessionStore::write(ClientSession session) {
    writeNow(session);
    co_return;
}

QCoro::Task<> FileSessionStore::clear() {
    removeFileIfExists(filePath());
    removeFileIfExists(filePath() + QStringLiteral(".tmp"));
    co_return;
}

}  // namespace ovrin
