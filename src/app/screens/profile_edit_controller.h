#pragma once
// The profile edit screen's state: the chosen avatar chip and the save rule. Saving hands the
// edited profile back; leaving any other way hands back nothing.
#include <QStringList>
#include <optional>

#include "models/vpn_profile.h"
#include "screens/screen.h"

namespace ovrin {

// What saving answers: the name field trimmed (the old name when that is empty) and `choice` as
// avatar (none clears it).
VpnProfile savedProfileEdit(const VpnProfile& profile, const std::optional<QString>& choice,
                            const QString& fieldText);

class ProfileEditController : public Screen {
    Q_OBJECT
    // The six emoji, then "Инициалы".
    Q_PROPERTY(QStringList chips READ chips CONSTANT)
    // The selected chip's text.
    Q_PROPERTY(QString selectedChip READ selectedChip NOTIFY changed)
    Q_PROPERTY(QString displayName READ displayName CONSTANT)
  public:
    explicit ProfileEditController(VpnProfile profile, QObject* parent = nullptr);

    QStringList chips() const;
    QString selectedChip() const;
    QString displayName() const { return _profile.displayName; }
    const std::optional<QString>& choice() const { return _choice; }
    const std::optional<VpnProfile>& answer() const { return _answer; }

    // Makes the chip with this text the current choice ("Инициалы" clears the avatar).
    Q_INVOKABLE void choose(const QString& chip);
    // Closes the screen with the edited profile.
    Q_INVOKABLE void save(const QString& fieldText);

  Q_SIGNALS:
    void changed();

  private:
    VpnProfile _profile;
    std::optional<QString> _choice;
    std::optional<VpnProfile> _answer;
};

}  // namespace ovrin
