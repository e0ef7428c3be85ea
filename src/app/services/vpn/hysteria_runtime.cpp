/*
 * Finds the engine program under a list of search roots and checks it before use. searchRoots()
 * chooses the roots: only the start and application directories when elevated, otherwise
 * candidateRoots() with each origin and up to seven ancestors. locate() returns the first existing
 * program unchecked. check() takes the same first program, refuses it when untrustedReason()
 * objects, then runs it with "version" and accepts only exit 0 with output. The first program
 * found decides, and later roots are not tried.
 */
#include "services/vpn/hysteria_runtime.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "platform/elevation.h"
#include "platform/process_runner.h"

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ovrin {

HysteriaRuntime::HysteriaRuntime(QString startDirectory, QString applicationDirectory, QString currentDirectory,
                                 std::chrono::milliseconds versionTimeout, std::optional<bool> elevated)
    : _startDirectory(std::move(startDirectory)),
      _applicationDirectory(applicationDirectory.isEmpty() ? QCoreApplication::applicationDirPath()
                                                           : std::move(applicationDirectory)),
      _currentDirectory(currentDirectory.isEmpty() ? QDir::currentPath() : std::move(currentDirectory)),
      _versionTimeout(versionTimeout), _elevated(elevated.value_or(processRunsElevated())) {}

QStringList HysteriaRuntime::searchRoots() const {
    // When elevated, ancestors and the working directory are left out; cleaned duplicates are
    // dropped, so equal start and application directories give one root.
    if (!_elevated) return candidateRoots(_startDirectory, _applicationDirectory, _currentDirectory);
    QStringList roots;
    for (const QString& path : {_startDirectory, _applicationDirectory}) {
        const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
        if (!roots.contains(absolute)) roots << absolute;
    }
    return roots;
}

QString HysteriaRuntime::locate() const {
    for (const QString& root : searchRoots()) {
        // The relative path is turned to '/' for QDir and back to native separators, so the
        // returned path suits the platform.
        const QString candidate = QDir::toNativeSeparators(QDir(root).filePath(QDir::fromNativeSeparators(relativeEnginePath())));
        if (QFileInfo(candidate).isFile()) return candidate;
    }
    return {};
}

QString HysteriaRuntime::untrustedReason(const QString& program, const QString& root) {
#ifdef Q_OS_WIN
    // The elevated search stays inside the program's folder, which only administrators can change
    // when the client is installed under Program Files; ACLs are not inspected here.
    Q_UNUSED(program);
    Q_UNUSED(root);
    return {};
#else
    const QString file = QFileInfo(program).canonicalFilePath();
    const QString top = QFileInfo(root).canonicalFilePath();
    // canonicalFilePath() is empty for a missing target or an unresolvable link, and either is
    // refused.
    if (file.isEmpty() || top.isEmpty()) return QStringLiteral("it cannot be resolved");
    // Links are resolved first, so one pointing outside the root is refused; the added '/' keeps
    // /opt/app from matching /opt/app2.
    if (!file.startsWith(top + QLatin1Char('/')))
        return QStringLiteral("it resolves to %1, outside %2").arg(file, top);
    const uid_t self = ::geteuid();
    // The check walks from the file through each parent up to top, using lstat on each: the owner
    // must be root or the effective user, with no group or other write bit.
    for (QString at = file;; at = QFileInfo(at).absolutePath()) {
        struct stat info {};
        if (::lstat(QFile::encodeName(at).constData(), &info) != 0) return QStringLiteral("%1 cannot be read").arg(at);
        if (info.st_uid != 0 && info.st_uid != self)
            return QStringLiteral("%1 is owned by user %2, not by root or this user").arg(at).arg(info.st_uid);
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return QStringLiteral("%1 is writable by other users").arg(at);
        // Since file starts with top plus '/', repeated absolutePath() reaches top and ends the
        // loop.
        if (at == top) break;
    }
    return {};
#endif
}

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
        // Each origin adds itself plus at most seven ancestors. Example: /a/b adds /a/b, /a and /,
        // then stops because the parent of / is / again.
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
    const QStringList roots = searchRoots();
    for (const QString& root : roots) {
        const QString candidate = QDir::toNativeSeparators(QDir(root).filePath(QDir::fromNativeSeparators(relativeEnginePath())));
        if (!QFileInfo(candidate).isFile()) continue;
        if (const QString why = untrustedReason(candidate, root); !why.isEmpty()) {
            throw HysteriaRuntimeException(QStringLiteral("Refusing to run ") + candidate +
                                           QStringLiteral(": ") + why + QStringLiteral("."));
        }
        ProcessResult result;
        try {
            const QStringList arguments = {QStringLiteral("version")};
            // Any std::exception from running the program is rethrown with its text.
            result = co_await runProcess(candidate, arguments, timeout);
        } catch (const std::exception& error) {
            throw HysteriaRuntimeException(QStringLiteral("Could not run hysteria.exe version check: ") +
                                           errorText(error));
        }
        // Output on either stream counts; nothing left after trimming means no version
        // information.
        const QString output = (QString::fromUtf8(result.standardOutput) + QLatin1Char('\n') +
                                QString::fromUtf8(result.standardError)).trimmed();
        // A crash maps to a negative code: exit code 11 gives -11 and 0 gives -1, so a crash never
        // passes as 0.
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
    // This is reached only when no root holds the program.
    throw HysteriaRuntimeException(
        QStringLiteral("Hysteria runtime not found. Expected ") + relativeEnginePath() +
        QStringLiteral(" next to the application, in the project root, or in one of their parent directories "
                       "(searched from ") +
        startDirectory + QStringLiteral(")."));
}

}  // namespace ovrin
