#include "platform/system_programs.h"

#include <windows.h>
#include <QDir>

namespace ovrin {
namespace {

// GetSystemDirectoryW answers the system folder itself, unlike %SystemRoot%, which the process
// that started the client could have set to anything.
QString systemDirectory() {
    wchar_t buffer[MAX_PATH + 1] = {};
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    if (length == 0 || length > MAX_PATH) return QStringLiteral("C:\\Windows\\System32");
    return QString::fromWCharArray(buffer, int(length));
}

}  // namespace

QString powerShellProgram() {
    return systemDirectory() + QStringLiteral("\\WindowsPowerShell\\v1.0\\powershell.exe");
}

QString whoamiProgram() {
    return systemDirectory() + QStringLiteral("\\whoami.exe");
}

}  // namespace ovrin
