#include "fuzz_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/secret_protection.h"

namespace ovrin::fuzz {

void fail(const char* property, const QString& detail) {
    std::fprintf(stderr, "\n== FUZZ PROPERTY BROKEN: %s\n", property);
    if (!detail.isEmpty()) std::fprintf(stderr, "== %s\n", detail.toUtf8().constData());
    std::fflush(stderr);
    std::abort();
}

QString scratchDirectory() {
    static std::unique_ptr<QTemporaryDir> dir = [] {
        const QString base =
            QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        auto made = std::make_unique<QTemporaryDir>(base + QStringLiteral("/ovrin-fuzz-XXXXXX"));
        if (!made->isValid()) fail("scratch directory", made->errorString());
        return made;
    }();
    return dir->path();
}

QString text(FuzzedDataProvider& data, size_t maxBytes) {
    const std::string raw = data.ConsumeRandomLengthString(maxBytes);
    return QString::fromUtf8(raw.data(), qsizetype(raw.size()));
}

QString show(const QString& text) {
    return show(OrderedJson(toStd(text)));
}

QString show(const OrderedJson& value) {
    return QString::fromStdString(value.dump(-1, ' ', true, OrderedJson::error_handler_t::replace));
}

}  // namespace ovrin::fuzz

namespace {

// Qt's warnings about odd input ("Broken filename passed to function" for a NUL in a path, and
// the like) are expected while fuzzing; printing one per input costs more than the input itself.
void dropQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) ovrin::fuzz::fail("Qt fatal message", message);
}

}  // namespace

// Once per run, before the first input: an application object, a device key of the run's own,
// and a time zone with summer time in its history, so local date-times meet their awkward hours.
// Qt's messages are dropped unless OVRIN_FUZZ_QT_MESSAGES is set.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (QFile::exists(QStringLiteral("/usr/share/zoneinfo/Europe/Moscow"))) qputenv("TZ", "Europe/Moscow");
    if (qEnvironmentVariableIsEmpty("OVRIN_FUZZ_QT_MESSAGES")) qInstallMessageHandler(dropQtMessage);
    static QCoreApplication app(*argc, *argv);
    ovrin::setDeviceKeyPath(ovrin::fuzz::scratchDirectory() + QStringLiteral("/key/device-key"));
    return 0;
}
