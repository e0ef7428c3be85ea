#include <QDir>
#include <QFile>
#include <QNetworkInterface>

#include "services/vpn/xray_adapter_inspector.h"

namespace ovrin {
namespace {

QString readAttribute(const QDir& device, const char* name) {
    QFile file(device.filePath(QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.read(4096)).trimmed();
}

}  // namespace

QCoro::Task<XrayAdapterSnapshot> SysfsXrayAdapterInspector::probe(std::optional<std::chrono::milliseconds>) {
    // Presence, flags and addresses come from the kernel's interface list of this process's
    // network namespace; sysfs shows the namespace of whoever mounted it, so its details are used
    // only when its entry is this very interface (same index).
    const QNetworkInterface adapter = QNetworkInterface::interfaceFromName(_name);
    XrayAdapterSnapshot snapshot;
    if (!adapter.isValid()) co_return snapshot;
    snapshot.present = true;
    snapshot.admin =
        adapter.flags().testFlag(QNetworkInterface::IsUp) ? QStringLiteral("up") : QStringLiteral("down");
    snapshot.status = adapter.flags().testFlag(QNetworkInterface::IsRunning) ? QStringLiteral("up")
                                                                             : QStringLiteral("down");
    for (const QNetworkAddressEntry& entry : adapter.addressEntries())
        snapshot.addresses << entry.ip().toString();

    const QDir device(QDir(_sysClassNet).filePath(_name));
    if (readAttribute(device, "ifindex") != QString::number(adapter.index())) co_return snapshot;
    if (const QString operstate = readAttribute(device, "operstate"); !operstate.isEmpty())
        snapshot.status = operstate;
    const QString carrier = readAttribute(device, "carrier");
    if (carrier == QLatin1String("1"))
        snapshot.connection = QStringLiteral("connected");
    else if (carrier == QLatin1String("0"))
        snapshot.connection = QStringLiteral("disconnected");
    for (const QString& line : readAttribute(device, "uevent").split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("DEVTYPE="))) snapshot.description = line.mid(8);
    }
    co_return snapshot;
}

std::unique_ptr<XrayAdapterInspector> createXrayAdapterInspector() {
    return std::make_unique<SysfsXrayAdapterInspector>();
}

}  // namespace ovrin
