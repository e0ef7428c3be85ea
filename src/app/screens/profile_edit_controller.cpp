/*
 * Holds the edit screen's state: choose() tracks the avatar chip, and save() records the edited
 * profile once through savedProfileEdit() and asks to close.
 */
#include "screens/profile_edit_controller.h"

namespace ovrin {

VpnProfile savedProfileEdit(const VpnProfile& profile, const std::optional<QString>& choice,
                            const QString& fieldText) {
    const QString typed = fieldText.trimmed();
    const QString name = typed.isEmpty() ? profile.displayName : typed;
    // The second argument is true exactly when no avatar is chosen.
    return profile.copyWith(choice, !choice.has_value(), name);
}

ProfileEditController::ProfileEditController(VpnProfile profile, QObject* parent)
    : Screen(parent), _profile(std::move(profile)) {
    // An avatar outside the choices leaves the choice empty, so the initials chip shows as
    // selected.
    if (_profile.avatar && avatarChoices().contains(*_profile.avatar)) _choice = _profile.avatar;
}

QStringList ProfileEditController::chips() const {
    return avatarChoices() + QStringList{initialsChoiceLabel()};
}

QString ProfileEditController::selectedChip() const {
    return _choice.value_or(initialsChoiceLabel());
}

void ProfileEditController::choose(const QString& chip) {
    std::optional<QString> next;
    // Text that is neither an avatar nor the initials label is ignored.
    if (avatarChoices().contains(chip))
        next = chip;
    else if (chip != initialsChoiceLabel())
        return;
    if (next == _choice) return;
    _choice = next;
    Q_EMIT changed();
}

void ProfileEditController::save(const QString& fieldText) {
    // Only the first save counts.
    if (_answer) return;
    _answer = savedProfileEdit(_profile, _choice, fieldText);
    Q_EMIT closeRequested();
}

}  // namespace ovrin
