import QtQuick
import QtQuick.Templates as T
import Parlora.Controls

// One entry of an ActionMenu: a menu item that Press activates. Hidden entries take no
// room; `danger` draws destructive actions in the danger colour.
T.ItemDelegate {
    id: entry
    property bool danger: false
    // Emitted after `triggered` when the entry was chosen; the menu closes on it.
    signal chosen()
    signal triggered()

    width: parent ? parent.width : implicitWidth
    implicitWidth: implicitContentWidth + 24
    implicitHeight: visible ? 30 : 0
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    contentItem: Text {
        leftPadding: 12
        text: entry.text
        color: !entry.enabled ? Theme.disabledText : entry.danger ? Theme.dangerText : Theme.text
        font.pixelSize: 13
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 4
        color: entry.down ? Theme.secondaryPressed
             : entry.hovered || entry.visualFocus ? Theme.secondaryHover : "transparent"
    }
    onClicked: {
        entry.triggered()
        entry.chosen()
    }
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    Accessible.role: Accessible.MenuItem
    Accessible.name: text
    Accessible.onPressAction: if (enabled) clicked()
}
