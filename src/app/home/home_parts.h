#pragma once
// The parts of the home screen that its feature controllers (tray, update, profile, ...) may use.
// The composition root (HomeController) builds these first and disposes them last, so every
// pointer outlives the feature controllers.
namespace ovrin {

class ConnectionOrchestrator;
class HomeViewModel;
class LatencyMonitor;
class LogoutCoordinator;
class SessionController;
class StatusLoaders;
struct HomeSettings;

struct HomeParts {
    SessionController* session = nullptr;
    const HomeSettings* settings = nullptr;
    HomeViewModel* view = nullptr;
    ConnectionOrchestrator* connection = nullptr;
    LatencyMonitor* latency = nullptr;
    StatusLoaders* status = nullptr;
    LogoutCoordinator* logout = nullptr;
};

}  // namespace ovrin
