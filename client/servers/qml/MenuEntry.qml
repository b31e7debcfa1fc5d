import QtQuick
import Parlora.Controls

// One entry of an ActionMenu: a menu item that a click, Enter, Space or the Press action
// activates. Hidden entries take no room; `danger` draws destructive actions in the
// danger colour. (Qt Quick's controls always report their own role, so this is an Item.)
Item {
    id: entry
    property string text
    property bool danger: false
    // `triggered` runs the entry's action; `chosen` follows and closes the menu.
    signal triggered()
    signal chosen()

    function activate() {
        if (!entry.enabled)
            return
        entry.triggered()
        entry.chosen()
    }

    width: parent ? parent.width : implicitWidth
    implicitWidth: label.implicitWidth + 24
    implicitHeight: visible ? 30 : 0
    activeFocusOnTab: true

    Rectangle {
        anchors.fill: parent
        radius: 4
        color: pointer.pressed ? Theme.secondaryPressed
             : pointer.containsMouse || entry.activeFocus ? Theme.secondaryHover : "transparent"
        border.width: entry.activeFocus ? Theme.focusWidth : 0
        border.color: Theme.focusRing
    }
    Text {
        id: label
        textFormat: Text.PlainText
        anchors.fill: parent
        leftPadding: 12
        rightPadding: 12
        text: entry.text
        color: !entry.enabled ? Theme.disabledText : entry.danger ? Theme.dangerText : Theme.text
        font.pixelSize: 13
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        Accessible.ignored: true
    }
    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        onClicked: entry.activate()
    }
    Keys.onReturnPressed: activate()
    Keys.onEnterPressed: activate()
    Keys.onSpacePressed: activate()

    Accessible.role: Accessible.MenuItem
    Accessible.name: text
    Accessible.focusable: true
    Accessible.onPressAction: activate()
}
