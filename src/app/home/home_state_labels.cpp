/*
 * Maps each engine state to the home screen's labels and builds the full qualified name of a state
 * for logs or QML comparisons.
 */
#include "home/home_state_labels.h"

namespace ovrin {

HomeStateLabels homeStateLabels(ProtocolServiceState state) {
    // Every state yields three texts: its lower-case key, the status line and the connect button's
    // caption.
    switch (state) {
    case ProtocolServiceState::disconnected:
        return {QStringLiteral("disconnected"), QStringLiteral("Отключено"), QStringLiteral("ПОДКЛЮЧИТЬ")};
    case ProtocolServiceState::connecting:
        return {QStringLiteral("connecting"), QStringLiteral("Подключение..."), QStringLiteral("ПОДКЛЮЧЕНИЕ...")};
    case ProtocolServiceState::connected:
        return {QStringLiteral("connected"), QStringLiteral("Подключено"), QStringLiteral("ОТКЛЮЧИТЬ")};
    case ProtocolServiceState::stopping:
        return {QStringLiteral("stopping"), QStringLiteral("Отключение..."), QStringLiteral("ОТКЛЮЧЕНИЕ...")};
    case ProtocolServiceState::error:
        return {QStringLiteral("error"), QStringLiteral("Ошибка"), QStringLiteral("ПОВТОРИТЬ")};
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer;
    // it is shown as disconnected.
    return {QStringLiteral("disconnected"), QStringLiteral("Отключено"), QStringLiteral("ПОДКЛЮЧИТЬ")};
}

QString stateInFull(ProtocolServiceState state) {
    // Prefixes the enum's type name to the text protocolServiceStateName gives for the state.
    return QStringLiteral("ProtocolServiceState.") + protocolServiceStateName(state);
}

}  // namespace ovrin
