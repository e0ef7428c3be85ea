#pragma once
// Puts one of the two roots into the main window: the application root VyrVpnApp, or the
// start-up error screen (StartupErrorApp). Only one is ever shown.
#include <QQuickView>
#include <QString>

namespace ovrin {

// Registers the client's QML types and selects the Material style; safe to call again.
void registerQmlTypes();

// False when the QML cannot be created (its errors go to the console).
bool showApplicationRoot(QQuickView* view, bool tvMode);
bool showStartupErrorScreen(QQuickView* view, const QString& message);

}  // namespace ovrin
