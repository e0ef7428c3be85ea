/*
 * Implements the shared test helpers: folder paths fixed when the tests are built, a PATH with the
 * test tools folder in front, a line reader for text files, a console capture that collects
 * console lines into a list while it lives, and an environment guard that sets variables and puts
 * the old values back when it is destroyed.
 */
#include "test_support.h"

#include <QFile>

#include "support/console.h"


namespace ovrin::test {

QString outDir() { return QStringLiteral(OVRIN_TEST_OUT_DIR); }
QString sourceDir() { return QStringLiteral(OVRIN_SOURCE_DIR); }

QString fakeToolsPath() {
    // The folder goes in front with a colon separator, so its programs are found before any
    // program of the same name on the inherited PATH.
    return sourceDir() + QStringLiteral("/tests/doubles/fake_tools:") + qEnvironmentVariable("PATH");
}

QStringList readLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // Splitting "a\nb\n" gives ["a","b",""], which becomes ["a","b"]; only one empty entry is
    // dropped, so "a\n\n" keeps ["a",""].
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

ConsoleCapture::ConsoleCapture() {
    // The lambda holds `this`, which is why the destructor installs an empty sink before the
    // object goes away.
    setConsoleSink([this](const QString& line) { _lines << line; });
}
ConsoleCapture::~ConsoleCapture() { setConsoleSink({}); }
bool ConsoleCapture::contains(const QString& text) const {
    for (const auto& l : _lines)
        if (l.contains(text)) return true;
    return false;
}

ScopedEnv::ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<QString>>> values) {
    for (const auto& [name, value] : values) {
        const QByteArray key(name);
        // The old value is saved before anything changes; nullopt marks a variable that was unset,
        // as opposed to one that was set to an empty value.
        _saved.emplace_back(key, qEnvironmentVariableIsSet(name)
                                     ? std::optional<QByteArray>(qgetenv(name))
                                     : std::nullopt);
        if (value) qputenv(name, value->toUtf8());
        else qunsetenv(name);
    }
}
ScopedEnv::~ScopedEnv() {
    // Restoring in reverse order means a name listed twice ends up with its first saved value,
    // which is the value from before the guard.
    for (auto it = _saved.rbegin(); it != _saved.rend(); ++it) {
        if (it->second) qputenv(it->first.constData(), *it->second);
        else qunsetenv(it->first.constData());
    }
}

}  // namespace ovrin::test
