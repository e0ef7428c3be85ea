#include "support/console.h"

#include <cstdio>

namespace ovrin {
namespace {
std::function<void(const QString&)>& sink() {
    static std::function<void(const QString&)> s;
    return s;
}
}  // namespace

void consoleLine(const QString& line) {
    if (sink()) {
        sink()(line);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

void setConsoleSink(std::function<void(const QString&)> s) { sink() = std::move(s); }

}  // namespace ovrin
