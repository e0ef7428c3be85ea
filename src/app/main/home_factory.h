#pragma once
// Builds the home screen's controller for the signed-in session.
#include <QObject>

namespace ovrin {

class SessionController;

QObject* createHomeController(SessionController* session, QObject* parent);

}  // namespace ovrin
