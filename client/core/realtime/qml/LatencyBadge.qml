pragma ComponentBehavior: Bound
import QtQuick
import Parlora.Controls
import Parlora.Realtime

// The realtime ping badge of the user panel: four bars whose count, colour and tooltip
// come from LatencyIndicator.
Item {
    id: badge
    objectName: "latencyBadge"
    property alias connection: indicator.store
    readonly property alias bars: indicator.bars
    readonly property alias look: indicator.look
    readonly property alias tooltip: indicator.tooltip

    implicitWidth: row.implicitWidth + 8
    implicitHeight: 22

    LatencyIndicator { id: indicator }

    readonly property color litColor: indicator.look === LatencyLook.Online ? "#3ba55d"
                                    : indicator.look === LatencyLook.Offline ? "#ed4245" : "#8e97ab"

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 2
        Repeater {
            model: [5, 8, 11, 14]
            Rectangle {
                required property int index
                required property int modelData
                y: 14 - modelData
                width: 3
                height: modelData
                radius: 1
                color: index < indicator.bars ? badge.litColor : "#4a4f5c"
            }
        }
    }

    HoverHandler { id: hover }
    HoverTip {
        text: indicator.tooltip
        visible: hover.hovered && text.length > 0
    }
    // Read as a text: the tooltip says the ping or that the connection is down.
    Accessible.role: Accessible.StaticText
    Accessible.name: indicator.tooltip
}
