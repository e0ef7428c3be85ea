#pragma once
// The session in "session.json": written to a unique owner-only sibling temporary file, synced,
// then put in place atomically, so a crash never leaves a half-written session in place. Only
// when every atomic way fails is the file rewritten in place (the complete temporary stays beside
// it until that is done, and readNow() falls back on it). A temporary that cannot be written
// (disk full) fails the write and leaves the file as it was.
//
// clear() forgets the session and every file in the directory that carries its secret.
#include <QString>
#include <functional>

#include "services/session/session_store.h"
#include "support/file_io.h"

namespace ovrin {

// The session in a "session.json" text (what readNow reads from each file); nothing for an
// empty, unparseable or unusable text.
std::optional<ClientSession> sessionFromFileText(const QByteArray& bytes);

class FileSessionStore : public SessionStore {
public:
    static inline const QString fileName = QStringLiteral("session.json");
    // Puts a complete temporary in place of the file (replaceFileAtomically by default; the
    // crash tests pass one that always fails).
    using ReplaceStep = ovrin::ReplaceStep;

    explicit FileSessionStore(QString directory, ReplaceStep replace = {});

    QString filePath() const;
    QString directory() const override { return _directory; }

    QCoro::Task<std::optional<ClientSession>> read() override;
    QCoro::Task<> write(ClientSession session) override;
    QCoro::Task<> clear() override;

    // The synchronous work behind read/write/clear (also used by the crash-safety tool).
    std::optional<ClientSession> readNow() const;
    void writeNow(const ClientSession& session) const;
    // When "session.json" does not read but a complete temporary beside it does (an in-place
    // rewrite was cut short), writes that session back in place; start-up runs it before it
    // removes stale temporaries. FileSystemException when the write fails.
    void recoverNow() const;
    // Deletes "session.json", then its crash-left temporaries and the engine configuration files
    // ("hysteria-*.yaml", "xray-*.json", with theirs). Tries every file; FileSystemException for the
    // first one that stays.
    void clearNow() const;

private:
    QString _directory;
    ReplaceStep _replace;
};

}  // namespace ovrin
