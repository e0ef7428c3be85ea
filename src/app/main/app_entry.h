#pragma once
// The application library's entry, called by the host once its window exists.
#include <QtGlobal>

class QQuickView;

extern "C" {
// Starts the client in `window` (hidden until it has content). `argv` holds the `argc` start
// arguments after the program path, UTF-8. Answers 0 when start-up is under way; start-up ends
// the process itself through the event loop (0 for a relaunch or a second instance, 1 when the
// UI cannot be created). Non-zero: the client could not start at all.
Q_DECL_EXPORT int ovrin_app_main(int argc, const char* const* argv, QQuickView* window);
}

// The host resolves the entry by this name.
#define OVRIN_APP_ENTRY_NAME "ovrin_app_main"
using OvrinAppEntry = int (*)(int, const char* const*, QQuickView*);
