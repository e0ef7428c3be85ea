/*
 * Turns the outcome of the protected runtime check into the home screen's recovery status and its
 * text. check() awaits XrayRuntime::check and catches every exception, so it always produces a
 * state. fromFailure maps each runtime failure kind to one status, and xrayRecoveryStatusText
 * gives the text for any status.
 */
#include "services/vpn/xray_recovery_state.h"

namespace ovrin {

// Each listed status except unknown returns its own text from the switch. unknown breaks out to
// the final return, which also serves any value the switch does not name.
QString xrayRecoveryStatusText(XrayRecoveryStatus status) {
    switch (status) {
        case XrayRecoveryStatus::notChecked:
            return QStringLiteral("Состояние компонента Xray ещё не проверено.");
        case XrayRecoveryStatus::ready:
            return QStringLiteral("Компонент Xray готов к работе.");
        case XrayRecoveryStatus::missing:
            return QStringLiteral(
                "VLESS временно недоступен: на этом компьютере не установлен компонент Xray. Для "
                "восстановления "
                "запустите актуальный официальный установщик OvrinVPN.");
        case XrayRecoveryStatus::corrupt:
            return QStringLiteral(
                "VLESS временно недоступен: компонент Xray повреждён или не прошёл проверку целостности. Для "
                "восстановления запустите актуальный официальный установщик OvrinVPN.");
        case XrayRecoveryStatus::notRunnable:
            return QStringLiteral(
                "VLESS временно недоступен: компонент Xray установлен, но не запускается. Для восстановления "
                "запустите актуальный официальный установщик OvrinVPN.");
        case XrayRecoveryStatus::unknown:
            break;
    }
    return QStringLiteral(
        "Не удалось проверить состояние компонента Xray. VLESS временно недоступен; другие протоколы "
        "остаются "
        "доступными.");
}

// missingFile and integrity both count as corrupt. programDataUnavailable, unknown and any
// unlisted value fall through to the unknown status. No failure state carries a runtime check, so
// runtimeCheck is present only on the ready path of check().
XrayRecoveryState XrayRecoveryState::fromFailure(const XrayRuntimeException& failure) {
    switch (failure.failure()) {
        case XrayRuntimeFailure::notInstalled:
            return {XrayRecoveryStatus::missing, std::nullopt};
        case XrayRuntimeFailure::missingFile:
        case XrayRuntimeFailure::integrity:
            return {XrayRecoveryStatus::corrupt, std::nullopt};
        case XrayRuntimeFailure::versionCheck:
            return {XrayRecoveryStatus::notRunnable, std::nullopt};
        case XrayRuntimeFailure::programDataUnavailable:
        case XrayRuntimeFailure::unknown:
            break;
    }
    return {XrayRecoveryStatus::unknown, std::nullopt};
}

QCoro::Task<XrayRecoveryState> XrayRecoveryState::check(XrayRuntime runtime) {
    try {
        // Only a check that returns normally yields ready, and it stores the engine path that
        // passed.
        XrayRuntimeCheck result = co_await runtime.check();
        co_return XrayRecoveryState{XrayRecoveryStatus::ready, std::move(result)};
    } catch (const XrayRuntimeException& failure) {
        co_return fromFailure(failure);
    } catch (...) {
        co_return XrayRecoveryState{XrayRecoveryStatus::unknown, std::nullopt};
    }
}

}  // namespace ovrin
