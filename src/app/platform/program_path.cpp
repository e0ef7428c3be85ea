/*
 * Gives one comparable form of a program path; on Windows "C:\Tools\App.EXE" becomes
 * "c:/tools/app.exe".
 */
#include "platform/program_path.h"

#include <QDir>
#include <QFileInfo>

namespace ovrin {

QString comparableProgramPath(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // canonicalFilePath is empty for a file that does not exist, so such a path is only cleaned,
    // not resolved.
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(canonical.isEmpty() ? path : canonical));
#ifdef Q_OS_WIN
    return clean.toCaseFolded();
#else
    return clean;
#endif
}

}  // namespace ovrin
