#pragma once
// A session store in memory: read() answers whatever the test put in `stored`.
#include <optional>

#include "services/session/session_store.h"

namespace ovrin::test {

class MemorySessionStore : public SessionStore {
  public:
    std::optional<ClientSession> stored;
    QCoro::Task<std::optional<ClientSession>> read() override { co_return stored; }
    QCoro::Task<> write(ClientSession session) override {
        stored = std::move(session);
        co_return;
    }
    QCoro::Task<> clear() override {
        stored.reset();
        co_return;
    }
};

// Awaits `task` and raises `*done` when it has ended, whichever way.
inline QCoro::Task<> flagWhenDone(QCoro::Task<> task, bool* done) {
    try {
        co_await std::move(task);
    } catch (...) {
    }
    *done = true;
}

}  // namespace ovrin::test
