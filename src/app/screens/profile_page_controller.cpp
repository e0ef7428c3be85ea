/*
 * Shows one profile and edits it through a ProfileEditController pushed on the navigator, adopting
 * the editor's answer; leave() fixes the answer and asks to close.
 */
#include "screens/profile_page_controller.h"

#include "screens/profile_edit_controller.h"
#include "screens/screen_navigator.h"
#include "support/lifetime.h"

namespace ovrin {

QString detailText(const QString& value) {
    return value.isEmpty() ? QStringLiteral("—") : value;
}

ProfilePageController::ProfilePageController(VpnProfile profile, ScreenNavigator* navigator, QObject* parent)
    : Screen(parent), _profile(std::move(profile)), _navigator(navigator) {}

void ProfilePageController::edit() {
    startDetached(_edit(), QStringLiteral("profile edit"), QStringLiteral("[PROFILES]"));
}

QCoro::Task<> ProfilePageController::_edit() {
    // One edit at a time; without a navigator there is nothing to show the editor on.
    if (_editing || !_navigator) co_return;
    _editing = true;
    const LifetimeGuard alive(this);
    // The editor lives with the navigator's stack: this screen may go first.
    const QPointer<ProfileEditController> editor = new ProfileEditController(_profile, _navigator);
    ScreenNavigator* navigator = _navigator;
    co_await navigator->show(QStringLiteral("ProfileEditPage"), editor);
    std::optional<VpnProfile> edited;
    // The editor may be gone by now; its answer is read before it is scheduled for deletion.
    if (editor) {
        edited = editor->answer();
        editor->deleteLater();
    }
    // If this page was destroyed meanwhile, its members are left alone.
    if (!alive) co_return;
    _editing = false;
    if (!edited) co_return;
    _profile = *edited;
    Q_EMIT changed();
}

void ProfilePageController::leave() {
    if (_answer) return;
    _answer = _profile;
    Q_EMIT closeRequested();
}

}  // namespace ovrin
