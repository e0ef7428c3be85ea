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
    const QDir device(QDir(_sysClassNet).filePath(_name));
    XrayAdapterSnapshot snapshot;
    if (!device.exists()) co_return snapshot;
    snapshot.present = true;
    snapshot.status = readAttribute(device, "operstate");
    bool ok = false;
    const uint flags = readAttribute(device, "flags").toUInt(&ok, 16);
    if (ok) snapshot.admin = (flags & 0x1) ? QStringLiteral("up") : QStringLiteral("down");  // IFF_UP
    const QString carrier = readAttribute(device, "carrier");
    if (carrier == QLatin1String("1"))
        snapshot.connection = QStringLiteral("connected");
    else if (carrier == QLatin1String("0"))
        snapshot.connection = QStringLiteral("disconnected");
    const QStringList uevent = readAttribute(device, "uevent").split(QLatin1Char('\n'));
    for (const QString& line : uevent) {
        if (line.startsWith(QLatin1String("DEVTYPE="))) snapshot.description = line.mid(8);
    }
    for (const QNetworkAddressEntry& entry : QNetworkInterface::interfaceFromName(_name).addressEntries())
        snapshot.addresses << entry.ip().toString();
    co_return snapshot;
}

std::unique_ptr<XrayAdapterInspector> createXrayAdapterInspector() {
    return std::make_unique<SysfsXrayAdapterInspector>();
}

}  // namespace ovrin
