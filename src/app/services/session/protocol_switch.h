#pragma once
// Which engine serves a protocol, and the change of the current engine.
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ovrin {

class ProtocolService;

enum class ProtocolRuntimeKind { hysteria, xray, unsupported };
enum class ProtocolSwitchStatus { alreadySelected, switched, stopFailed };

struct ProtocolSwitchResult {
    ProtocolSwitchStatus status;
    ProtocolService* service = nullptr;  // current after the call; null for stopFailed
    std::optional<QString> message;      // set only for stopFailed
};

// Lower-cased (not trimmed) and compared exactly: "hysteria" and "vless" have an engine.
ProtocolRuntimeKind runtimeKindForProtocol(const QString& protocol);

// Stops `current` when it runs (only then) and answers `next` as the current engine; a failed
// stop keeps `current` and answers stopFailed with a user-facing message.
QCoro::Task<ProtocolSwitchResult> switchProtocolService(ProtocolService* current, ProtocolService* next);

}  // namespace ovrin
