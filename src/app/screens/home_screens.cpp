/*
 * Wires the secondary screens to the home view model and logout coordinator through hook lambdas,
 * then keeps the view's header name in step with the profile controller.
 */
#include "screens/home_screens.h"

#include "home/home_settings.h"
#include "home/home_view_model.h"
#include "home/logout_coordinator.h"
#include "screens/secondary_screens.h"
#include "services/session/access_selection.h"

namespace ovrin {

SecondaryScreens* composeSecondaryScreens(const HomeParts& parts, QObject* parent,
                                          std::function<QCoro::Task<QString>()> checkUpdates) {
    HomeViewModel* view = parts.view;
    LogoutCoordinator* logout = parts.logout;
    HomeHooks hooks;
    // The lambdas hold raw pointers and rely on the parts outliving the returned screens.
    hooks.selectionLocked = [view] { return view->selectionLocked(); };
    hooks.loggingOut = [view] { return view->loggingOut(); };
    hooks.logout = [logout] { return logout->logout(); };
    hooks.checkUpdates = std::move(checkUpdates);
    hooks.selectedAccess = [view] {
        const auto access = view->selectedAccess();
        return access ? SelectedAccessLabels{access->serverName, accessProtocolLabel(access->protocol)}
                      : SelectedAccessLabels{};
    };
    SecondaryScreensSettings settings;
    settings.profileDirectory = parts.settings->configDirectory;
    settings.splitTunnelDirectory = parts.settings->splitTunnelDirectory;
    auto* screens = new SecondaryScreens(parts.session, std::move(hooks), std::move(settings), parent);

    // The header shows the local profile: rebuilt when the selection changes (the session's
    // changes it follows itself), then handed to the view.
    ProfileController* profile = screens->profile();
    QObject::connect(view, &HomeViewModel::selectionChanged, profile, &ProfileController::reload);
    // Only a present profile is pushed; when it disappears the view keeps its last name.
    const auto show = [view, profile] {
        if (profile->hasProfile()) view->setProfileDisplayName(profile->displayName());
    };
    QObject::connect(profile, &ProfileController::changed, view, show);
    // The controller already built its profile in its constructor, and reload() emits changed only
    // when the result differs, so show() is called directly to hand over the current name.
    profile->reload();
    show();
    return screens;
}

}  // namespace ovrin
