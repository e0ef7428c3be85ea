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

namespace ovrin {

// The session in a "session.json" text (what readNow reads from each file); nothing for an
// empty, unparseable or unusable text.
std::optional<ClientSession> sessionFromFileText(const QByteArray& bytes);

class FileSessionStore : public SessionStore {
public:
    static inline const QString fileName = QStringLiteral("session.json");
    // Puts a complete temporary in place of the file (replaceFileAtomically by default; the
    // crash tests pass one that always fails).
    using ReplaceStep = std::function<void(const QString& from, const QString& to)>;

    explicit FileSessionStore(QString directory, ReplaceStep replace = {});

    QString filePath() const;
    QString directory() const override { return _directory; }

    QCoro::Task<std::optional<ClientSession>> read() override;
    QCoro::Task<> write(ClientSession session) override;
    QCoro::Task<> clear() override;

    // The synchronous work behind read/write/clear (also used by the crash-safety tool).
    std::optional<ClientSession> readNow() const;
    void writeNow(const ClientSession& session) const;
    // Deletes "session.json", then its crash-left temporaries and the engine configuration files
    // ("hysteria-*.yaml", "xray-*.json", with theirs). Tries every file; FileSystemException for the
    // first one that stays.
    void clearNow() const;

private:
    QString _directory;
    ReplaceStep _replace;
};

}  // namespace ovrin
