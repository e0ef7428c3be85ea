/*
 * Shared helpers for the Xray process code: path comparison by platform style, PowerShell runs and
 * the classification of their JSON answers, JSON field readers, and a timer-based pause.
 * runPowerShellScript produces the answer that readPowerShellObject then turns into an error
 * message, no object, or a JSON object.
 */
#include "services/vpn/xray_process_support.h"

#include <QTimer>
#include <cmath>
#include <limits>

#include "platform/process_runner.h"
#include "support/signal_wait.h"

namespace ovrin {

EnginePathStyle nativeEnginePathStyle() {
#ifdef Q_OS_WIN
    return EnginePathStyle::windows;
#else
    return EnginePathStyle::posix;
#endif
}

QString normalizeWindowsPath(const QString& path) {
    // Trims, lowercases and turns slashes into backslashes: " C:/Xray/xray.EXE " becomes
    // c:\xray\xray.exe.
    return path.trimmed().toLower().replace(QLatin1Char('/'), QLatin1Char('\\'));
}

bool sameEnginePath(const QString& a, const QString& b, EnginePathStyle style) {
    if (style == EnginePathStyle::windows) return normalizeWindowsPath(a) == normalizeWindowsPath(b);
    // POSIX paths compare exactly, with case and surrounding spaces significant.
    return a == b;
}

QString shortenDiagnostic(const QString& text) {
    constexpr qsizetype kLimit = 200;
    if (text.size() <= kLimit) return text;
    // The result has at most 201 characters: the first 200 plus an ellipsis.
    return text.left(kLimit) + QStringLiteral("…");
}

QCoro::Task<PowerShellAnswer> runPowerShellScript(QString script, std::chrono::milliseconds timeout) {
    const QStringList arguments = {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
                                   QStringLiteral("-Command"), script};
    const ProcessResult result = co_await runProcess(QStringLiteral("powershell.exe"), arguments, timeout);
    PowerShellAnswer answer;
    // A run ended by a signal has no exit code of its own; it counts as a failure.
    answer.exitCode = result.crashed ? -1 : result.exitCode;
    // Both streams are decoded with the local 8-bit encoding.
    answer.standardOutput = QString::fromLocal8Bit(result.standardOutput);
    answer.standardError = QString::fromLocal8Bit(result.standardError);
    co_return answer;
}

std::optional<QString> readPowerShellObject(int exitCode, const QString& standardOutput,
                                            const QString& standardError, const PowerShellObjectTexts& texts,
                                            std::optional<OrderedJson>& object) {
    // Cleared first so the caller sees no object on any error or on a "null" answer.
    object.reset();
    const QString error = standardError.trimmed();
    // Order matters: a failed exit code is reported before standard error, and any standard error
    // fails the query even when the exit code is 0.
    if (exitCode != 0) {
        QString message = texts.query + QStringLiteral(" query failed (exit %1)").arg(exitCode);
        if (!error.isEmpty()) message += QStringLiteral(": ") + shortenDiagnostic(error);
        return message;
    }
    if (!error.isEmpty())
        return texts.query + QStringLiteral(" query reported an error: ") + shortenDiagnostic(error);
    const QString output = standardOutput.trimmed();
    if (output.isEmpty())
        return texts.query + QStringLiteral(" query returned an empty answer; ") + texts.unknown;
    // The literal null (after trimming) means the query found nothing, and it is returned as
    // neither an error nor an object.
    if (output == QLatin1String("null")) return std::nullopt;
    auto value = parseJson(output.toUtf8());
    if (!value) return texts.query + QStringLiteral(" answer is not valid JSON.");
    if (!value->is_object()) return texts.query + QStringLiteral(" answer is malformed.");
    object = std::move(value);
    return std::nullopt;
}

QString jsonText(const OrderedJson& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? fromStd(it->get<std::string>()) : QString();
}

QCoro::Task<> pauseFor(std::chrono::milliseconds duration) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    // A negative duration is clamped to zero; the timer lives in the coroutine frame, so it
    // survives until its timeout resumes the coroutine.
    timer.start(std::max(duration, std::chrono::milliseconds(0)));
    co_await nextSignal(&timer, &QTimer::timeout);
}

std::optional<qint64> jsonWholeNumber(const OrderedJson& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
            return static_cast<qint64>(u);
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        // Fractions are truncated toward zero: 3.9 gives 3 and -2.5 gives -2, while 1e19, infinity
        // or NaN give nothing, as do non-numbers.
        const double d = std::trunc(value.get<double>());
        // 2^63 is the first double beyond the range of qint64.
        if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
            return std::nullopt;
        return static_cast<qint64>(d);
    }
    return std::nullopt;
}

}  // namespace ovrin
