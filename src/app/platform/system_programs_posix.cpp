/*
 * Outside Windows, answers the bare program names, so PATH resolves them.
 */
#include "platform/system_programs.h"

namespace ovrin {

QString powerShellProgram() {
    return QStringLiteral("powershell.exe");
}
QString whoamiProgram() {
    return QStringLiteral("whoami.exe");
}

}  // namespace ovrin
