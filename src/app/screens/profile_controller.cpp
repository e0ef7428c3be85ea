/*
 * Keeps the header profile: reload() rebuilds it from the session and the selection and lays the
 * saved profile over it, setProfile() shows an edited one, and _persistProfile() stores it and
 * makes it the overlay for later rebuilds.
 */
#include "screens/profile_controller.h"

#include "services/session/session_controller.h"
#include "support/console.h"
#include "support/lifetime.h"

namespace ovrin {

ProfileController::ProfileController(SessionController* session, ProfileStore store, Selection selection,
                                     QObject* parent)
    : QObject(parent), _session(session), _store(std::move(store)), _selection(std::move(selection)) {
    _saved = _store.loadSaved();
    connect(_session, &SessionController::changed, this, &ProfileController::reload);
    reload();
}

void ProfileController::reload() {
    const auto& session = _session->session();
    // Without a session the last built profile stays shown.
    if (!session) return;
    const ClientProfile& client = session->profile;
    VpnProfile built;
    built.id = client.id;
    built.displayName = client.displayName.isEmpty() ? client.nickname : client.displayName;
    if (_selection) {
        const SelectedAccessLabels selected = _selection();
        built.server = selected.server;
        built.protocol = selected.protocol;
    }
    built = applySavedProfile(built, _saved);
    // An unchanged result emits nothing and logs nothing, so repeated session changes stay quiet.
    if (_profile == built) return;
    _profile = built;
    Q_EMIT changed();
    consoleLine(QStringLiteral("[PROFILES] loaded profile=") + built.displayName);
}

void ProfileController::setProfile(const VpnProfile& profile) {
    if (_profile == profile) return;
    _profile = profile;
    Q_EMIT changed();
}

QCoro::Task<> ProfileController::_persistProfile() {
    if (!_profile) co_return;
    // Copied before the await, so a rebuild during the save changes neither what is written nor
    // what becomes _saved.
    const VpnProfile profile = *_profile;
    const LifetimeGuard alive(this);
    co_await _store.save(profile);
    if (!alive) co_return;
    _saved = profile;
}

}  // namespace ovrin
