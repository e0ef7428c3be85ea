#pragma once
// The debug console: one line at a time, UTF-8, to standard error. Tests can capture it.
#include <QString>
#include <functional>

namespace ovrin {

void consoleLine(const QString& line);

// Replaces the console sink (tests); an empty function restores standard error.
void setConsoleSink(std::function<void(const QString&)> sink);

}  // namespace ovrin
