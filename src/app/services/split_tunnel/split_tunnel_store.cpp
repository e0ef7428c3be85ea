/*
 * Builds the split-tunnel policy from the compiled-in catalog's names and the user's own
 * additions, which are read from a JSON file in a per-user folder. filePath resolves that folder
 * and creates it. load reads the file under a size cap and falls back to an empty user list on any
 * failure, so the catalog's names reach the policy in every case.
 */
#include "services/split_tunnel/split_tunnel_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "support/file_io.h"

namespace ovrin {

SplitTunnelStore::SplitTunnelStore(QString directory) : _directory(std::move(directory)) {}

QString SplitTunnelStore::defaultDirectory() {
#ifdef Q_OS_WIN
    // %APPDATA%\<company>\<product>: Qt takes both names from the executable's version information.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
#else
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#endif
    return QDir(base).filePath(QStringLiteral("OvrinVPN"));
}

QString SplitTunnelStore::filePath() const {
    // An empty directory given to the constructor means the platform default. The folder is
    // created on every call, so load creates it too.
    const QString directory = _directory.isEmpty() ? defaultDirectory() : _directory;
    ensureDirectory(directory);
    return QDir(directory).filePath(QString::fromLatin1(kFileName));
}

QCoro::Task<SplitTunnelPolicy> SplitTunnelStore::load(MandatoryDirectCatalog catalog) const {
    QStringList userEntries;
    try {
        const QString path = filePath();
        QFile file(path);
        // Only a regular file: a pipe or device in its place would block the read.
        if (QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly) && file.size() <= kMaxBytes) {
            if (const auto value = parseJson(file.read(kMaxBytes + 1)))
                userEntries = userDirectEntries(*value);
        }
    } catch (...) {
        // An exception from the folder creation, the read or the parse discards any user entries
        // gathered so far, and the policy then holds the catalog names alone.
        userEntries.clear();
    }
    co_return SplitTunnelPolicy(catalog.packages, userEntries, catalog.version);
}

}  // namespace ovrin
