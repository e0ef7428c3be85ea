#include "services/vpn/hysteria_runtime.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "platform/process_runner.h"

namespace ovrin {

HysteriaRuntime::HysteriaRuntime(QString startDirectory, QString applicationDirectory, QString currentDirectory,
                                 std::chrono::milliseconds versionTimeout)
    : _startDirectory(std::move(startDirectory)),
      _applicationDirectory(applicationDirectory.isEmpty() ? QCoreApplication::applicationDirPath()
                                                           : std::move(applicationDirectory)),
      _currentDirectory(currentDirectory.isEmpty() ? QDir::currentPath() : std::move(currentDirectory)),
      _versionTimeout(versionTimeout) {}

QString HysteriaRuntime::relativeEnginePath() {
#ifdef Q_OS_WIN
    return QStringLiteral("runtime\\hysteria\\hysteria.exe");
#else
    return QStringLiteral("runtime/hysteria/hysteria");
#endif
}

QStringList HysteriaRuntime::candidateRoots(const QString& startDirectory, const QString& applicationDirectory,
                                            const QString& currentDirectory) {
    QStringList roots;
    const auto add = [&roots](const QString& path) {
        const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
        if (!roots.contains(absolute)) roots << absolute;
    };
    add(startDirectory);
    for (const QString& origin : {applicationDirectory, currentDirectory}) {
        QString dir = QDir::cleanPath(QDir(origin).absolutePath());
        for (int i = 0; i < 8; ++i) {
            add(dir);
            // The parent by name: a directory need not exist to be a candidate.
            const QString up = QDir::cleanPath(QFileInfo(dir).absolutePath());
            if (up == dir) break;
            dir = up;
        }
    }
    return roots;
}

QCoro::Task<HysteriaRuntimeCheck> HysteriaRuntime::check() const {
    const QString startDirectory = _startDirectory;
    const auto timeout = _versionTimeout;
    const QStringList roots = candidateRoots(_startDirectory, _applicationDirectory, _currentDirectory);
    for (const QString& root : roots) {
        const QString candidate = QDir::toNativeSeparators(QDir(root).filePath(QDir::fromNativeSeparators(relativeEnginePath())));
        if (!QFileInfo(candidate).isFile()) continue;
        ProcessResult result;
        try {
            const QStringList arguments = {QStringLiteral("version")};
            result = co_await runProcess(candidate, arguments, timeout);
        } catch (const std::exception& error) {
            throw HysteriaRuntimeException(QStringLiteral("Could not run hysteria.exe version check: ") +
                                           errorText(error));
        }
        const QString output = (QString::fromUtf8(result.standardOutput) + QLatin1Char('\n') +
                                QString::fromUtf8(result.standardError)).trimmed();
        const int code = result.crashed ? -(result.exitCode == 0 ? 1 : result.exitCode) : result.exitCode;
        if (code == 0 && !output.isEmpty()) co_return HysteriaRuntimeCheck{candidate};
        if (code == 0)
            throw HysteriaRuntimeException(
                QStringLiteral("hysteria.exe exited successfully but returned no version information."));
        QString message = QStringLiteral("hysteria.exe version check failed (exit ") + QString::number(code) +
                          QStringLiteral(").");
        if (!output.isEmpty()) message += QLatin1Char('\n') + output;
        throw HysteriaRuntimeException(message);
    }
    throw HysteriaRuntimeException(
        QStringLiteral("Hysteria runtime not found. Expected ") + relativeEnginePath() +
        QStringLiteral(" next to the application, in the project root, or in one of their parent directories "
                       "(searched from ") +
        startDirectory + QStringLiteral(")."));
}

}  // namespace ovrin
