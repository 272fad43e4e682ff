pragma ComponentBehavior: Bound
import QtQuick
import Zarvo

// A controller drawn from rectangles, with one focusable hotspot per RetroPad button and per
// stick. The hotspots are RetroPad inputs, since a binding belongs to one; the controller family
// only changes the glyphs and where the d-pad and sticks sit. Every size is a fraction of the
// width, over a canvas 1.0 wide and 0.66 tall.
FocusScope {
    id: diagram

    property int family: 0
    property var bindings: null
    property int selection: 0
    readonly property var hotspots: hotspotsFor(family)

    signal activated(int kind, int index)

    implicitWidth: 460
    implicitHeight: Math.round(width * 0.66)

    function hotspotsFor(fam: int): var {
        const playStation = fam === 2
        const dpad = playStation ? Qt.point(0.21, 0.30) : Qt.point(0.35, 0.48)
        const face = Qt.point(0.79, 0.30)
        const lstick = playStation ? Qt.point(0.39, 0.48) : Qt.point(0.21, 0.30)
        const rstick = playStation ? Qt.point(0.61, 0.48) : Qt.point(0.63, 0.48)
        // South, east, west, north. SDL names a face button by its place, so the southern one
        // is SDL's A on every pad; a Nintendo pad has B printed there.
        const glyphs = playStation ? ["\u2715", "\u25CB", "\u25A1", "\u25B3"]
                     : (fam >= 3 && fam <= 5) ? ["B", "A", "Y", "X"] : ["A", "B", "X", "Y"]
        const d = 0.068
        const f = 0.095
        function spot(id, kind, x, y, w, h, shape, glyph) {
            return { id: id, kind: kind, x: x, y: y, w: w, h: h, shape: shape, glyph: glyph }
        }
        return [
            spot(12, 0, 0.15, 0.042, 0.125, 0.048, "pill", "L2"),
            spot(13, 0, 0.85, 0.042, 0.125, 0.048, "pill", "R2"),
            spot(10, 0, 0.15, 0.108, 0.125, 0.048, "pill", "L1"),
            spot(11, 0, 0.85, 0.108, 0.125, 0.048, "pill", "R1"),
            spot(4, 0, dpad.x, dpad.y - d, 0.052, 0.075, "rect", "\u25B2"),
            spot(5, 0, dpad.x, dpad.y + d, 0.052, 0.075, "rect", "\u25BC"),
            spot(6, 0, dpad.x - d, dpad.y, 0.075, 0.052, "rect", "\u25C0"),
            spot(7, 0, dpad.x + d, dpad.y, 0.075, 0.052, "rect", "\u25B6"),
            spot(0, 0, face.x, face.y + f, 0.078, 0.078, "circle", glyphs[0]),
            spot(8, 0, face.x + f, face.y, 0.078, 0.078, "circle", glyphs[1]),
            spot(1, 0, face.x - f, face.y, 0.078, 0.078, "circle", glyphs[2]),
            spot(9, 0, face.x, face.y - f, 0.078, 0.078, "circle", glyphs[3]),
            spot(0, 2, lstick.x, lstick.y, 0.130, 0.130, "circle", "\u2725"),
            spot(2, 2, rstick.x, rstick.y, 0.130, 0.130, "circle", "\u2725"),
            spot(14, 0, lstick.x, lstick.y + 0.098, 0.068, 0.034, "pill", "L3"),
            spot(15, 0, rstick.x, rstick.y + 0.098, 0.068, 0.034, "pill", "R3"),
            spot(2, 0, 0.435, 0.27, 0.086, 0.044, "pill", "\u25C4"),
            spot(3, 0, 0.565, 0.27, 0.086, 0.044, "pill", "\u25BA")
        ]
    }

    function kindOf(spot: var): int {
        return spot && spot.kind !== undefined ? spot.kind : 0
    }

    function indexOf(kind: int, id: int): int {
        for (let i = 0; i < hotspots.length; ++i) {
            if (kindOf(hotspots[i]) === kind && hotspots[i].id === id)
                return i
        }
        return -1
    }

    // Moves the selection to the nearest hotspot in a direction, following the drawn shape:
    // straight ahead beats nearer hotspots off to the side.
    function navigate(dx: int, dy: int): bool {
        const current = hotspots[selection]
        if (!current)
            return false
        let best = -1
        let bestScore = 0
        for (let i = 0; i < hotspots.length; ++i) {
            if (i === selection)
                continue
            const ox = hotspots[i].x - current.x
            const oy = hotspots[i].y - current.y
            const along = ox * dx + oy * dy
            if (along <= 0.001)
                continue
            const across = Math.abs(ox * dy - oy * dx)
            if (across > 1.6 * along)
                continue
            const score = along + 2 * across
            if (best < 0 || score < bestScore) {
                best = i
                bestScore = score
            }
        }
        if (best < 0)
            return false
        selection = best
        return true
    }

    Rectangle {
        width: diagram.width
        height: diagram.width * 0.66
        radius: Math.round(diagram.width * 0.11)
        color: Theme.surface
        border.width: 1
        border.color: Theme.surfaceRaised
    }

    Repeater {
        model: diagram.hotspots

        Item {
            id: hotspot

            required property var modelData
            required property int index
            readonly property int kind: diagram.kindOf(modelData)
            readonly property bool selected: diagram.selection === index
            property bool bound: true
            property bool conflicted: false

            function refresh() {
                const model = diagram.bindings
                if (!model) {
                    bound = true
                    conflicted = false
                    return
                }
                bound = model.isBound(kind, modelData.id)
                // A stick axis is read whole, and two sticks on different axes is normal.
                conflicted = kind === 0 && model.isConflicted(modelData.id)
            }

            objectName: "hotspot" + index
            x: modelData.x * diagram.width - width / 2
            y: modelData.y * diagram.width - height / 2
            width: modelData.w * diagram.width
            height: modelData.h * diagram.width
            Component.onCompleted: refresh()

            Connections {
                target: diagram.bindings
                ignoreUnknownSignals: true

                function onDataChanged(topLeft, bottomRight) {
                    const row = diagram.bindings.rowFor(hotspot.kind, hotspot.modelData.id)
                    if (row >= topLeft.row && row <= bottomRight.row)
                        hotspot.refresh()
                }

                function onModelReset() {
                    hotspot.refresh()
                }
            }

            Connections {
                target: diagram

                function onBindingsChanged() {
                    hotspot.refresh()
                }
            }

            Rectangle {
                id: ring

                anchors.fill: parent
                anchors.margins: -4
                radius: cap.radius + 4
                color: hotspot.selected ? Theme.focusGlow : "transparent"
                border.width: hotspot.selected ? 2 : 0
                border.color: Theme.focus
            }

            Rectangle {
                id: cap

                objectName: "cap"
                anchors.fill: parent
                radius: hotspot.modelData.shape === "circle" ? width / 2
                      : hotspot.modelData.shape === "pill" ? height / 2 : Theme.radius
                color: press.pressed ? Theme.accent
                     : hotspot.selected ? Theme.surfaceRaised : Theme.background
                border.width: 1
                border.color: hotspot.conflicted ? Theme.danger
                            : hotspot.bound ? Theme.surfaceRaised : Theme.warning

                Behavior on color {
                    ColorAnimation { duration: 120 }
                }
                Behavior on border.color {
                    ColorAnimation { duration: 120 }
                }
            }

            Text {
                anchors.centerIn: parent
                text: hotspot.modelData.glyph
                font.bold: true
                font.pixelSize: Math.max(9, Math.round(0.52 * Math.min(hotspot.width, hotspot.height)))
                color: hotspot.bound ? Theme.text : Theme.textDim
            }

            MouseArea {
                id: press

                anchors.fill: parent
                anchors.margins: -4
                preventStealing: true
                onClicked: {
                    diagram.selection = hotspot.index
                    diagram.activated(hotspot.kind, hotspot.modelData.id)
                }
            }
        }
    }
}
