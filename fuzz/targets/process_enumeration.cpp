// The engine-process enumeration before an update (exit code and any standard output):
// parseVpnProcessEnumeration answers records or VpnProcessGuardException, never another failure.
// What the classification calls owned is proven ours: an xray at the protected engine path, or
// another engine under one of the installation's folders; an xray without a readable path is
// only ever unconfirmed. The stop command names nothing but the owned records' numbers.
#include <QRegularExpression>

#include "fuzz_support.h"
#include "services/vpn/vpn_process_guard.h"

using namespace ovrin;

namespace {

void checkClassification(const std::vector<VpnProcessRecord>& records, const VpnOwnershipLayout& layout,
                         const QString& detail) {
    const VpnProcessClassification result = classifyVpnProcesses(records, layout);
    std::vector<qint64> pids;
    for (const VpnProcessRecord& record : result.owned) {
        const QString path = record.executablePath.value_or(QString()).trimmed();
        FUZZ_CHECK(!path.isEmpty(), detail);
        FUZZ_CHECK(layout.isXrayName(record.name)
                       ? layout.isOwnedXrayPath(path)
                       : layout.isOwnedXrayPath(path) || layout.hasOwnedSuffix(path),
                   detail);
        if (record.processId) pids.push_back(*record.processId);
    }
    for (const VpnProcessRecord& record : result.unconfirmed)
        FUZZ_CHECK(
            layout.isXrayName(record.name) && record.executablePath.value_or(QString()).trimmed().isEmpty(),
            detail);
    if (pids.empty()) return;
    static const QRegularExpression stop(
        QStringLiteral("^Stop-Process -Id -?[0-9]+(?:,-?[0-9]+)* -Force -ErrorAction Stop\\z"));
    const QString script = buildStopProcessesScript(pids);
    FUZZ_CHECK(stop.match(script).hasMatch(), script);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const VpnOwnershipLayout windows = VpnOwnershipLayout::windows(QStringLiteral("C:\\ProgramData"));
    static const VpnOwnershipLayout posix =
        VpnOwnershipLayout::posix(QStringLiteral("/opt/ovrinvpn/privileged/xray/xray"));
    FuzzedDataProvider input(data, size);
    const int exitCode = input.ConsumeIntegralInRange<int>(0, 3) == 0 ? input.ConsumeIntegral<int>() : 0;
    const std::string raw = input.ConsumeRemainingBytesAsString();
    const QString standardOutput = QString::fromLocal8Bit(raw.data(), qsizetype(raw.size()));
    std::vector<VpnProcessRecord> records;
    try {
        records = parseVpnProcessEnumeration(exitCode, standardOutput);
    } catch (const VpnProcessGuardException& e) {
        FUZZ_CHECK(!e.message().isEmpty(), QString());
        return 0;
    }
    FUZZ_CHECK(exitCode == 0, QString::number(exitCode));
    const QString detail = fuzz::show(standardOutput);
    checkClassification(records, windows, detail);
    checkClassification(records, posix, detail);
    return 0;
}
