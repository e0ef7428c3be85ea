#pragma once
// The session in "session.json": written to a unique sibling temporary file, flushed, then renamed
// over the file, so a crash never leaves a half-written session in place.
#include <QString>

#include "services/session/session_store.h"

namespace ovrin {

class FileSessionStore : public SessionStore {
public:
    static inline const QString fileName = QStringLiteral("session.json");

    explicit FileSessionStore(QString directory);

    QString filePath() const;

    QCoro::Task<std::optional<ClientSession>> read() override;
    QCoro::Task<> write(ClientSession session) override;
    QCoro::Task<> clear() override;

    // The synchronous work behind read/write (also used by the crash-safety tool).
    std::optional<ClientSession> readNow() const;
    void writeNow(const ClientSession& session) const;

private:
    QString _directory;
};

}  // namespace ovrin
