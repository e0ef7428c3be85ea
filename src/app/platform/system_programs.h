#pragma once
// The Windows system programs the client runs, named by a path only administrators can change
// (the system directory, %SystemRoot%\System32), never looked up through PATH: the client runs
// elevated, and PATH can hold folders other users write to.
//
// On other systems the Windows form is built only for tests, and the bare file name lets the
// stand-ins the tests put first on PATH answer (the process runner resolves it).
#include <QString>

namespace ovrin {

// "powershell.exe": <system directory>\WindowsPowerShell\v1.0\powershell.exe on Windows.
QString powerShellProgram();
// "whoami.exe": <system directory>\whoami.exe on Windows.
QString whoamiProgram();

}  // namespace ovrin
