import QtQuick
import QtQuick.Templates as T
import Parlora.Controls

// The keyboard focus outline drawn around a control (or whenever `shown` says so).
Rectangle {
    property T.Control control
    property bool shown: control ? control.visualFocus : false
    anchors.fill: parent
    anchors.margins: -3
    radius: Theme.radius + 3
    color: "transparent"
    border.width: Theme.focusWidth
    border.color: Theme.focusRing
    visible: shown
}
