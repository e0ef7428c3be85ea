/*
 * Builds the catalog of packages that must always go direct from a JSON object with "version",
 * "packages" and "labels". Valid package names are trimmed and deduplicated in order. Invalid
 * string entries are kept raw for reporting, and labels are kept only for listed packages. Read
 * and parse failures do not throw; they return a catalog carrying loadError, which issuesLine
 * reports together with the invalid entries.
 */
#include "services/split_tunnel/mandatory_direct_catalog.h"

#include <QFile>
#include <QSet>
#include <cmath>
#include <limits>

#include "models/split_tunnel_policy.h"
#include "support/json_fields.h"

namespace ovrin {
namespace {

// The result is an empty catalog that carries only the error.
MandatoryDirectCatalog failed(const QString& error) {
    MandatoryDirectCatalog catalog;
    catalog.loadError = error;
    return catalog;
}

// A JSON number cut toward zero, saturating at the range of int; 0 for anything else.
int versionOf(const OrderedJson& object) {
    const auto it = object.find("version");
    if (it == object.end() || !it->is_number()) return 0;
    const double value = it->get<double>();
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (value <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    // Example: 3.9 gives 3 and -2.5 gives -2.
    return static_cast<int>(value);
}

}  // namespace

MandatoryDirectCatalog MandatoryDirectCatalog::fromText(const QByteArray& text) {
    const auto value = parseJson(text);
    if (!value) return failed(QStringLiteral("mandatory catalog is not valid UTF-8 JSON"));
    if (!value->is_object()) return failed(QStringLiteral("mandatory catalog root is not a JSON object"));

    MandatoryDirectCatalog catalog;
    catalog.version = versionOf(*value);
    const auto list = value->find("packages");
    if (list != value->end() && list->is_array()) {
        QSet<QString> seen;
        for (const auto& element : *list) {
            // Non-string elements are skipped without being recorded as invalid.
            if (!element.is_string()) continue;
            const QString entry = fromStd(element.get<std::string>());
            const QString name = entry.trimmed();
            // The name is checked after trimming, but an invalid entry is recorded untrimmed,
            // once. A valid name seen again after trimming, such as " a.b " after "a.b", keeps
            // only its first position.
            if (!isPackageName(name)) {
                if (!catalog.invalidEntries.contains(entry)) catalog.invalidEntries.append(entry);
            } else if (!seen.contains(name)) {
                seen.insert(name);
                catalog.packages.append(name);
            }
        }
    }
    const auto labels = value->find("labels");
    if (labels != value->end() && labels->is_object()) {
        // Labels are attached only to packages accepted above. Their keys are compared untrimmed.
        const QSet<QString> known(catalog.packages.cbegin(), catalog.packages.cend());
        for (auto it = labels->begin(); it != labels->end(); ++it) {
            if (!it.value().is_string()) continue;
            const QString name = fromStd(it.key());
            const QString label = fromStd(it.value().get<std::string>()).trimmed();
            // A label that is empty after trimming is ignored.
            if (known.contains(name) && !label.isEmpty()) catalog.labels.insert(name, label);
        }
    }
    return catalog;
}

QCoro::Task<MandatoryDirectCatalog> MandatoryDirectCatalog::load(QString assetPath) {
    QFile file(assetPath);
    if (!file.open(QIODevice::ReadOnly))
        co_return failed(QStringLiteral("cannot read ") + assetPath + QStringLiteral(": ") +
                         file.errorString());
    // The size is checked before reading, and the read is also bounded to kMaxBytes + 1 bytes.
    if (file.size() > kMaxBytes) co_return failed(QStringLiteral("mandatory catalog is larger than 1 MiB"));
    co_return fromText(file.read(kMaxBytes + 1));
}

QString MandatoryDirectCatalog::issuesLine() const {
    return QStringLiteral("[SPLIT] mandatory catalog issues: invalid={") +
           invalidEntries.join(QStringLiteral(", ")) + QStringLiteral("} load=") +
           loadError.value_or(QStringLiteral("null"));
}

}  // namespace ovrin
