/*
 * Maps the update controller's phase and progress to the update button's look. UpdateButtonState
 * keeps that look current: setController connects to the controller's changed signal, and each
 * _refresh recomputes the look, emits changed and reports a failure text once. press forwards to
 * the controller's download or install. The last function registers the types with QML.
 */
#include "widgets/update_button_state.h"

#include <cmath>

#include <QQmlEngine>

#include "services/update/home_updates.h"
#include "services/update/update_controller.h"

namespace ovrin {

int updatePercentage(std::optional<double> progress) {
    // For example, 0.456 becomes 45.6, which rounds to 46.
    return progress ? int(std::round(*progress * 100.0)) : 0;
}

UpdateButtonLook updateButtonLook(UpdatePhase phase, std::optional<double> progress) {
    const QString download = QStringLiteral("download");
    switch (phase) {
        case UpdatePhase::idle:
        case UpdatePhase::checking:
            // The default look is hidden, disabled and has an empty label.
            return {};
        case UpdatePhase::available:
            return {true, true, QStringLiteral("Обновить"), download};
        case UpdatePhase::downloading:
            // Disabled while downloading; the label ends in the rounded percentage, for example
            // 50%.
            return {
                true, false,
                QStringLiteral("Загрузка ") + QString::number(updatePercentage(progress)) + QLatin1Char('%'),
                download};
        case UpdatePhase::installReady:
            return {true, true, QStringLiteral("Установить"), QStringLiteral("install")};
        case UpdatePhase::installing:
            return {true, false, QStringLiteral("Установка…"), download};
        case UpdatePhase::failed:
            return {true, true, QStringLiteral("Повторить"), download};
    }
    // Reached only for values outside the listed phases.
    return {};
}

UpdateButtonState::UpdateButtonState(QObject* parent) : QObject(parent) {}

QObject* UpdateButtonState::controllerObject() const {
    return _controller.data();
}

void UpdateButtonState::setController(QObject* controller) {
    // An object that is not an UpdateController casts to null, so setting it clears the
    // controller.
    auto* typed = qobject_cast<UpdateController*>(controller);
    if (typed == _controller) return;
    disconnect(_connection);
    _controller = typed;
    // The new controller's failure is reported even if its text matches the old one.
    _lastFailure.reset();
    if (_controller)
        _connection = connect(_controller, &UpdateController::changed, this, &UpdateButtonState::_refresh);
    // Runs after clearing too, so QML sees the hidden look.
    _refresh();
}

QString UpdateButtonState::tooltip() const {
    if (!_controller || _controller->phase() != UpdatePhase::failed) return {};
    return _controller->errorMessageText();
}

void UpdateButtonState::press() {
    // A busy controller ignores presses; downloading and installing fall to the default branch.
    if (!_controller || _controller->busy()) return;
    switch (_controller->phase()) {
        case UpdatePhase::available:
        case UpdatePhase::failed:
            _controller->startDownload();
            break;
        case UpdatePhase::installReady:
            _controller->startInstall();
            break;
        default:
            break;
    }
}

void UpdateButtonState::_refresh() {
    _look =
        _controller ? updateButtonLook(_controller->phase(), _controller->progress()) : UpdateButtonLook{};
    Q_EMIT changed();
    if (!_controller || _controller->phase() != UpdatePhase::failed) return;
    const QString failure = _controller->errorMessageText();
    // Empty text is never reported. _lastFailure is kept after leaving the failed phase, so the
    // same text failing again after a retry is not reported again.
    if (failure.isEmpty() || failure == _lastFailure) return;
    _lastFailure = failure;
    Q_EMIT failureReported(failure);
}

void registerUpdateQmlTypes() {
    qmlRegisterType<UpdateButtonState>("Ovrin", 1, 0, "UpdateButtonState");
    // QML can refer to these types but cannot create them.
    qmlRegisterUncreatableType<UpdateController>("Ovrin", 1, 0, "UpdateController",
                                                 QStringLiteral("made by the client"));
    qmlRegisterUncreatableType<HomeUpdates>("Ovrin", 1, 0, "HomeUpdates",
                                            QStringLiteral("made by the client"));
}

}  // namespace ovrin
