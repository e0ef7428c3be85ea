// bench_activate_session <code>: enrols this device with a one-time code through the Control API
// of the client's configuration (the same configuration directory, client and device identity as
// vyr_vpn uses) and leaves the stored session behind. Exit code 0 when the session is on disk.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>
#include <qcoro/qcorotask.h>

#include "models/device_identity.h"
#include "services/api/api_config.h"
#include "services/api/control_api_client.h"
#include "services/session/file_session_store.h"
#include "services/session/session_controller.h"
#include "support/errors.h"

using namespace ovrin;

namespace {
QCoro::Task<> activate(QString code, int* status) {
    try {
        const ApiConfig config = ApiConfig::resolve();
        const QString directory = ApiConfig::defaultConfigDirectory();
        std::shared_ptr<ControlApiClient> client = createControlApiClient(config.baseUri());
        DeviceIdentity identity = co_await DeviceIdentity::resolve();
        SessionController session(client, std::move(identity), std::make_shared<FileSessionStore>(directory));
        co_await session.activate(code);
        if (session.status() != SessionController::Status::authenticated) {
            std::fprintf(stderr, "not signed in: %s\n", qPrintable(session.lastErrorText()));
            co_return;
        }
        *status = 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "activation failed: %s\n", qPrintable(errorText(error)));
    }
}
}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_activate_session <activation code>\n");
        return 2;
    }
    int status = 1;
    QCoro::waitFor(activate(QString::fromLocal8Bit(argv[1]), &status));
    return status;
}
