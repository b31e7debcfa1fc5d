import QtQuick
import QtQuick.Templates as T
import Parlora.Controls

// One entry of a ChoiceField's list.
T.ItemDelegate {
    id: entry
    property bool current: false
    implicitWidth: 200
    implicitHeight: 32
    hoverEnabled: true
    contentItem: Text {
        textFormat: Text.PlainText
        leftPadding: 8
        text: entry.text
        color: Theme.text
        font.pixelSize: 13
        font.bold: entry.current
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 4
        color: entry.down ? Theme.secondaryPressed
             : entry.highlighted || entry.hovered ? Theme.secondaryHover : "transparent"
    }
    Accessible.role: Accessible.ListItem
    Accessible.name: text
    Accessible.onPressAction: clicked()
}
