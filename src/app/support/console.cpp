/*
 * Sends each console line either to a replaceable sink or to a standard stream. Once a sink is
 * set, lines meant for standard error and for standard output both go to it and the stream is
 * ignored.
 */
#include "support/console.h"

#include <cstdio>

namespace ovrin {
namespace {
// A function-local static is built on its first call, so a line written during static
// initialisation still finds a valid object.
std::function<void(const QString&)>& sink() {
    static std::function<void(const QString&)> s;
    return s;
}

void writeLine(const QString& line, FILE* stream) {
    if (sink()) {
        sink()(line);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    // Flushing after each line makes it appear at once, even when the stream is fully buffered, as
    // standard output is when redirected.
    std::fflush(stream);
}
}  // namespace

void consoleLine(const QString& line) {
    writeLine(line, stderr);
}
void consoleStdoutLine(const QString& line) {
    writeLine(line, stdout);
}

void setConsoleSink(std::function<void(const QString&)> s) {
    sink() = std::move(s);
}

}  // namespace ovrin
