/*
 * Reports TV mode when "--tv" is among the arguments or OVRIN_TV_MODE is exactly "1".
 */
#include "services/app/tv_environment.h"

#include <QtGlobal>

namespace ovrin {

bool TvEnvironment::detect(const QStringList& arguments) {
    if (arguments.contains(QLatin1String(kSwitch))) return true;
    return qEnvironmentVariable(kVariable) == QLatin1String("1");
}

}  // namespace ovrin
