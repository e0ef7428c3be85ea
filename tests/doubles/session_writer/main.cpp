// session_writer <directory> [--fail-replace]: writes session A, then B, then A, ... through
// FileSessionStore until it is killed. Prints "ready" once the first write is on disk. With
// --fail-replace every atomic replace fails, so each write after the first takes the store's last
// resort, the in-place rewrite.
#include <QCoreApplication>
#include <cstdio>

#include "crash_sample.h"
#include "services/session/file_session_store.h"
#include "support/date_time.h"
#include "support/file_io.h"

using namespace ovrin;


int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    const bool failReplace = argc > 2 && qstrcmp(argv[2], "--fail-replace") == 0;
    const ClientSession sessions[2] = {test::crashSample(QStringLiteral("alpha"), 3), test::crashSample(QStringLiteral("beta"), 40)};
    FileSessionStore::ReplaceStep refuse = [](const QString&, const QString& to) {
        throw FileSystemException(QStringLiteral("cannot replace ") + to + QStringLiteral(": refused for the test"));
    };
    FileSessionStore{QString::fromLocal8Bit(argv[1])}.writeNow(sessions[0]);
    const FileSessionStore store(QString::fromLocal8Bit(argv[1]), failReplace ? refuse : FileSessionStore::ReplaceStep{});
    std::puts("ready");
    std::fflush(stdout);
    for (unsigned i = 1;; ++i) store.writeNow(sessions[i % 2]);
}
