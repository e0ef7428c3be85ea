#pragma once
// Reads the state of the TUN adapter "OvrinVPN": Windows through Get-NetAdapter in PowerShell,
// POSIX from /sys/class/net and the interface's addresses.
#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

#include "support/errors.h"

namespace ovrin {

OVRIN_EXCEPTION(XrayTunException, AppException)
OVRIN_EXCEPTION(XrayTunNotReleasedException, XrayTunException)

inline const QString kXrayAdapterName = QStringLiteral("OvrinVPN");

struct XrayAdapterSnapshot {
    bool present = false;
    QString status;
    QString admin;
    QString description;
    QString connection;
    QStringList addresses;

    // "adapter is absent", or "adapter is present (status=… admin=… addresses=a,b connection=…
    // description=…)" with the empty parts left out.
    QString describe() const;
};

// The PowerShell adapter query for `name`, lines ending in a line feed. The name sits in a
// single-quoted PowerShell string (a single quote in it is doubled).
QString buildXrayAdapterProbeScript(const QString& name);

// The interpretation of the query's answer (`parseXrayAdapterResponse`): "null" is an absent
// adapter, a JSON object a present one; XrayTunException for a failed run, any standard error,
// an empty answer, invalid JSON or another JSON value.
XrayAdapterSnapshot parseXrayAdapterResponse(int exitCode, const QString& standardOutput,
                                             const QString& standardError);

class XrayAdapterInspector {
  public:
    virtual ~XrayAdapterInspector() = default;
    // The adapter's state now. `limit` bounds the query when given (a time-out is a
    // ProcessTimeoutException); otherwise the inspector's own limit applies.
    virtual QCoro::Task<XrayAdapterSnapshot> probe(std::optional<std::chrono::milliseconds> limit = {}) = 0;
};

// The Windows form (portable code, tested with a stand-in powershell.exe); 5 seconds per query.
class PowerShellXrayAdapterInspector : public XrayAdapterInspector {
  public:
    explicit PowerShellXrayAdapterInspector(QString name = kXrayAdapterName,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(5))
        : _name(std::move(name)), _timeout(timeout) {}
    QCoro::Task<XrayAdapterSnapshot> probe(std::optional<std::chrono::milliseconds> limit = {}) override;

  private:
    QString _name;
    std::chrono::milliseconds _timeout;
};

// The POSIX form: the interface as the kernel lists it in this network namespace (present,
// admin from IFF_UP, status from IFF_RUNNING, its addresses), with the details of its
// <sysClassNet>/<name> entry when that entry is the same interface: status from "operstate",
// connection from "carrier", description from the DEVTYPE of "uevent" (for example "tun").
class SysfsXrayAdapterInspector : public XrayAdapterInspector {
  public:
    explicit SysfsXrayAdapterInspector(QString name = kXrayAdapterName,
                                       QString sysClassNet = QStringLiteral("/sys/class/net"))
        : _name(std::move(name)), _sysClassNet(std::move(sysClassNet)) {}
    QCoro::Task<XrayAdapterSnapshot> probe(std::optional<std::chrono::milliseconds> limit = {}) override;

  private:
    QString _name;
    QString _sysClassNet;
};

std::unique_ptr<XrayAdapterInspector> createXrayAdapterInspector();

}  // namespace ovrin
