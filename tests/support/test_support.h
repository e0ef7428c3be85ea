#pragma once
// Small helpers shared by the tests.
#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <exception>
#include <functional>
#include <optional>
#include <vector>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotask.h>

namespace ovrin::test {

// Where the build put its programs (the host, data/app.so, doubles, tools).
QString outDir();
QString sourceDir();

// PATH with tests/doubles/fake_tools (powershell.exe, whoami.exe stand-ins) first.
QString fakeToolsPath();
// The lines of a text file (a final empty line dropped); empty when it cannot be read.
QStringList readLines(const QString& path);

// Captures console lines for the lifetime of the object.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    const QStringList& lines() const { return _lines; }
    bool contains(const QString& text) const;

private:
    QStringList _lines;
};

// Sets environment variables for a test's lifetime and restores them afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<QString>>> values);
    ~ScopedEnv();

private:
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> _saved;
};

namespace detail {
// QCoro::waitFor() never returns when the task throws, so the failure is caught inside and
// rethrown outside.
template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T>& result, std::exception_ptr& error) {
    try {
        result.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
}
inline QCoro::Task<> captureVoid(QCoro::Task<> task, std::exception_ptr& error) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
}
}  // namespace detail

// Runs the event loop until the task finishes; answers its result or rethrows its failure.
template <typename T>
T await(QCoro::Task<T>&& task) {
    std::optional<T> result;
    std::exception_ptr error;
    QCoro::waitFor(detail::capture<T>(std::move(task), result, error));
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}
inline void await(QCoro::Task<>&& task) {
    std::exception_ptr error;
    QCoro::waitFor(detail::captureVoid(std::move(task), error));
    if (error) std::rethrow_exception(error);
}

}  // namespace ovrin::test
