#include "main/home_factory.h"

#include "home/home_controller.h"
#include "services/api/control_api_client.h"
#include "services/session/session_controller.h"

namespace ovrin {

QObject* createHomeController(SessionController* session, QObject* parent) {
    HomeSettings settings;
    settings.configDirectory = session->configDirectory();  // resolved once at start-up
    // Development builds also trust the local devserver, which can answer the address lookup.
    settings.ping.extraCaCertificates = developmentCaCertificates();
    return new HomeController(session, std::move(settings), parent);
}

}  // namespace ovrin
