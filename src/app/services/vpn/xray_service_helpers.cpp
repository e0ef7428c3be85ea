// XrayService's pure pieces: session ids, redaction, PowerShell quoting, the helper's path and
// launch command, and the elevation test.
#include <openssl/rand.h>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <algorithm>
#include <limits>

#include "services/vpn/xray_service.h"

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace ovrin {
namespace {

// Text inside a PowerShell double-quoted string: `, $ and " would be interpreted there.
QString escapeForDoubleQuotes(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('"')) out += QLatin1Char('`');
        out += c;
    }
    return out;
}

}  // namespace

QString XrayService::newSessionId() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // The operating system's generator, should OpenSSL's be unusable.
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes),
                                              sizeof bytes / sizeof(quint32));
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    const QString hex =
        QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
    return hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) +
           QLatin1Char('-') + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
}

QString XrayService::redact(const QString& text) {
    static const QRegularExpression uuid(
        QStringLiteral("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}"));
    QString out = text;
    return out.replace(uuid, QStringLiteral("<uuid>"));
}

QString XrayService::psQuote(const QString& text) {
    QString inner = text;
    inner.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

XrayHelperStyle XrayService::nativeHelperStyle() {
#ifdef Q_OS_WIN
    return XrayHelperStyle::windows;
#else
    return XrayHelperStyle::posix;
#endif
}

QString XrayService::helperPathFor(const QString& executablePath, XrayHelperStyle style) {
    // The directory part, cut by the system's own separators (both on Windows).
    const qsizetype cut = style == XrayHelperStyle::windows
                              ? std::max(executablePath.lastIndexOf(QLatin1Char('\\')),
                                         executablePath.lastIndexOf(QLatin1Char('/')))
                              : executablePath.lastIndexOf(QLatin1Char('/'));
    const QString directory = cut < 0 ? QStringLiteral(".") : executablePath.left(cut);
    if (style == XrayHelperStyle::windows) return directory + QStringLiteral("\\elevate-xray.ps1");
    return directory + QStringLiteral("/elevate-xray");
}

XrayService::HelperLaunch XrayService::helperLaunch(XrayHelperStyle style, bool elevated,
                                                    const QString& helperPath,
                                                    const QString& sessionDirectory) {
    HelperLaunch launch;
    if (style == XrayHelperStyle::posix) {
        // The helper program itself when the client is root; through pkexec (which runs the
        // program it is given in place, so its exit is the helper's) otherwise.
        const QStringList helperArguments = {QStringLiteral("-SessionDir"), sessionDirectory};
        if (elevated) {
            launch.program = helperPath;
            launch.arguments = helperArguments;
        } else {
            launch.program = QStringLiteral("pkexec");
            launch.arguments = QStringList{helperPath} + helperArguments;
        }
        return launch;
    }
    launch.program = QStringLiteral("powershell.exe");
    if (elevated) {
        launch.arguments = {QStringLiteral("-NoProfile"),
                            QStringLiteral("-ExecutionPolicy"),
                            QStringLiteral("Bypass"),
                            QStringLiteral("-File"),
                            helperPath,
                            QStringLiteral("-SessionDir"),
                            sessionDirectory};
        return launch;
    }
    // The quoted paths sit inside the double-quoted -ArgumentList string as well, so the
    // characters PowerShell expands there are escaped too (nothing changes for ordinary paths).
    const QString command = QStringLiteral(
                                "Start-Process -FilePath 'powershell.exe' -ArgumentList \"-NoProfile "
                                "-ExecutionPolicy Bypass -File ") +
                            escapeForDoubleQuotes(psQuote(helperPath)) + QStringLiteral(" -SessionDir ") +
                            escapeForDoubleQuotes(psQuote(sessionDirectory)) +
                            QStringLiteral("\" -Verb RunAs -WindowStyle Hidden");
    launch.arguments = {QStringLiteral("-NoProfile"),   QStringLiteral("-NonInteractive"),
                        QStringLiteral("-WindowStyle"), QStringLiteral("Hidden"),
                        QStringLiteral("-Command"),     command};
    launch.launcherOnly = true;
    return launch;
}

QCoro::Task<bool> XrayService::isProcessElevatedViaWhoami() {
    try {
        const QStringList arguments = {QStringLiteral("/groups")};
        // No time limit of its own: the longest wait the runner allows.
        const ProcessResult result =
            co_await runProcess(QStringLiteral("whoami.exe"), arguments,
                                std::chrono::milliseconds(std::numeric_limits<int>::max()));
        co_return result.succeeded() &&
            QString::fromLocal8Bit(result.standardOutput).contains(QLatin1String("S-1-16-12288"));
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<bool> XrayService::isProcessElevated() {
#ifdef Q_OS_WIN
    co_return co_await isProcessElevatedViaWhoami();
#else
    co_return ::geteuid() == 0;
#endif
}

}  // namespace ovrin
