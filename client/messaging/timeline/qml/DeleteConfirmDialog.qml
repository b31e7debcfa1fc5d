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
    BodyText { text: confirm.text }
    onAccepted: confirm.confirmed(confirm.messageId)
}
