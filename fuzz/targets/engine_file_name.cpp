// Engine configuration file names from any access id: refused (EngineFileNameException), or one
// plain file-name component that stays inside the configuration directory on every platform.
#include <QDir>
#include <QFileInfo>

#include "fuzz_support.h"
#include "services/vpn/engine_file_names.h"

using namespace ovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    // The first flag picks the prefix and extension together, so "xray-" always goes with ".json"
    // and "hysteria-" with ".yaml"; both pairs reach the same id checks.
    const bool json = input.ConsumeBool();
    const QString id = fuzz::text(input, 256);
    QString name;
    try {
        name = engineConfigFileName(json ? QStringLiteral("xray-") : QStringLiteral("hysteria-"), id,
                                    json ? QStringLiteral(".json") : QStringLiteral(".yaml"));
    } catch (const EngineFileNameException& e) {
        // A refusal counts only if unsafeFileNameComponentReason also gives a reason, so the two
        // never disagree about an id.
        FUZZ_CHECK(!unsafeFileNameComponentReason(id).isEmpty(), fuzz::show(id));
        return 0;
    }
    const QString detail = fuzz::show(id);
    FUZZ_CHECK(unsafeFileNameComponentReason(id).isEmpty(), detail);
    // An accepted id holds no control character below 0x20 and no separator or colon of either
    // platform.
    for (const QChar c : id) {
        FUZZ_CHECK(
            c.unicode() >= 0x20 && c != QLatin1Char('/') && c != QLatin1Char('\\') && c != QLatin1Char(':'),
            detail);
    }
    FUZZ_CHECK(id != QLatin1String(".") && id != QLatin1String("..") && !id.endsWith(QLatin1Char('.')) &&
                   !id.endsWith(QLatin1Char(' ')),
               detail);
    // Resolving the name inside a fixed directory must leave that directory as its parent; any
    // escape would change it.
    const QDir directory(QStringLiteral("/cfg/OvrinVPN"));
    FUZZ_CHECK(QFileInfo(directory.absoluteFilePath(name)).absolutePath() == directory.absolutePath(),
               detail);
    return 0;
}
