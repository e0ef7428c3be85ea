#pragma once
// The tray menu as it is shown, on request: with OVRIN_TRAY_PROBE=1 in the environment the menu
// reports on standard output what the notification area's menu shows, for tests and screenshots
// that drive the real client from outside (a tray menu is not reachable otherwise there).
//   [TRAY] probe menu-open
//   [TRAY] probe item <key> <enabled> <x> <y> <width> <height> <label>
//                                      one per entry, in order ("separator"), global coordinates
//   [TRAY] probe menu-closed
//   [TRAY] probe item-changed <key> <enabled> <label> menu-visible=<true|false>
// Without the variable nothing is attached.
class QMenu;

namespace ovrin {

void attachTrayMenuProbe(QMenu* menu);

}  // namespace ovrin
