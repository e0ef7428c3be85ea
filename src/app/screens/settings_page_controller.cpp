/*
 * The settings screen's controller. It keeps three switch values in memory, and all three announce
 * changes through the single changed signal. Its two invokable actions start coroutines detached;
 * these call the functions held in SettingsActions. Each coroutine sets a busy flag while it runs,
 * so a second press is ignored until the first finishes. After each await, a LifetimeGuard
 * confirms the controller still exists before any member is touched.
 */
#include "screens/settings_page_controller.h"

#include "support/lifetime.h"

namespace ovrin {

QString appVersionText() {
    return QStringLiteral(OVRIN_APP_VERSION) + QStringLiteral(" · build ") +
           QString::number(OVRIN_BUILD_NUMBER);
}

SettingsPageController::SettingsPageController(SettingsActions actions, QObject* parent)
    : Screen(parent), _actions(std::move(actions)) {}

void SettingsPageController::setLaunchAtStartup(bool on) {
    // Writing the value already held emits nothing.
    if (on == _launchAtStartup) return;
    _launchAtStartup = on;
    Q_EMIT changed();
}

void SettingsPageController::setMinimizeToTray(bool on) {
    if (on == _minimizeToTray) return;
    _minimizeToTray = on;
    Q_EMIT changed();
}

void SettingsPageController::setShowConnectionNotifications(bool on) {
    if (on == _showConnectionNotifications) return;
    _showConnectionNotifications = on;
    Q_EMIT changed();
}

void SettingsPageController::logout() {
    startDetached(_logout(), QStringLiteral("settings logout"));
}

void SettingsPageController::checkUpdates() {
    startDetached(_checkUpdates(), QStringLiteral("manual update check"));
}

QCoro::Task<> SettingsPageController::_logout() {
    // A press while a logout is running, or with no logout action given, does nothing.
    if (_loggingOut || !_actions.onLogout) co_return;
    _loggingOut = true;
    const LifetimeGuard alive(this);
    // The awaited call runs on this local copy, so it does not depend on the member once the
    // controller may be gone.
    auto action = _actions.onLogout;
    const bool loggedOut = co_await action();
    // If the controller was destroyed during the await, nothing further is touched.
    if (!alive) co_return;
    _loggingOut = false;
    if (loggedOut) Q_EMIT closeRequested();
}

QCoro::Task<> SettingsPageController::_checkUpdates() {
    if (_checking) co_return;
    _checking = true;
    const LifetimeGuard alive(this);
    // This sentence is shown when no update-check action was handed in.
    QString answer = QStringLiteral("Проверка обновлений недоступна.");
    if (_actions.onCheckUpdates) {
        auto action = _actions.onCheckUpdates;
        answer = co_await action();
    }
    if (!alive) co_return;
    _checking = false;
    // An empty answer from the action shows no message.
    if (!answer.isEmpty()) Q_EMIT messageRequested(answer);
}

}  // namespace ovrin
