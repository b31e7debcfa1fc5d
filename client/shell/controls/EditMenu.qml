pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Parlora.Controls

// The context menu of a text field; its entries come from TextEditActions.
T.Popup {
    id: menu
    property alias target: actions.target

    function openAt(x, y) {
        actions.refresh()
        menu.x = x
        menu.y = y
        menu.open()
    }

    TextEditActions { id: actions }

    padding: 4
    focus: true
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    implicitWidth: Math.max(160, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    background: Rectangle {
        radius: Theme.radius
        color: Theme.surfaceRaised
        border.color: Theme.secondaryBorder
    }

    contentItem: Column {
        Accessible.role: Accessible.PopupMenu
        Repeater {
            model: actions
            delegate: Entry {
                width: parent ? parent.width : implicitWidth
                onChosen: (command) => {
                    actions.trigger(command)
                    menu.close()
                }
            }
        }
    }

    // One entry of the menu; `chosen` carries its TextEditActions action.
    component Entry: T.ItemDelegate {
        id: entry
        required property int index
        required property int command
        required property string label
        required property bool available
        signal chosen(int command)
        objectName: "editAction_" + command
        implicitWidth: implicitContentWidth + 24
        implicitHeight: 30
        enabled: available
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        focus: index === 0
        contentItem: Text {
            textFormat: Text.PlainText
            leftPadding: 12
            text: entry.label
            color: entry.enabled ? Theme.text : Theme.disabledText
            font.pixelSize: 13
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 4
            color: entry.down ? Theme.secondaryPressed
                 : entry.hovered || entry.visualFocus ? Theme.secondaryHover : "transparent"
        }
        onClicked: entry.chosen(entry.command)
        Accessible.role: Accessible.MenuItem
        Accessible.name: label
        Accessible.onPressAction: if (enabled) clicked()
    }
}
