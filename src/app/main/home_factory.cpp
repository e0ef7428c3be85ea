#include "main/home_factory.h"

namespace ovrin {

QObject* createHomeController(SessionController*, QObject*) {
    // The home screen's controller arrives with the home screen.
    return nullptr;
}

}  // namespace ovrin
