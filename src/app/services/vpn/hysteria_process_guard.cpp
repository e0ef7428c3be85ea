#include "services/vpn/hysteria_process_guard.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include "platform/process_runner.h"
#include "platform/process_table.h"

namespace ovrin {

QString HysteriaProcessGuard::cleanupScript() {
    return QStringLiteral(
        "Get-CimInstance Win32_Process -Filter \"Name='hysteria.exe'\" |\n"
        "  Where-Object { $_.ExecutablePath -and ($_.ExecutablePath -like '*\\runtime\\hysteria\\hysteria.exe') } |\n"
        "  ForEach-Object { Stop-Process -Id $_.ProcessId -Force }\n");
}

QString HysteriaProcessGuard::engineSuffix() {
#ifdef Q_OS_WIN
    return QStringLiteral("\\runtime\\hysteria\\hysteria.exe");
#else
    return QStringLiteral("/runtime/hysteria/hysteria");
#endif
}

QString HysteriaProcessGuard::pidFilePath(const QString& configDirectory) {
    return QDir(configDirectory).filePath(QStringLiteral("hysteria.pid"));
}

QCoro::Task<> HysteriaProcessGuard::cleanupStale(QString configDirectory, std::chrono::milliseconds timeout) {
    try {
#ifdef Q_OS_WIN
        const QStringList arguments = {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
                                       QStringLiteral("-Command"), cleanupScript()};
        co_await runProcess(QStringLiteral("powershell.exe"), arguments, timeout);
#else
        Q_UNUSED(timeout);
        const QString suffix = engineSuffix();
        for (const ProcessTableEntry& entry : listProcesses()) {
            if (!entry.executablePath.isEmpty() && entry.executablePath.endsWith(suffix))
                terminateProcess(entry.pid, true);
        }
#endif
    } catch (...) {
        // A leftover that cannot be found or stopped is not a reason to fail.
    }
    co_await clear(configDirectory);
}

QCoro::Task<> HysteriaProcessGuard::record(QString configDirectory, qint64 pid) {
    QFile file(pidFilePath(configDirectory));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(QByteArray::number(pid));
        file.flush();
    }
    co_return;
}

QCoro::Task<> HysteriaProcessGuard::clear(QString configDirectory) {
    const QString path = pidFilePath(configDirectory);
    if (QFile::exists(path)) QFile::remove(path);
    co_return;
}

}  // namespace ovrin
