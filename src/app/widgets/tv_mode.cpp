/*
 * Resolves the attached TvMode.enabled flag by walking up from an object. parentOf prefers the
 * visual parent item over the QObject parent. attachedOf fetches an existing attached object
 * without creating one. The first ancestor whose flag has been set decides the value. Setting a
 * flag notifies the unset readers below it.
 */
#include "widgets/tv_mode.h"

#include <QQuickItem>

namespace ovrin {
namespace {

const QObject* parentOf(const QObject* object) {
    if (const auto* item = qobject_cast<const QQuickItem*>(object)) {
        if (item->parentItem()) return item->parentItem();
    }
    return object->parent();
}

TvModeAttached* attachedOf(const QObject* object) {
    // Passing false means an object that never used TvMode gets no attached object, so the result
    // is null.
    return qobject_cast<TvModeAttached*>(qmlAttachedPropertiesObject<TvMode>(object, false));
}

// Readers below an item learn about a change of its flag (items created before the root's
// value was set read it again).
void notifyBelow(const QQuickItem* item) {
    for (const QQuickItem* child : item->childItems()) {
        // Only unset readers are told, because a set one keeps its own value; the descent still
        // continues below it.
        if (auto* attached = attachedOf(child); attached && !attached->isSet()) Q_EMIT attached->enabledChanged();
        notifyBelow(child);
    }
}

}  // namespace

bool TvMode::of(const QObject* object) {
    for (const QObject* current = object; current; current = parentOf(current)) {
        // The walk starts at the object itself.
        if (const auto* attached = attachedOf(current); attached && attached->isSet()) return attached->value();
    }
    return false;
}

bool TvModeAttached::enabled() const { return TvMode::of(parent()); }

void TvModeAttached::setEnabled(bool value) {
    // The first assignment always emits, even when it stores false, because the value is now set.
    if (_set && _value == value) return;
    _set = true;
    _value = value;
    Q_EMIT enabledChanged();
    if (const auto* item = qobject_cast<const QQuickItem*>(parent())) notifyBelow(item);
}

}  // namespace ovrin
