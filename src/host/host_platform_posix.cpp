/*
 * Non-Windows builds: the three host hooks do nothing.
 */
#include "host_platform.h"

namespace ovrin::host {

void prepareProcess() {}
void applyWindowTheme(QWindow*) {}
void finishProcess() {}

}  // namespace ovrin::host
