// GetIfTable2 and MIB_IF_ROW2 need the Vista-or-later interface of the IP helper API.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif

#include "platform/adapter_traffic.h"

#include <winsock2.h>
#include <ws2ipdef.h>  // before iphlpapi.h: netioapi.h declares the MIB_IF_ROW2 API only after it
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
