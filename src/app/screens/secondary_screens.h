#pragma once
// The secondary screens the home screen opens — profile (with its editor), settings and
// notifications — and the local preferences behind them: the header profile with its store, the
// logout question, and the split-tunnel policy loaded once at the home screen's start. The home
// screen composes one of these and hands in what it owns (selection lock, logout, update check).
#include <qcoro/qcorotask.h>
#include <QObject>
#include <functional>
#include <optional>

#include "models/split_tunnel_policy.h"
#include "screens/profile_controller.h"

namespace ovrin {

class LogoutConfirmation;
class ScreenNavigator;
class SessionController;

struct SecondaryScreensSettings {
    // Folder of "profiles.json"; empty: the configuration directory.
    QString profileDirectory;
    // Folder of "split_tunnel.json"; empty: SplitTunnelStore::defaultDirectory().
    QString splitTunnelDirectory;
    // The mandatory-direct catalog; empty: the compiled-in asset.
    QString catalogPath;
};

// What the home screen lends to its secondary screens.
struct HomeHooks {
    // Profile, settings and notifications stay shut while this answers true.
    std::function<bool()> selectionLocked;
    // A logout is already running: the question is not asked.
    std::function<bool()> loggingOut;
    // Stops the VPN, then forgets the session; true when logged out.
    std::function<QCoro::Task<bool>()> logout;
    // The manual update check's sentence; empty: updates are not available.
    std::function<QCoro::Task<QString>()> checkUpdates;
    ProfileController::Selection selectedAccess;
};

class SecondaryScreens : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* navigator READ navigatorObject CONSTANT)
    Q_PROPERTY(QObject* profile READ profileObject CONSTANT)
    Q_PROPERTY(QObject* logoutConfirmation READ logoutConfirmationObject CONSTANT)
  public:
    // Starts the split-tunnel load. `session` must outlive this object.
    SecondaryScreens(SessionController* session, HomeHooks hooks, SecondaryScreensSettings settings = {},
                     QObject* parent = nullptr);
    ~SecondaryScreens() override;

    ScreenNavigator* navigator() const { return _navigator; }
    ProfileController* profile() const { return _profile; }
    LogoutConfirmation* logoutConfirmation() const { return _logoutConfirmation; }
    QObject* navigatorObject() const;
    QObject* profileObject() const { return _profile; }
    QObject* logoutConfirmationObject() const;
    // Set once the load at start has finished.
    const std::optional<SplitTunnelPolicy>& splitTunnelPolicy() const { return _splitTunnelPolicy; }

    // ---- for the layouts (each starts its work and returns) ----
    Q_INVOKABLE void openProfile();
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void openNotifications();
    Q_INVOKABLE void confirmLogout();

    // ---- awaitable forms ----
    // The profile screen; a profile handed back is shown in the header and saved.
    QCoro::Task<> _openProfile();
    QCoro::Task<> _openSettings();
    QCoro::Task<> _openNotifications();
    // Asks, then logs out; true when logged out.
    QCoro::Task<bool> _confirmLogout();
    QCoro::Task<> _loadSplitTunnelPolicy();

  Q_SIGNALS:
    void splitTunnelPolicyLoaded();

  private:
    bool _locked() const { return _hooks.selectionLocked && _hooks.selectionLocked(); }

    HomeHooks _hooks;
    SecondaryScreensSettings _settings;
    ScreenNavigator* _navigator;
    ProfileController* _profile;
    LogoutConfirmation* _logoutConfirmation;
    std::optional<SplitTunnelPolicy> _splitTunnelPolicy;
};

}  // namespace ovrin
