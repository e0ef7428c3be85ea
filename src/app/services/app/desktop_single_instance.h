#pragma once
// One client per machine: holding a listening socket on 127.0.0.1:57432 is the lock.
#include <QtGlobal>

namespace ovrin {

class DesktopSingleInstance {
public:
    static constexpr quint16 kPort = 57432;

    // True when this process now holds the lock; false when the port cannot be bound (another
    // instance holds it). The socket stays in one process-wide slot until release().
    static bool acquire(quint16 port = kPort);
    // Empties the slot first, then closes the socket; does nothing when the slot is empty.
    static void release();
    static bool isHeld();
};

}  // namespace ovrin
