#include "platform/adapter_traffic.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>

namespace ovrin {

std::optional<AdapterCounters> readAdapterCounters(const QString& adapterName, const QString&) {
    if (adapterName.isEmpty()) return std::nullopt;
    MIB_IF_TABLE2* table = nullptr;
    if (GetIfTable2(&table) != NO_ERROR || !table) return std::nullopt;
    std::optional<AdapterCounters> result;
    const std::wstring wanted = adapterName.toStdWString();
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IF_ROW2& row = table->Table[i];
        if (_wcsicmp(row.Alias, wanted.c_str()) != 0) continue;
        result = AdapterCounters{static_cast<std::uint64_t>(row.InOctets), static_cast<std::uint64_t>(row.OutOctets)};
        break;
    }
    FreeMibTable(table);
    return result;
}

}  // namespace ovrin
