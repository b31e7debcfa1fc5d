pragma ComponentBehavior: Bound
import QtQuick
import Parlora.Controls
import Parlora.Shell

Column {
    id: stack
    objectName: "toastStack"
    spacing: 8
    visible: App.toasts.count > 0
    width: 340

    Repeater {
        model: App.toasts
        delegate: Rectangle {
            id: card
            required property string toastId
            required property string message
            required property int kind
            required property string icon
            objectName: "toast_" + toastId
            width: stack.width
            height: Math.max(44, body.implicitHeight + 20)
            radius: Theme.radius
            color: Theme.surfaceRaised
            border.color: kind === ToastStore.Error ? Theme.danger : kind === ToastStore.Success ? Theme.success : Theme.border
            Accessible.role: Accessible.StatusBar
            Accessible.name: message
            // Clicking a card dismisses it; so does the Press action.
            Accessible.onPressAction: App.toasts.remove(card.toastId)

            Row {
                anchors.fill: parent
                anchors.margins: 10
                spacing: 10
                Text {
                    textFormat: Text.PlainText
                    text: card.icon
                    color: card.kind === ToastStore.Error ? Theme.danger : card.kind === ToastStore.Success ? Theme.success : Theme.accent
                    font.bold: true
                    width: 22
                    Accessible.ignored: true
                }
                Text {
                    id: body
                    textFormat: Text.PlainText
                    text: card.message
                    color: Theme.text
                    wrapMode: Text.Wrap
                    width: parent.width - 32
                    Accessible.ignored: true
                }
            }
            MouseArea {
                anchors.fill: parent
                onClicked: App.toasts.remove(card.toastId)
            }
        }
    }
}
