#pragma once
// Puts one of the two roots into the main window: the application root VyrVpnApp, or the
// start-up error screen (StartupErrorApp). Only one is ever shown.
#include <QQuickView>
#include <QString>

namespace ovrin {

// Registers the client's QML types and selects the Material style; safe to call again.
void registerQmlTypes();

class SessionGate;

// False when the QML cannot be created (its errors go to the console). Without a gate the root
// shows its loading page.
bool showApplicationRoot(QQuickView* view, bool tvMode, SessionGate* gate = nullptr);
bool showStartupErrorScreen(QQuickView* view, const QString& message);

}  // namespace ovrin
