/*
 * Reads an adapter's byte totals from the two counter files in its sysfs statistics folder. Both
 * files must open and parse as numbers for any result.
 */
#include "platform/adapter_traffic.h"

#include <QFile>

namespace ovrin {
namespace {

std::optional<std::uint64_t> readCounter(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // At most 64 bytes are read, which is ample for a decimal 64-bit value. trimmed() removes the
    // trailing newline before parsing.
    const QByteArray text = file.read(64).trimmed();
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    // An empty or non-numeric file gives no value instead of zero.
    if (!ok) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

}  // namespace

std::optional<AdapterCounters> readAdapterCounters(const QString& adapterName, const QString& sysfsRoot) {
    // An adapter name is one path component: anything else cannot name an interface.
    if (adapterName.isEmpty() || adapterName.contains(QLatin1Char('/')) || adapterName == QLatin1String(".") ||
        adapterName == QLatin1String(".."))
        return std::nullopt;
    // A non-empty sysfsRoot points the read at another folder tree with the same layout.
    const QString root = sysfsRoot.isEmpty() ? QStringLiteral("/sys/class/net") : sysfsRoot;
    const QString dir = root + QLatin1Char('/') + adapterName + QStringLiteral("/statistics/");
    const auto received = readCounter(dir + QStringLiteral("rx_bytes"));
    const auto sent = readCounter(dir + QStringLiteral("tx_bytes"));
    // If one counter is missing, there is no result at all, never a pair with a zero in it.
    if (!received || !sent) return std::nullopt;
    return AdapterCounters{*received, *sent};
}

}  // namespace ovrin
