#pragma once
// The profile screen's state: the profile shown (read-only), the edit flow, and the answer. The
// back arrow (leave) hands the current profile back, edited or not; dismiss hands back nothing.
#include <qcoro/qcorotask.h>
#include <QPointer>
#include <optional>

#include "models/vpn_profile.h"
#include "screens/screen.h"

namespace ovrin {

class ScreenNavigator;

// "—" for an empty detail value.
QString detailText(const QString& value);

class ProfilePageController : public Screen {
    Q_OBJECT
    Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
    Q_PROPERTY(QString avatar READ avatar NOTIFY changed)
    Q_PROPERTY(QString initials READ initials NOTIFY changed)
    Q_PROPERTY(QString serverText READ serverText NOTIFY changed)
    Q_PROPERTY(QString protocolText READ protocolText NOTIFY changed)
  public:
    ProfilePageController(VpnProfile profile, ScreenNavigator* navigator, QObject* parent = nullptr);

    const VpnProfile& profile() const { return _profile; }
    QString displayName() const { return _profile.displayName; }
    QString avatar() const { return _profile.avatar.value_or(QString()); }
    QString initials() const { return _profile.initials(); }
    QString serverText() const { return detailText(_profile.server); }
    QString protocolText() const { return detailText(_profile.protocol); }
    const std::optional<VpnProfile>& answer() const { return _answer; }

    // Opens the edit screen; a saved edit becomes the shown profile.
    Q_INVOKABLE void edit();
    // The back arrow: closes with the current profile.
    Q_INVOKABLE void leave();

    QCoro::Task<> _edit();

  Q_SIGNALS:
    void changed();

  private:
    VpnProfile _profile;
    QPointer<ScreenNavigator> _navigator;
    std::optional<VpnProfile> _answer;
    bool _editing = false;
};

}  // namespace ovrin
