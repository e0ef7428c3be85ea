/*
 * Client-side encoding and decoding of the session-directory files shared with the elevated
 * helper. xrayStartRequestText builds start.json, writeXraySessionFile places the client's files,
 * and readXrayHelperStatus reads status.json through parseXrayHelperStatus, which turns any
 * unusable content into an absent result instead of an error.
 */
#include "services/vpn/xray_helper_protocol.h"

#include <QDir>
#include <QFile>
#include <cmath>
#include <cstdint>
#include <limits>

#include "support/file_io.h"
#include "support/json_fields.h"

namespace ovrin {

QByteArray xrayStartRequestText(const QString& executablePath, const QString& configPath) {
    OrderedJson request = OrderedJson::object();
    request["exe"] = json::string(executablePath);
    request["config"] = json::string(configPath);
    return dumpCompact(request);
}

std::optional<XrayHelperStatus> parseXrayHelperStatus(const QByteArray& text) {
    // The size limit is checked on the raw bytes before trimming, so padding counts toward it.
    if (text.size() > kMaxXrayHelperStatusBytes || text.trimmed().isEmpty()) return std::nullopt;
    const std::optional<OrderedJson> value = parseJson(text);
    if (!value || !value->is_object()) return std::nullopt;
    XrayHelperStatus status;
    if (const auto state = value->find("state"); state != value->end() && state->is_string())
        status.state = fromStd(state->get<std::string>());
    if (const auto message = value->find("message"); message != value->end() && message->is_string())
        status.message = fromStd(message->get<std::string>());
    // Each numeric form is kept only as a whole number from 1 up to the qint64 range: 4.0 becomes
    // 4, while 4.5, 0, -3 or the text "4" leave pid absent.
    if (const auto pid = value->find("pid"); pid != value->end() && pid->is_number()) {
        if (pid->is_number_unsigned()) {
            const auto n = pid->get<std::uint64_t>();
            if (n >= 1 && n <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
                status.pid = static_cast<qint64>(n);
        } else if (pid->is_number_integer()) {
            const auto n = pid->get<std::int64_t>();
            if (n >= 1) status.pid = n;
        } else {
            const double n = pid->get<double>();
            if (std::isfinite(n) && n >= 1 && n < 9.0e18 && std::floor(n) == n)
                status.pid = static_cast<qint64>(n);
        }
    }
    return status;
}

void writeXraySessionFile(const QString& sessionDirectory, const QString& name, const QByteArray& bytes) {
    writeOwnerOnlyFile(QDir(sessionDirectory).filePath(name), bytes);
}

std::optional<XrayHelperStatus> readXrayHelperStatus(const QString& sessionDirectory) {
    QFile file(QDir(sessionDirectory).filePath(QString::fromLatin1(xray_session_files::status)));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // Reading one byte past the limit lets an overlong file reach the parser with a size above it
    // and be rejected, instead of being cut to a valid-looking prefix.
    const QByteArray text = file.read(kMaxXrayHelperStatusBytes + 1);
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return parseXrayHelperStatus(text);
}

}  // namespace ovrin
