/*
 * Builds the engine configuration file name from the access id, renders the YAML with the device
 * secret and writes it owner-only into the configuration directory, returning the absolute path.
 * File-system failures are rethrown as HysteriaConfigException naming the path, while errors from
 * the name builder pass through unchanged.
 */
#include "services/vpn/hysteria_config_writer.h"

#include <QDir>

#include "services/vpn/engine_file_names.h"
#include "support/file_io.h"

namespace ovrin {

QString writeHysteriaConfig(const HysteriaClientConfig& config, const QString& deviceSecret,
                            const QString& configDirectory) {
    const QString name = engineConfigFileName(QStringLiteral("hysteria-"), config.accessId, QStringLiteral(".yaml"));
    const QString text = config.toYaml(deviceSecret);
    // The path is built before writing so that the error message can name it.
    const QString path = QDir(configDirectory).absoluteFilePath(name);
    try {
        ensurePrivateDirectory(configDirectory);
        // The server address carries the device secret: owner-only from the first byte.
        writeOwnerOnlyFile(path, text.toUtf8());
    } catch (const FileSystemException& e) {
        throw HysteriaConfigException(QStringLiteral("could not write ") + path + QStringLiteral(": ") + e.message());
    }
    return path;
}

}  // namespace ovrin
