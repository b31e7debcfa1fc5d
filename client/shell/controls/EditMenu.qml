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
    implicitWidth: Math.max(160, column.implicitWidth + leftPadding + rightPadding)
    implicitHeight: column.implicitHeight + topPadding + bottomPadding

    background: Rectangle {
        radius: Theme.radius
        color: Theme.surfaceRaised
        border.color: Theme.secondaryBorder
    }

    contentItem: Column {
        id: column
        Accessible.role: Accessible.PopupMenu
        Repeater {
            model: actions
            delegate: T.ItemDelegate {
                id: entry
                required property int index
                required property int command
                required property string label
                required property bool available
                objectName: "editAction_" + command
                width: column.width
                implicitWidth: entryText.implicitWidth + 24
                implicitHeight: 30
                enabled: available
                hoverEnabled: true
                focusPolicy: Qt.StrongFocus
                focus: index === 0
                contentItem: Text {
                    id: entryText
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
                onClicked: {
                    actions.trigger(entry.command)
                    menu.close()
                }
                Accessible.role: Accessible.MenuItem
                Accessible.name: label
                Accessible.onPressAction: if (enabled) clicked()
            }
        }
    }
}
