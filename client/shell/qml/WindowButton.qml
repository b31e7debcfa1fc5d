import QtQuick
import QtQuick.Templates as T
import Parlora.Controls
import Parlora.Shell

T.AbstractButton {
    id: button
    property string label
    property string iconName
    property bool danger: false
    width: 46
    height: parent ? parent.height : 36
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: clicked()
    HoverTip {
        text: button.label
        visible: button.hovered
        delay: 600
    }
    hoverEnabled: true
    background: Rectangle {
        color: button.hovered ? (button.danger ? Theme.danger : Theme.surfaceRaised) : "transparent"
    }
    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            name: button.iconName
            size: 16
        }
    }
}
