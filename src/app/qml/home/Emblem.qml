import QtQuick
import QtQuick.Shapes

// The brand emblem: a gold shield with blue, red and tan figures, drawn on a 25 × 30 grid.
// The drawing is fixed, so it is built once and never redrawn.
Item {
    id: emblem
    implicitWidth: 25
    implicitHeight: 30
    layer.enabled: true
    layer.samples: 4

    Shape {
        width: 25
        height: 30
        scale: Math.min(emblem.width / 25, emblem.height / 30)
        transformOrigin: Item.TopLeft
        x: (emblem.width - 25 * scale) / 2
        y: (emblem.height - 30 * scale) / 2

        ShapePath {  // the shield
            strokeWidth: -1
            fillColor: "#FFD45C"
            PathSvg { path: "M2 1 L23 1 L23 16 C23 22 18 26.5 12.5 29 C7 26.5 2 22 2 16 Z" }
        }
        ShapePath {  // blue rounded shapes, lower left
            strokeWidth: -1
            fillColor: "#4D91D6"
            PathSvg { path: "M5 18.5 a2.2 2.2 0 1 1 4.4 0 a2.2 2.2 0 1 1 -4.4 0 Z M8.2 22.6 a1.7 1.7 0 1 1 3.4 0 a1.7 1.7 0 1 1 -3.4 0 Z" }
        }
        ShapePath {  // red figure across the middle
            strokeColor: "#C8323D"
            strokeWidth: 1.6
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: "M4.5 11 L8.5 7.5 L12.5 11 L16.5 7.5 L20.5 11" }
        }
        ShapePath {  // tan figure below it
            strokeColor: "#E2AF7A"
            strokeWidth: 1.3
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathSvg { path: "M5 14.2 L20 14.2 M13.5 17 L19 17 M14.5 19.8 L18 19.8" }
        }
    }
}
