// "session.json" as the client loads it, from any bytes: sessionFromFileText (what
// FileSessionStore::readNow runs on each file's bytes) answers a session or nothing and never
// fails; the same bytes read directly give a session, nothing, or JsonFormatException (which the
// store turns into nothing); a session survives being written and read back. One input in 64
// also goes through the file and readNow, which must agree.
#include <QDir>
#include <QFile>

#include "fuzz_support.h"
#include "models/client_session.h"
#include "services/session/file_session_store.h"

using namespace ovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool throughFile = data[0] < 4;
    const QByteArray input = fuzz::bytes(data + 1, size - 1);
    std::optional<ClientSession> loaded;
    try {
        loaded = sessionFromFileText(input);
    } catch (...) {
        fuzz::fail("sessionFromFileText never fails");
    }

    std::optional<ClientSession> direct;
    if (const auto value = parseJson(input)) {
        try {
            direct = ClientSession::fromJson(*value);
        } catch (const JsonFormatException&) {
        }
    }
    FUZZ_CHECK(loaded == direct, QString::fromUtf8(input.left(200)));
    if (loaded) {
        FUZZ_CHECK(loaded->isComplete(), loaded->text());
        fuzz::checkRoundTrip(*loaded);
    }
    if (!throughFile) return 0;

    static const FileSessionStore store(fuzz::scratchDirectory() + QStringLiteral("/session"));
    static const bool made = QDir().mkpath(fuzz::scratchDirectory() + QStringLiteral("/session"));
    FUZZ_CHECK(made, QString());
    {
        QFile file(store.filePath());
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(input) == input.size(),
                   file.errorString());
    }
    try {
        FUZZ_CHECK(store.readNow() == loaded, QString::fromUtf8(input.left(200)));
    } catch (...) {
        fuzz::fail("readNow never fails");
    }
    return 0;
}
