#pragma once
// Engine configuration files are named after the access id the Control API sends
// ("hysteria-" + id + ".yaml", "xray-" + id + ".json"). The id must be one safe file-name
// component on every platform, so it can never place a file outside the configuration directory.
#include <QString>

#include "support/errors.h"

namespace ovrin {

OVRIN_EXCEPTION(EngineFileNameException, AppException)

// Empty when `id` is a safe single file-name component, otherwise the reason it is not.
QString unsafeFileNameComponentReason(const QString& id);

// prefix + id + suffix; EngineFileNameException when the id is not a safe component.
QString engineConfigFileName(const QString& prefix, const QString& accessId, const QString& suffix);

}  // namespace ovrin
