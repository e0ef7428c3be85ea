#pragma once
// The debug console: one line at a time, UTF-8, to standard error (or standard output where a
// line says so). Tests can capture both.
#include <QString>
#include <functional>

namespace ovrin {

void consoleLine(const QString& line);
// The same on standard output (status lines that belong there, such as "[SPLIT] ...").
void consoleStdoutLine(const QString& line);

// Replaces the console sink (tests); an empty function restores standard error.
void setConsoleSink(std::function<void(const QString&)> sink);

}  // namespace ovrin
