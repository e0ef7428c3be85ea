// "session.json" as the client loads it, from any bytes: FileSessionStore::readNow answers a
// session or nothing and never fails; the same bytes read directly give a session, nothing, or
// JsonFormatException (which the store turns into nothing); a session survives being written and
// read back.
#include <QDir>
#include <QFile>

#include "fuzz_support.h"
#include "models/client_session.h"
#include "services/session/file_session_store.h"

using namespace ovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FileSessionStore store(fuzz::scratchDirectory() + QStringLiteral("/session"));
    static const bool made = QDir().mkpath(fuzz::scratchDirectory() + QStringLiteral("/session"));
    FUZZ_CHECK(made, QString());
    const QByteArray input = fuzz::bytes(data, size);
    {
        QFile file(store.filePath());
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(input) == input.size(),
                   file.errorString());
    }
    std::optional<ClientSession> loaded;
    try {
        loaded = store.readNow();
    } catch (...) {
        fuzz::fail("readNow never fails");
    }

    std::optional<ClientSession> direct;
    if (const auto value = parseJson(input)) {
        try {
            direct = ClientSession::fromJson(*value);
        } catch (const JsonFormatException&) {
        }
    }
    FUZZ_CHECK(loaded == direct, QString::fromUtf8(input.left(200)));
    if (!loaded) return 0;
    FUZZ_CHECK(loaded->isComplete(), loaded->text());
    fuzz::checkRoundTrip(*loaded);
    return 0;
}
