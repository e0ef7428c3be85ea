#pragma once
// A private copy of the build tree's protected Xray layout (engine double, elevated helper,
// stand-in wintun.dll) and the options that check exactly that copy: its own digest table, its
// folder, and this user as the owner (the tests run as root or not).
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "services/vpn/xray_runtime.h"
#include "support/file_digest.h"
#include "test_support.h"

namespace ovrin::test {

// `layout`: the folder copied (a build tree's out/privileged/xray).
inline XrayRuntime::Options copyXrayRuntimeFrom(const QString& layout, const QString& directory) {
    QDir().mkpath(directory);
    XrayIntegrityTable table = builtInXrayIntegrityTable();  // the file names, in table order
    for (XrayRuntimeFile& row : table) {
        const QString target = directory + QLatin1Char('/') + row.name;
        QFile::remove(target);
        QFile::copy(layout + QLatin1Char('/') + row.name, target);
        ::chmod(QFile::encodeName(target).constData(), 0755);
        row.expectedDigest = sha256FileHex(target);
    }
    XrayRuntime::Options options;
    options.directory = QFileInfo(directory).canonicalFilePath();
    options.table = table;
    options.protection = XrayRuntimeProtection{true, static_cast<unsigned>(::getuid())};
    return options;
}

inline XrayRuntime::Options copyXrayRuntime(const QString& directory) {
    return copyXrayRuntimeFrom(outDir() + QStringLiteral("/privileged/xray"), directory);
}

}  // namespace ovrin::test
