#pragma once
// Finds every running engine process of this installation and stops it, only after proving it
// is ours; used before an update is installed. An xray whose program cannot be read stops
// everything: nothing is terminated then.
#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "services/vpn/xray_process_support.h"
#include "support/errors.h"

namespace ovrin {

OVRIN_EXCEPTION(VpnProcessGuardException, AppException)

// One engine process as the enumeration saw it.
struct VpnProcessRecord {
    std::optional<qint64> processId;
    QString name;
    std::optional<QString> executablePath;
    std::optional<qint64> creationUtcTicks;
};

// Which programs belong to this installation.
struct VpnOwnershipLayout {
    EnginePathStyle style = EnginePathStyle::windows;
    QString xrayName;                      // "xray.exe" (any letter case) / "xray"
    std::optional<QString> ownedXrayPath;  // the protected engine; absent when unknown
    QStringList ownedSuffixes;             // other engines, by the tail of their path

    // Windows: %ProgramData% (trimmed) + "\OvrinVPN\privileged\xray\xray.exe", absent when the
    // variable is absent or blank; the suffixes "\ovrinvpn\runtime\hysteria\hysteria.exe",
    // "\ovrinvpn\runtime\amneziawg\amneziawg.exe", "\ovrinvpn\privileged\sing-box\sing-box.exe"
    // compared on the normalised path.
    static VpnOwnershipLayout windows(const std::optional<QString>& programData);
    // POSIX: the protected engine at `xrayEnginePath` (absent when blank); the suffixes
    // "/OvrinVPN/runtime/hysteria/hysteria", "/OvrinVPN/runtime/amneziawg/amneziawg",
    // "/OvrinVPN/privileged/sing-box/sing-box", compared exactly.
    static VpnOwnershipLayout posix(const QString& xrayEnginePath);

    bool isXrayName(const QString& name) const;
    bool isOwnedXrayPath(const QString& path) const;
    bool hasOwnedSuffix(const QString& path) const;
};

// The Windows engine names and the enumeration script ("\n" after every line).
QString buildVpnProcessEnumerationScript();
// "Stop-Process -Id <pid>,<pid> -Force -ErrorAction Stop".
QString buildStopProcessesScript(const std::vector<qint64>& pids);

// The interpretation of the enumeration's answer: one JSON object is one record, an array gives
// its object elements. VpnProcessGuardException for a failed run, an empty answer or other data.
std::vector<VpnProcessRecord> parseVpnProcessEnumeration(int exitCode, const QString& standardOutput);

struct VpnProcessClassification {
    std::vector<VpnProcessRecord> owned;        // engine processes of this installation
    std::vector<VpnProcessRecord> unconfirmed;  // xray processes whose program cannot be read
};

VpnProcessClassification classifyVpnProcesses(const std::vector<VpnProcessRecord>& records,
                                              const VpnOwnershipLayout& layout);

class VpnProcessGuard {
  public:
    using Query = std::function<QCoro::Task<std::vector<VpnProcessRecord>>()>;
    // Terminates the given owned records (the POSIX form proves each once more before its signal).
    using Stop = std::function<QCoro::Task<>(std::vector<VpnProcessRecord> records)>;

    // Empty `query` / `stop` take the forms for this system.
    explicit VpnProcessGuard(VpnOwnershipLayout layout, Query query = {}, Stop stop = {},
                             std::chrono::milliseconds retryDelay = std::chrono::seconds(2));

    // Finishes when no owned engine process is left; VpnProcessGuardException otherwise.
    QCoro::Task<> ensureStopped();

    // The Windows forms: enumeration and Stop-Process through powershell.exe, 10 seconds each.
    static QCoro::Task<std::vector<VpnProcessRecord>> queryViaPowerShell(
        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    static QCoro::Task<> stopViaPowerShell(std::vector<VpnProcessRecord> records,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The POSIX forms: the process table, and SIGKILL for a record only while its pid still
    // has the record's start time and program.
    static QCoro::Task<std::vector<VpnProcessRecord>> queryProcessTable();
    static QCoro::Task<> stopIfUnchanged(std::vector<VpnProcessRecord> records);

  private:
    QCoro::Task<VpnProcessClassification> _classifyChecked();
    QCoro::Task<> _verifyOwnedXray(const std::vector<VpnProcessRecord>& owned);

    VpnOwnershipLayout _layout;
    Query _query;
    Stop _stop;
    std::chrono::milliseconds _retryDelay;
};

}  // namespace ovrin
