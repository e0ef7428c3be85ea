#pragma once
// Byte counters of a network adapter, read from the operating system.
#include <QString>
#include <cstdint>
#include <optional>

namespace ovrin {

struct AdapterCounters {
    std::uint64_t receivedBytes = 0;
    std::uint64_t sentBytes = 0;
};

// The adapter's received and sent byte totals; nothing when the adapter or its counters are
// unknown. On POSIX the counters come from <sysfsRoot>/<adapter>/statistics/{rx,tx}_bytes
// (sysfsRoot defaults to /sys/class/net); on Windows from the interface with that alias.
std::optional<AdapterCounters> readAdapterCounters(const QString& adapterName,
                                                   const QString& sysfsRoot = QString());

}  // namespace ovrin
