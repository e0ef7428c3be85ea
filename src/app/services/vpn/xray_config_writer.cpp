#include "services/vpn/xray_config_writer.h"

#include <QDir>

#include "models/xray_config.h"
#include "services/vpn/engine_file_names.h"
#include "support/file_io.h"
#include "support/json_fields.h"

namespace ovrin {

QByteArray xrayConfigText(const VlessClientConfig& config) {
    return dumpIndented(XrayConfig::build(config));
}

QString writeXrayConfig(const VlessClientConfig& config, const QString& configDirectory) {
    const QString name =
        engineConfigFileName(QStringLiteral("xray-"), config.accessId, QStringLiteral(".json"));
    const QByteArray text = xrayConfigText(config);
    ensurePrivateDirectory(configDirectory);
    const QString path = QDir(configDirectory).absoluteFilePath(name);
    // The file names the device's VLESS identity: owner-only from the first byte.
    writeOwnerOnlyFile(path, text);
    return path;
}

}  // namespace ovrin
