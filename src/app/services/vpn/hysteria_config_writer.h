#pragma once
// Writes the engine configuration of one access into the configuration directory.
#include <QString>

#include "models/hysteria_config.h"

namespace ovrin {

// Writes "hysteria-" + access_id + ".yaml" (UTF-8, replacing earlier content, synced) with
// the text of config.toYaml(deviceSecret), owner-only from the first byte (writeOwnerOnlyFile),
// creating the directory (private) when missing; answers the file's path. Nothing is written when the id is not a safe file-name component
// (EngineFileNameException) or a value cannot be written safely (HysteriaConfigException).
QString writeHysteriaConfig(const HysteriaClientConfig& config, const QString& deviceSecret,
                            const QString& configDirectory);

}  // namespace ovrin
