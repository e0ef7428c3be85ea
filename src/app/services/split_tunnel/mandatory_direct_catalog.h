#pragma once
// The catalog of applications that always bypass the tunnel, compiled into the client as
// "assets/split_tunnel/mandatory_direct.json":
//   {"version": n, "packages": ["com.example.app", ...], "labels": {"com.example.app": "Label"}}
#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace ovrin {

class MandatoryDirectCatalog {
  public:
    // The compiled-in asset.
    static QString defaultAssetPath() {
        return QStringLiteral(":/assets/split_tunnel/mandatory_direct.json");
    }
    // Catalog files larger than this are not read.
    static constexpr qint64 kMaxBytes = 1024 * 1024;

    int version = 0;
    QStringList packages;        // valid names, trimmed, each once
    QStringList invalidEntries;  // string entries that failed validation, as written
    QMap<QString, QString> labels;
    std::optional<QString> loadError;

    bool hasIssues() const { return !invalidEntries.isEmpty() || loadError.has_value(); }

    // Decodes the catalog text; never fails (problems end in `loadError`).
    static MandatoryDirectCatalog fromText(const QByteArray& text);
    // Reads and decodes the asset; never fails.
    static QCoro::Task<MandatoryDirectCatalog> load(QString assetPath = defaultAssetPath());

    // "[SPLIT] mandatory catalog issues: invalid=[...] load=<error or null>".
    QString issuesLine() const;
};

}  // namespace ovrin
