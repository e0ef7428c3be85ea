#pragma once
// Where the controller keeps the session between runs.
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

#include "models/client_session.h"

namespace ovrin {

class SessionStore {
public:
    virtual ~SessionStore() = default;
    // The stored session; nothing when missing, empty, unreadable or invalid. Never fails.
    virtual QCoro::Task<std::optional<ClientSession>> read() = 0;
    // Fails with FileSystemException (or another error) when the session cannot be stored.
    virtual QCoro::Task<> write(ClientSession session) = 0;
    // Forgets the stored session and every file that carries its secret; fails with
    // FileSystemException when a file cannot be deleted.
    virtual QCoro::Task<> clear() = 0;
    // The configuration directory the session lives in (empty for a store kept elsewhere).
    virtual QString directory() const { return {}; }
};

}  // namespace ovrin
