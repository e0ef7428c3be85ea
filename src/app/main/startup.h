#pragma once
// The client's start-up, in its fixed order:
//   elevation test and relaunch → UI binding → TV flag → single instance → close guard →
//   stale Hysteria cleanup → stale temporaries removed → Control API configuration →
//   application root, or the start-up error screen when the configuration fails.
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "platform/elevation.h"
#include "services/api/api_config.h"
#include "services/session/session_controller.h"
#include "services/app/desktop_single_instance.h"

namespace ovrin {

// What start-up needs from the window side.
class StartupUi {
public:
    virtual ~StartupUi() = default;
    virtual void initialiseBinding() = 0;
    virtual void installCloseGuard() = 0;
    // Shows the application root for `session` (which lives as long as the process). False when
    // the UI cannot be created.
    virtual bool showApplicationRoot(bool tvMode, SessionController& session, const ApiConfig& config) = 0;
    virtual bool showStartupError(const QString& message) = 0;
};

enum class StartupOutcome {
    relaunched,         // an elevated copy was started; this process ends with 0
    anotherInstance,    // another instance holds the lock; this process ends with 0
    applicationShown,
    startupErrorShown,
    uiFailed,           // the window content could not be created; this process ends with 1
};

// The exit code a start-up outcome ends the process with; nothing when the client keeps running.
std::optional<int> exitCodeFor(StartupOutcome outcome);

struct StartupOptions {
    QString executablePath;
    QStringList arguments;  // the start arguments after the program path
    QString executableDirectory;
    quint16 instancePort = DesktopSingleInstance::kPort;
    // Empty: ApiConfig::defaultConfigDirectory(), resolved once by start-up.
    QString configDirectory{};
};

class StartupSequence {
public:
    StartupSequence(ElevationPlatform& elevation, StartupUi& ui, StartupOptions options)
        : _elevation(elevation), _ui(ui), _options(std::move(options)) {}

    // Runs start-up once. A relaunch that cannot start its launcher fails with its exception.
    QCoro::Task<StartupOutcome> run();

    // The session controller start-up built (none before step 9 or when it failed).
    SessionController* sessionController() const { return _session.get(); }
    // The configuration directory start-up resolved (empty before, or when it cannot be created).
    const QString& configDirectory() const { return _configDirectory; }

    // Builds the controller with its Control API client, file store (in `configDirectory`) and
    // device identity; nothing is read from disk yet. Fails with ApiConfigurationException (or
    // another failure).
    static QCoro::Task<std::unique_ptr<SessionController>> _createSessionController(ApiConfig config,
                                                                                  QString configDirectory);

private:
    QCoro::Task<> cleanupStaleHysteria();
    void cleanupStaleTemporaries();

    ElevationPlatform& _elevation;
    StartupUi& _ui;
    StartupOptions _options;
    std::unique_ptr<SessionController> _session;
    QString _configDirectory;
};

}  // namespace ovrin
