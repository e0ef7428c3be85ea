/*
 * Turns change notifications for one directory into a `changed` signal at most once per
 * `_spacing`: a change after a quiet spell emits at once, and later ones collapse into one
 * emission from the single-shot trailing timer.
 */
#include "services/vpn/xray_session_watcher.h"

namespace ovrin {

XraySessionWatcher::XraySessionWatcher(const QString& directory, std::chrono::milliseconds spacing,
                                       QObject* parent)
    : QObject(parent), _spacing(spacing) {
    _trailing.setSingleShot(true);
    _trailing.setTimerType(Qt::PreciseTimer);
    connect(&_trailing, &QTimer::timeout, this, &XraySessionWatcher::_emitChanged);
    connect(&_watcher, &QFileSystemWatcher::directoryChanged, this, &XraySessionWatcher::_onDirectoryChanged);
    _watching = _watcher.addPath(directory);
}

void XraySessionWatcher::_onDirectoryChanged() {
    if (_trailing.isActive()) return;  // one emission is already due
    // With no emission yet, the wait counts as a full spacing, so the first change emits at once;
    // with 200 ms spacing and 50 ms since the last emission, the timer fires in 150 ms.
    const auto since =
        std::chrono::milliseconds(_sinceLast.isValid() ? _sinceLast.elapsed() : _spacing.count());
    if (since >= _spacing)
        _emitChanged();
    else
        _trailing.start(_spacing - since);
}

void XraySessionWatcher::_emitChanged() {
    _sinceLast.start();
    Q_EMIT changed();
}

}  // namespace ovrin
