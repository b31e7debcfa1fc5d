import QtQuick
import Parlora.Controls

// The keyboard focus outline drawn around a control.
Rectangle {
    property Item control
    anchors.fill: parent
    anchors.margins: -3
    radius: Theme.radius + 3
    color: "transparent"
    border.width: Theme.focusWidth
    border.color: Theme.focusRing
    visible: control && control.visualFocus
}
