#pragma once
// VLESS's "prepare and start": the protected Xray runtime check (every time, nothing cached), the
// parameters from the Control API, "xray-<id>.json" in the configuration directory, then the Xray
// engine with the checked engine program. A runtime that is not ready ends the attempt with its
// status text before anything is asked for or started.
#include <QString>

#include "home/connection_strategy.h"
#include "services/vpn/xray_runtime.h"

namespace ovrin {

class VlessConnectionStrategy : public ConnectionStrategy {
  public:
    // `runtime`: where the protected runtime is and what it must hold (empty: the installed one
    // and the table built into the program).
    VlessConnectionStrategy(QString configDirectory, XrayRuntime::Options runtime)
        : _configDirectory(std::move(configDirectory)), _runtime(std::move(runtime)) {}

    QCoro::Task<> prepareAndStart(ConnectionAttempt& attempt) override;

  private:
    QString _configDirectory;
    XrayRuntime::Options _runtime;
};

}  // namespace ovrin
