// The external address lookup's answer, from any body, read as the lookup reads it (UTF-8, then
// trimmed): shown only when it is an IPv4 dotted quad or an IPv6 text of hexadecimal digits and
// colons, at most 45 characters; nothing else can reach the screen.
#include <QRegularExpression>
#include <QStringDecoder>

#include "fuzz_support.h"
#include "services/vpn/vpn_ping_service.h"

using namespace ovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(fuzz::bytes(data, size));
    if (decoder.hasError()) return 0;
    const QString trimmed = text.trimmed();
    if (!isAcceptableExternalIp(trimmed)) return 0;
    static const QRegularExpression shown(
        QStringLiteral("^(?:[0-9]{1,3}(?:\\.[0-9]{1,3}){3}|[0-9A-Fa-f:]*:[0-9A-Fa-f:]*)\\z"));
    FUZZ_CHECK(trimmed.size() <= 45 && shown.match(trimmed).hasMatch(), fuzz::show(trimmed));
    return 0;
}
