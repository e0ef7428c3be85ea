#pragma once
// A YAML document read back with libyaml, for the writers' round-trip properties: scalars keep
// their text exactly as the parser resolved it (escapes undone), with their style.
#include <QString>
#include <optional>
#include <vector>

namespace ovrin::fuzz {

struct YamlNode {
    enum class Kind { scalar, sequence, mapping } kind = Kind::scalar;
    QString value;                // scalar text
    bool plain = false;           // a plain (unquoted) scalar
    std::vector<YamlNode> items;  // sequence items; for a mapping, the values of `keys`
    std::vector<QString> keys;    // mapping keys, in order, duplicates kept

    // The one entry under `key`; nothing when absent or repeated.
    const YamlNode* at(const QString& key) const;
};

// The single document in `text`; nothing when it does not parse or holds another number of
// documents. `error` tells why.
std::optional<YamlNode> parseYaml(const QByteArray& text, QString* error = nullptr);

}  // namespace ovrin::fuzz
