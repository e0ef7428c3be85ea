#pragma once
// How the paths of two programs are compared: links resolved where the file exists, separators
// and "." / ".." cleaned, and on Windows without regard to case.
#include <QString>

namespace ovrin {

QString comparableProgramPath(const QString& path);

}  // namespace ovrin
