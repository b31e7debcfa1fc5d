import QtQuick
import QtQuick.Controls
import Parlora.Controls
import Parlora.I18n

// Asks before one of the user's own messages is deleted.
Dialog {
    id: confirm
    objectName: "deleteConfirm"
    required property I18n i18n
    readonly property string text: {
        void confirm.i18n.revision // follows the language
        return confirm.i18n.t("chat.deleteConfirm", {})
    }
    property string messageId
    signal confirmed(messageId: string)

    function ask(id: string) {
        confirm.messageId = id
        confirm.open()
    }

    anchors.centerIn: parent
    modal: true
    standardButtons: Dialog.Ok | Dialog.Cancel
    title: confirm.text
    focus: true
    // Enter confirms, Escape cancels: the question works with the keyboard alone.
    BodyText {
        text: confirm.text
        focus: true
        Keys.onReturnPressed: confirm.accept()
        Keys.onEnterPressed: confirm.accept()
    }
    onAccepted: confirm.confirmed(confirm.messageId)
}
