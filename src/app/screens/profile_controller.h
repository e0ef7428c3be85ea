#pragma once
// The profile shown in the home screen's header: built from the session's customer profile and
// the selected access, with the name and avatar the user saved in "profiles.json" on top (for
// the same profile id), so a local choice outlives a restart and a session sync.
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "models/vpn_profile.h"
#include "services/profiles/profile_store.h"

namespace ovrin {

class SessionController;

// The server name and protocol label of the selected access; empty texts when none is selected.
struct SelectedAccessLabels {
    QString server;
    QString protocol;
};

class ProfileController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasProfile READ hasProfile NOTIFY changed)
    Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
    Q_PROPERTY(QString avatar READ avatar NOTIFY changed)
    Q_PROPERTY(QString initials READ initials NOTIFY changed)
  public:
    using Selection = std::function<SelectedAccessLabels()>;

    // Reads the saved profile once and builds the header profile; rebuilds on every session
    // change. `session` must outlive this object.
    ProfileController(SessionController* session, ProfileStore store, Selection selection,
                      QObject* parent = nullptr);

    const std::optional<VpnProfile>& profile() const { return _profile; }
    bool hasProfile() const { return _profile.has_value(); }
    QString displayName() const { return _profile ? _profile->displayName : QString(); }
    QString avatar() const { return _profile ? _profile->avatar.value_or(QString()) : QString(); }
    QString initials() const { return _profile ? _profile->initials() : QString(); }

    // Rebuilds from the session and the selection; nothing without a session.
    void reload();
    // Shows `profile` (the profile screen's answer) until the next rebuild that differs.
    void setProfile(const VpnProfile& profile);
    // Saves the shown profile; later rebuilds keep its name and avatar.
    QCoro::Task<> _persistProfile();

  Q_SIGNALS:
    void changed();

  private:
    SessionController* _session;
    ProfileStore _store;
    Selection _selection;
    std::optional<VpnProfile> _saved;
    std::optional<VpnProfile> _profile;
};

}  // namespace ovrin
