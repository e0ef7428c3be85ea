#pragma once
// Writes the Xray engine configuration of one access into the configuration directory.
#include <QByteArray>
#include <QString>

#include "models/vless_config.h"

namespace ovrin {

// The text of the document: two-space indentation, UTF-8, no line break after the closing brace.
QByteArray xrayConfigText(const VlessClientConfig& config);

// Writes "xray-" + access_id + ".json" (replacing earlier content, flushed to the disk) with
// xrayConfigText(config), creating the directory when missing; answers the file's path.
// The file carries the VLESS user id, which works like a password, so it is readable by its
// owner alone from its first byte (0600 on POSIX), also when an earlier file was wider open.
// Nothing is written when the parameters are incomplete (XrayConfigException) or the id is not
// a safe file-name component (EngineFileNameException); file errors are FileSystemException.
QString writeXrayConfig(const VlessClientConfig& config, const QString& configDirectory);

}  // namespace ovrin
