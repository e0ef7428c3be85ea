#pragma once
// Finds the Hysteria engine program near the client and checks that it answers "version".
#include <QString>
#include <QStringList>
#include <chrono>
#include <qcoro/qcorotask.h>

#include "support/errors.h"

namespace ovrin {

OVRIN_EXCEPTION(HysteriaRuntimeException, AppException)

struct HysteriaRuntimeCheck {
    QString executablePath;
};

class HysteriaRuntime {
public:
    // `applicationDirectory` and `currentDirectory` default to the running program's directory
    // and the working directory.
    explicit HysteriaRuntime(QString startDirectory, QString applicationDirectory = {},
                             QString currentDirectory = {},
                             std::chrono::milliseconds versionTimeout = std::chrono::seconds(10));

    // The engine path below a root ("runtime/hysteria/hysteria[.exe]").
    static QString relativeEnginePath();

    // startDirectory, then each of the other two with up to 7 ancestors (stopping at the
    // file-system root), absolute and without duplicates; the first occurrence wins.
    static QStringList candidateRoots(const QString& startDirectory, const QString& applicationDirectory,
                                      const QString& currentDirectory);

    // The first root that holds the program decides: its version check passes or fails here.
    QCoro::Task<HysteriaRuntimeCheck> check() const;

    const QString& startDirectory() const { return _startDirectory; }

private:
    QString _startDirectory;
    QString _applicationDirectory;
    QString _currentDirectory;
    std::chrono::milliseconds _versionTimeout;
};

}  // namespace ovrin
