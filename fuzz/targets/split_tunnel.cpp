// The split-tunnel files. "split_tunnel.json" as SplitTunnelStore::load reads it (parseJson, then
// userDirectEntries): the policy over any bytes keeps only valid package names, each once and
// none of the mandatory ones, and what it saves (toJson) reads back as the same user names.
// The mandatory catalog (MandatoryDirectCatalog::fromText) over any bytes: never fails; its names
// are valid, trimmed and unique, labels belong to those names, and a load error leaves no names.
#include <QSet>

#include "fuzz_support.h"
#include "models/split_tunnel_policy.h"
#include "services/split_tunnel/mandatory_direct_catalog.h"

using namespace ovrin;

namespace {

QStringList sorted(QStringList list) {
    std::sort(list.begin(), list.end());
    return list;
}

bool validUnique(const QStringList& names) {
    QSet<QString> seen;
    for (const QString& name : names) {
        if (!isPackageName(name) || name != name.trimmed()) return false;
        seen.insert(name);
    }
    return seen.size() == names.size();
}

void checkStore(const QByteArray& text) {
    static const QStringList mandatory = {QStringLiteral("com.example.bank"),
                                          QStringLiteral("org.example.gov")};
    const auto value = parseJson(text);
    if (!value) return;
    const QStringList entries = userDirectEntries(*value);
    const SplitTunnelPolicy policy(mandatory, entries, 3);
    const QString detail = QString::fromUtf8(text.left(300));
    FUZZ_CHECK(validUnique(policy.user()), detail);
    for (const QString& name : policy.user()) FUZZ_CHECK(!mandatory.contains(name), detail);
    for (const QString& entry : entries)
        if (isPackageName(entry.trimmed()) && !mandatory.contains(entry.trimmed()))
            FUZZ_CHECK(policy.user().contains(entry.trimmed()), detail);

    const QByteArray saved = dumpCompact(policy.toJson());
    const auto reread = parseJson(saved);
    FUZZ_CHECK(reread.has_value(), QString::fromUtf8(saved));
    const SplitTunnelPolicy again(mandatory, userDirectEntries(*reread), 3);
    FUZZ_CHECK(sorted(again.user()) == sorted(policy.user()), QString::fromUtf8(saved));
}

void checkCatalog(const QByteArray& text) {
    const MandatoryDirectCatalog catalog = MandatoryDirectCatalog::fromText(text);
    const QString detail = QString::fromUtf8(text.left(300));
    FUZZ_CHECK(validUnique(catalog.packages), detail);
    FUZZ_CHECK(!catalog.loadError || (catalog.packages.isEmpty() && catalog.labels.isEmpty()), detail);
    for (auto it = catalog.labels.cbegin(); it != catalog.labels.cend(); ++it)
        FUZZ_CHECK(catalog.packages.contains(it.key()) && !it.value().isEmpty() &&
                       it.value() == it.value().trimmed(),
                   detail);
    for (const QString& entry : catalog.invalidEntries) FUZZ_CHECK(!isPackageName(entry.trimmed()), detail);
    FUZZ_CHECK(catalog.issuesLine().startsWith(QStringLiteral("[SPLIT] mandatory catalog issues: ")), detail);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const QByteArray rest = fuzz::bytes(data + 1, size - 1);
    if (data[0] & 1)
        checkCatalog(rest);
    else
        checkStore(rest);
    return 0;
}
