#pragma once
// The settings screen's state. The three switches are placeholders of features to come: they
// start from their initial positions at every opening and change nothing else. Logout and the
// manual update check are actions the home screen hands in.
#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>

#include "screens/screen.h"

namespace ovrin {

struct SettingsActions {
    // The home screen's logout confirmation; true when the user logged out.
    std::function<QCoro::Task<bool>()> onLogout;
    // The manual update check; the sentence to show ("" shows nothing).
    std::function<QCoro::Task<QString>()> onCheckUpdates;
};

// The version entry's subtitle, "0.7.3 · build 58".
QString appVersionText();

class SettingsPageController : public Screen {
    Q_OBJECT
    Q_PROPERTY(bool launchAtStartup READ launchAtStartup WRITE setLaunchAtStartup NOTIFY changed)
    Q_PROPERTY(bool minimizeToTray READ minimizeToTray WRITE setMinimizeToTray NOTIFY changed)
    Q_PROPERTY(bool showConnectionNotifications READ showConnectionNotifications WRITE
                   setShowConnectionNotifications NOTIFY changed)
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
  public:
    explicit SettingsPageController(SettingsActions actions, QObject* parent = nullptr);

    bool launchAtStartup() const { return _launchAtStartup; }
    bool minimizeToTray() const { return _minimizeToTray; }
    bool showConnectionNotifications() const { return _showConnectionNotifications; }
    void setLaunchAtStartup(bool on);
    void setMinimizeToTray(bool on);
    void setShowConnectionNotifications(bool on);
    QString versionText() const { return appVersionText(); }

    // "Выйти из аккаунта": the screen closes only when the user logged out.
    Q_INVOKABLE void logout();
    // "Проверить обновления": the answer arrives as messageRequested.
    Q_INVOKABLE void checkUpdates();

    QCoro::Task<> _logout();
    QCoro::Task<> _checkUpdates();

  Q_SIGNALS:
    void changed();
    // A transient message at the bottom of the screen.
    void messageRequested(const QString& text);

  private:
    SettingsActions _actions;
    bool _launchAtStartup = false;
    bool _minimizeToTray = true;
    bool _showConnectionNotifications = true;
    bool _loggingOut = false;
    bool _checking = false;
};

}  // namespace ovrin
