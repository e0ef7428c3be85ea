// The YAML configuration of the Hysteria engine for one access.
#include <QHostAddress>
#include <QRegularExpression>

#include "models/hysteria_config.h"

namespace ovrin {
namespace {

// Text as the body of a YAML double-quoted scalar: what would end the scalar or the line is
// written as an escape sequence, everything else as it is.
QString yamlDoubleQuoted(const QString& text) {
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case '"': out += QLatin1String("\\\""); continue;
        case '\\': out += QLatin1String("\\\\"); continue;
        case '\n': out += QLatin1String("\\n"); continue;
        case '\r': out += QLatin1String("\\r"); continue;
        case '\t': out += QLatin1String("\\t"); continue;
        case 0x85: out += QLatin1String("\\N"); continue;
        case 0x2028: out += QLatin1String("\\L"); continue;
        case 0x2029: out += QLatin1String("\\P"); continue;
        default: break;
        }
        // C0/C1 controls, the byte-order mark and the two noncharacters YAML does not allow.
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || u == 0xFEFF || u == 0xFFFE || u == 0xFFFF) {
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

// A DNS-style host name (letters, digits, '-', '_', dot-separated labels) or an IP address.
bool isPlainHost(const QString& host) {
    if (host.isEmpty() || host.size() > 253) return false;
    // \\z, not $: `$` also matches before a final line break, which would end up in the YAML.
    static const QRegularExpression name(QStringLiteral(
        "^[A-Za-z0-9_](?:[A-Za-z0-9_-]*[A-Za-z0-9_])?(?:\\.[A-Za-z0-9_](?:[A-Za-z0-9_-]*[A-Za-z0-9_])?)*\\z"));
    if (name.match(host).hasMatch()) return true;
    static const QRegularExpression ipv6(QStringLiteral("^[0-9A-Fa-f:.]+\\z"));  // no zone, no brackets
    if (!ipv6.match(host).hasMatch()) return false;
    QHostAddress address;
    return address.setAddress(host);
}

}  // namespace

QString HysteriaClientConfig::toYaml(const QString& password) const {
    if (!isPlainHost(endpointHost)) {
        throw HysteriaConfigException(QStringLiteral("endpoint_host is not a plain host name or IP address."));
    }
    QString uri = QStringLiteral("hysteria2://") + username + QLatin1Char(':') + password + QLatin1Char('@') +
                  endpointHost + QLatin1Char(':') + QString::number(port) + QStringLiteral("/?sni=") + serverNameSni;
    if (insecure) uri += QStringLiteral("&insecure=1");
    return QStringLiteral("server: \"") + yamlDoubleQuoted(uri) +
           QStringLiteral("\"\n"
                          "\n"
                          "tun:\n"
                          "  name: \"OvrinVPN\"\n"
                          "  mtu: 1500\n"
                          "  route:\n"
                          "    ipv4: [\"0.0.0.0/0\"]\n"
                          "    ipv4Exclude:\n"
                          "      - ") +
           endpointHost +
           QStringLiteral("/32\n"
                          "    ipv6: [\"::/0\"]\n");
}

}  // namespace ovrin
