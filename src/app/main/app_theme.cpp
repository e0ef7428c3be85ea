/*
 * Holds the two palettes, which share one seed colour, and the toggle that flips the theme and
 * notifies every colour property through one signal.
 */
#include "main/app_theme.h"

namespace ovrin {

ThemePalette themeFor(bool dark) {
    const QColor seed(0x8B, 0x9C, 0xFF);
    if (dark) return {seed, QColor(0x12, 0x15, 0x1D), QColor(0x09, 0x0B, 0x10), QColor(0xE3, 0xE5, 0xEE)};
    return {seed, QColor(Qt::white), QColor(0xF3, 0xF5, 0xFA), QColor(0x1A, 0x1C, 0x22)};
}

void AppTheme::_toggleTheme() {
    _isDark = !_isDark;
    Q_EMIT changed();
}

}  // namespace ovrin
