#include "services/vpn/hysteria_config_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "services/vpn/engine_file_names.h"

namespace ovrin {

QString writeHysteriaConfig(const HysteriaClientConfig& config, const QString& deviceSecret,
                            const QString& configDirectory) {
    const QString name = engineConfigFileName(QStringLiteral("hysteria-"), config.accessId, QStringLiteral(".yaml"));
    const QString text = config.toYaml(deviceSecret);
    if (!QDir().mkpath(configDirectory)) {
        throw HysteriaConfigException(QStringLiteral("could not create the configuration directory ") + configDirectory);
    }
    const QString path = QDir(configDirectory).absoluteFilePath(name);
    QFile file(path);
    const QByteArray bytes = text.toUtf8();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush()) {
        throw HysteriaConfigException(QStringLiteral("could not write ") + path + QStringLiteral(": ") + file.errorString());
    }
    return path;
}

}  // namespace ovrin
