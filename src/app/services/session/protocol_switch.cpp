/*
 * Maps a protocol name to the engine that runs it, and hands over from the current engine to the
 * next one. A running current engine is stopped first. A failed stop aborts the switch and reports
 * stopFailed with a message for the user.
 */
#include "services/session/protocol_switch.h"

#include "services/vpn/protocol_service.h"

namespace ovrin {

ProtocolRuntimeKind runtimeKindForProtocol(const QString& protocol) {
    const QString lower = protocol.toLower();
    if (lower == QLatin1String("hysteria")) return ProtocolRuntimeKind::hysteria;
    if (lower == QLatin1String("vless")) return ProtocolRuntimeKind::xray;
    return ProtocolRuntimeKind::unsupported;
}

QCoro::Task<ProtocolSwitchResult> switchProtocolService(ProtocolService* current, ProtocolService* next) {
    // This also covers both pointers being null: the result is alreadySelected and nothing is
    // stopped.
    if (current == next) co_return ProtocolSwitchResult{ProtocolSwitchStatus::alreadySelected, current, {}};
    if (current && current->isRunning()) {
        // Any exception from stop, of any type, counts as a failed stop.
        bool failed = false;
        try {
            co_await current->stop();
        } catch (...) {
            failed = true;
        }
        if (failed) {
            co_return ProtocolSwitchResult{ProtocolSwitchStatus::stopFailed, nullptr,
                                           QStringLiteral("Не удалось остановить текущий VPN-движок.")};
        }
    }
    // next is returned as given, even when it is null. A current engine that is not running is not
    // touched.
    co_return ProtocolSwitchResult{ProtocolSwitchStatus::switched, next, {}};
}

}  // namespace ovrin
