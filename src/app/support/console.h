#pragma once
// The debug console: one line at a time, UTF-8. Ordinary lines (the monitors' "[PING]", "[IP]",
// "[PROFILES]", "[HOME]", "[APP]" lines) go to standard output; the probes' failure lines go to
// standard error. Tests can capture both through one sink.
#include <QString>
#include <functional>

namespace ovrin {

// A line for standard output.
void consoleLine(const QString& line);
// A diagnostic line for standard error.
void consoleErrorLine(const QString& line);

// Replaces the console sink for both streams (tests); an empty function restores them.
void setConsoleSink(std::function<void(const QString&)> sink);

}  // namespace ovrin
