#include "main/home_factory.h"

#include "home/home_controller.h"

namespace ovrin {

QObject* createHomeController(SessionController* session, QObject* parent) {
    return new HomeController(session, HomeSettings{}, parent);
}

}  // namespace ovrin
