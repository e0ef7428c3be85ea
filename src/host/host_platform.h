#pragma once
// The host's operating-system pieces. Windows: console attach, COM, the dark title bar that
// follows AppsUseLightTheme. Elsewhere they do nothing.
class QWindow;

namespace ovrin::host {

// Before the application object exists.
void prepareProcess();
// Once the main window exists: title-bar theme now and whenever the system's colours change.
void applyWindowTheme(QWindow* window);
// After the event loop has ended.
void finishProcess();

}  // namespace ovrin::host
