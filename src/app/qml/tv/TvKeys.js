.pragma library
// Keys of the TV layout. Only key-down events that are not repeats activate a control.

// VK_GAMEPAD_A as Windows reports it; other systems give no key for it.
var gamepadAVirtualKey = 0xC3

function isActivationKey(event) {
    switch (event.key) {
    case Qt.Key_Select:
    case Qt.Key_Enter:
    case Qt.Key_Return:
    case Qt.Key_Space:
        return true
    }
    return Qt.platform.os === "windows" && event.nativeVirtualKey === gamepadAVirtualKey
}

function activates(event) {
    return !event.isAutoRepeat && isActivationKey(event)
}

// "left", "right", "up", "down" for the arrow keys, "" for any other key.
function direction(event) {
    switch (event.key) {
    case Qt.Key_Left: return "left"
    case Qt.Key_Right: return "right"
    case Qt.Key_Up: return "up"
    case Qt.Key_Down: return "down"
    }
    return ""
}

// The control among `candidates` nearest to `from` in `dir`: its centre must lie on that side,
// and distance off the axis counts twice. Hidden and disabled controls are skipped.
function nearest(from, candidates, dir) {
    if (!from || dir === "") return null
    const origin = from.mapToItem(null, from.width / 2, from.height / 2)
    let best = null
    let bestScore = Infinity
    for (let i = 0; i < candidates.length; ++i) {
        const c = candidates[i]
        if (!c || c === from || !c.visible || !c.enabled) continue
        const p = c.mapToItem(null, c.width / 2, c.height / 2)
        const dx = p.x - origin.x
        const dy = p.y - origin.y
        let along, across
        if (dir === "left") { along = -dx; across = dy }
        else if (dir === "right") { along = dx; across = dy }
        else if (dir === "up") { along = -dy; across = dx }
        else { along = dy; across = dx }
        if (along <= 0.5) continue
        const score = along + 2 * Math.abs(across)
        if (score < bestScore) { bestScore = score; best = c }
    }
    return best
}
