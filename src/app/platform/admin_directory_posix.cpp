#include "platform/admin_directory.h"

namespace ovrin {

void restrictToAdministrators(const QString&) {
    // A 0700 folder of the client's own user: another user (an unprivileged one, when the client
    // runs as root) cannot change anything inside.
}

}  // namespace ovrin
