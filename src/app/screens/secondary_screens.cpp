/*
 * Opens each secondary screen as a detached coroutine: it refuses while the selection is locked,
 * creates the page's screen as a child of the navigator, waits in ScreenNavigator::show() until
 * that screen closes, then takes its answer and schedules its deletion. The profile answer goes to
 * the header controller and its store, the settings page reaches logout and the update check
 * through the hooks, and the split-tunnel policy is loaded once from construction on.
 */
#include "screens/secondary_screens.h"

#include <QPointer>

#include "screens/logout_confirmation.h"
#include "screens/profile_page_controller.h"
#include "screens/screen_navigator.h"
#include "screens/settings_page_controller.h"
#include "services/split_tunnel/mandatory_direct_catalog.h"
#include "services/split_tunnel/split_tunnel_store.h"
#include "support/console.h"
#include "support/lifetime.h"

namespace ovrin {
namespace {

// Awaits the logout task and drops its result.
QCoro::Task<> ignoreAnswer(QCoro::Task<bool> task) {
    co_await std::move(task);
}

}  // namespace

// The _profile initializer reads _settings and _hooks, which are declared, and so initialized,
// before it.
SecondaryScreens::SecondaryScreens(SessionController* session, HomeHooks hooks,
                                   SecondaryScreensSettings settings, QObject* parent)
    : QObject(parent),
      _hooks(std::move(hooks)),
      _settings(std::move(settings)),
      _navigator(new ScreenNavigator(this)),
      _profile(new ProfileController(session, ProfileStore(_settings.profileDirectory), _hooks.selectedAccess,
                                     this)),
      _logoutConfirmation(new LogoutConfirmation(this)) {
    startDetached(_loadSplitTunnelPolicy(), QStringLiteral("split-tunnel load"), QStringLiteral("[SPLIT]"));
}

SecondaryScreens::~SecondaryScreens() = default;

QObject* SecondaryScreens::navigatorObject() const {
    return _navigator;
}
QObject* SecondaryScreens::logoutConfirmationObject() const {
    return _logoutConfirmation;
}

void SecondaryScreens::openProfile() {
    startDetached(_openProfile(), QStringLiteral("profile screen"), QStringLiteral("[PROFILES]"));
}
void SecondaryScreens::openSettings() {
    startDetached(_openSettings(), QStringLiteral("settings screen"));
}
void SecondaryScreens::openNotifications() {
    startDetached(_openNotifications(), QStringLiteral("notifications screen"));
}
void SecondaryScreens::confirmLogout() {
    startDetached(ignoreAnswer(_confirmLogout()), QStringLiteral("logout"));
}

QCoro::Task<> SecondaryScreens::_openProfile() {
    // No page opens before the controller has built a profile.
    if (_locked() || !_profile->profile()) co_return;
    const LifetimeGuard alive(this);
    const QPointer<ProfilePageController> page =
        new ProfilePageController(*_profile->profile(), _navigator, _navigator);
    co_await _navigator->show(QStringLiteral("ProfilePage"), page);
    std::optional<VpnProfile> answer;
    if (page) {
        answer = page->answer();
        page->deleteLater();
    }
    // A dismissed page or a destroyed owner saves nothing.
    if (!alive || !answer) co_return;
    // The header shows the answer at once; the save follows.
    _profile->setProfile(*answer);
    co_await _profile->_persistProfile();
    if (!alive) co_return;
    consoleLine(QStringLiteral("[PROFILES] saved profile=") + answer->displayName);
}

QCoro::Task<> SecondaryScreens::_openSettings() {
    if (_locked()) co_return;
    const LifetimeGuard alive(this);
    SettingsActions actions;
    // The page lives on the navigator's stack; the actions reach back only while this object lives.
    const QPointer<SecondaryScreens> self(this);
    actions.onLogout = [self]() -> QCoro::Task<bool> {
        if (!self) co_return false;
        co_return co_await self->_confirmLogout();
    };
    actions.onCheckUpdates = [self]() -> QCoro::Task<QString> {
        if (!self || !self->_hooks.checkUpdates) co_return QStringLiteral("Проверка обновлений недоступна.");
        // The function is copied before the await, so it stays alive even if this object is
        // destroyed during the check.
        auto check = self->_hooks.checkUpdates;
        co_return co_await check();
    };
    const QPointer<SettingsPageController> page = new SettingsPageController(std::move(actions), _navigator);
    co_await _navigator->show(QStringLiteral("SettingsPage"), page);
    if (page) page->deleteLater();
}

QCoro::Task<> SecondaryScreens::_openNotifications() {
    if (_locked()) co_return;
    // Notifications use a bare Screen, which has no answer to collect.
    const QPointer<Screen> page = new Screen(_navigator);
    co_await _navigator->show(QStringLiteral("NotificationsPage"), page);
    if (page) page->deleteLater();
}

QCoro::Task<bool> SecondaryScreens::_confirmLogout() {
    // A logout already running answers false without asking again.
    if (_hooks.loggingOut && _hooks.loggingOut()) co_return false;
    const LifetimeGuard alive(this);
    const bool confirmed = co_await _logoutConfirmation->ask();
    if (!confirmed || !alive || !_hooks.logout) co_return false;
    // Copied and awaited the same way as the update check.
    auto logout = _hooks.logout;
    co_return co_await logout();
}

QCoro::Task<> SecondaryScreens::_loadSplitTunnelPolicy() {
    const LifetimeGuard alive(this);
    const QString catalogPath =
        _settings.catalogPath.isEmpty() ? MandatoryDirectCatalog::defaultAssetPath() : _settings.catalogPath;
    const MandatoryDirectCatalog catalog = co_await MandatoryDirectCatalog::load(catalogPath);
    const SplitTunnelStore store(_settings.splitTunnelDirectory);
    SplitTunnelPolicy policy = co_await store.load(catalog);
    // Both loads run to the end; the alive check guards only storing the policy and signalling.
    if (!alive) co_return;
    _splitTunnelPolicy = std::move(policy);
    Q_EMIT splitTunnelPolicyLoaded();
    // Catalog issues are printed after the signal, and only when the catalog reports any.
    if (catalog.hasIssues()) consoleStdoutLine(catalog.issuesLine());
}

}  // namespace ovrin
