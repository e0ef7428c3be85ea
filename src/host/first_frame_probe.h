#pragma once
// Start-up measurement, on request: with OVRIN_FIRST_FRAME_PROBE=1 in the environment the window
// prints "first-frame-epoch-us <n>" when its first frame is on screen, then, a moment later,
// "peak-rss-kb <n>" and ends the process with 0. Used by bench/startup.
class QQuickWindow;

namespace ovrin::host {

void installFirstFrameProbe(QQuickWindow* window);

}  // namespace ovrin::host
