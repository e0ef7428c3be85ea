// The answer of the Windows "other client running" query (AppProcessGuard::checkWindowsAnswer).
// Any standard output: it passes or fails with AppProcessGuardException, never another failure.
// And built answers (one object or a list of process records, any ids, paths of this program in
// another letter case or others): it fails exactly when a record with another id than ours runs
// this program.
#include <QDir>

#include "fuzz_support.h"
#include "services/app/app_process_guard.h"

using namespace ovrin;

namespace {

const QString kOwnPath = QStringLiteral("/opt/OvrinVPN/vyr_vpn.exe");
constexpr qint64 kOwnPid = 4242;

bool passes(const QByteArray& answer) {
    try {
        AppProcessGuard::checkWindowsAnswer(answer, kOwnPath, kOwnPid);
        return true;
    } catch (const AppProcessGuardException&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1) {
        passes(fuzz::bytes(data + 1, size - 1));
        return 0;
    }
    FuzzedDataProvider input(data + 1, size - 1);
    OrderedJson list = OrderedJson::array();
    bool otherCopy = false;
    const int count = input.ConsumeIntegralInRange<int>(1, 6);
    for (int i = 0; i < count; ++i) {
        const qint64 pid = input.ConsumeBool() ? kOwnPid : input.ConsumeIntegralInRange<qint64>(0, 1 << 30);
        QString path;
        switch (input.ConsumeIntegralInRange<int>(0, 2)) {
            case 0:
                path = kOwnPath;
                break;
            case 1:
                path = kOwnPath.toUpper();
                break;
            default:
                path = QLatin1Char('/') + fuzz::text(input, 40);
                break;
        }
        // Paths compare as the query's paths do: cleaned and lower-cased.
        if (pid != kOwnPid && QDir::cleanPath(path).toLower() == kOwnPath.toLower()) otherCopy = true;
        OrderedJson record = OrderedJson::object();
        record["ProcessId"] = pid;
        record["ExecutablePath"] = toStd(path);
        list.push_back(std::move(record));
    }
    const QByteArray answer = dumpCompact(list.size() == 1 && input.ConsumeBool() ? list[0] : list);
    FUZZ_CHECK(passes(answer) == !otherCopy, QString::fromUtf8(answer));
    return 0;
}
