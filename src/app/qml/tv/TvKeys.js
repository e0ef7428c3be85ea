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

// The control among `candidates` nearest to `from` in `dir`: it must lie wholly beyond `from`'s
// edge on that side; controls that overlap `from`'s band (its columns for up and down, its rows
// for left and right) come first, then the nearest by the distance of the centres, where distance
// off the axis counts twice. Hidden and disabled controls are skipped.
function nearest(from, candidates, dir) {
    if (!from || dir === "") return null
    const a = from.mapToItem(null, 0, 0, from.width, from.height)
    let best = null
    let bestScore = Infinity
    for (let i = 0; i < candidates.length; ++i) {
        const c = candidates[i]
        if (!c || c === from || !c.visible || !c.enabled) continue
        const b = c.mapToItem(null, 0, 0, c.width, c.height)
        let beyond, overlaps
        if (dir === "left") { beyond = b.x + b.width <= a.x + 1; overlaps = b.y < a.y + a.height && a.y < b.y + b.height }
        else if (dir === "right") { beyond = b.x >= a.x + a.width - 1; overlaps = b.y < a.y + a.height && a.y < b.y + b.height }
        else if (dir === "up") { beyond = b.y + b.height <= a.y + 1; overlaps = b.x < a.x + a.width && a.x < b.x + b.width }
        else { beyond = b.y >= a.y + a.height - 1; overlaps = b.x < a.x + a.width && a.x < b.x + b.width }
        if (!beyond) continue
        const dx = Math.abs((b.x + b.width / 2) - (a.x + a.width / 2))
        const dy = Math.abs((b.y + b.height / 2) - (a.y + a.height / 2))
        const horizontal = dir === "left" || dir === "right"
        const score = (horizontal ? dx + 2 * dy : dy + 2 * dx) + (overlaps ? 0 : 100000)
        if (score < bestScore) { bestScore = score; best = c }
    }
    return best
}
