/*
 * Runs activation for the activation page: activate() starts the coroutine detached, which formats
 * the field text, marks the controller busy, awaits the session controller and turns each
 * exception kind into the error text the page shows; changed() fires when the work starts and
 * again when it ends.
 */
#include "screens/activation_controller.h"

#include "services/api/control_api_exceptions.h"
#include "services/session/activation_code_formatter.h"
#include "services/session/session_controller.h"
#include "support/lifetime.h"

namespace ovrin {

ActivationController::ActivationController(SessionController* session, QString developmentBaseAddress,
                                           QObject* parent)
    : QObject(parent), _session(session), _developmentBaseAddress(std::move(developmentBaseAddress)) {}

QString ActivationController::developmentNote() const {
    if (_developmentBaseAddress.isEmpty()) return {};
    return QStringLiteral("Control API: ") + _developmentBaseAddress + QStringLiteral(" (адрес по умолчанию)");
}

QVariantMap ActivationController::formatEdit(const QString& oldText, const QString& newText, int selectionStart,
                                             int selectionEnd, int caret) const {
    const auto edit =
        ActivationCodeInputFormatter::formatEditUpdate(oldText, newText, selectionStart, selectionEnd, caret);
    return {{QStringLiteral("text"), edit.text}, {QStringLiteral("caret"), edit.caret}};
}

void ActivationController::activate(const QString& fieldText) {
    startDetached(_activate(fieldText), QStringLiteral("activation"));
}

QCoro::Task<> ActivationController::_activate(QString fieldText) {
    const QString code = formatActivationCode(fieldText);
    // An empty formatted code or a run already underway returns without touching state or
    // emitting, so a double tap starts one activation.
    if (code.isEmpty() || _busy) co_return;
    _busy = true;
    _error.clear();
    Q_EMIT changed();

    // Guards the members touched after the await, since a successful activation may destroy this
    // controller.
    const LifetimeGuard alive(this);
    QString error;
    try {
        co_await _session->activate(code);
    } catch (const SessionPersistenceException& e) {
        error = e.text();
    } catch (const ControlApiException& e) {
        error = e.message();
    } catch (...) {
        error = QStringLiteral("Не удалось активировать устройство. Проверьте подключение и попробуйте снова.");
    }
    // After a success the screen is normally gone already.
    if (!alive) co_return;
    // On success the error stays empty, which clears any earlier message.
    _error = error;
    _busy = false;
    Q_EMIT changed();
}

}  // namespace ovrin
