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
    if (_editing || !_navigator) co_return;
    _editing = true;
    const LifetimeGuard alive(this);
    // The editor lives with the navigator's stack: this screen may go first.
    const QPointer<ProfileEditController> editor = new ProfileEditController(_profile, _navigator);
    // The edit is taken as the editor closes, so the back arrow pressed right after it hands the
    // edited profile back.
    connect(editor, &Screen::closeRequested, this, [this, editor] {
        if (!editor || !editor->answer() || _profile == *editor->answer()) return;
        _profile = *editor->answer();
        Q_EMIT changed();
    });
    ScreenNavigator* navigator = _navigator;
    co_await navigator->show(QStringLiteral("ProfileEditPage"), editor);
    if (editor) editor->deleteLater();
    if (alive) _editing = false;
}

void ProfilePageController::leave() {
    if (_answer) return;
    _answer = _profile;
    Q_EMIT closeRequested();
}

}  // namespace ovrin
