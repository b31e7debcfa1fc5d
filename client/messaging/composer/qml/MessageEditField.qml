import QtQuick
import Parlora.Controls
import Parlora.I18n
import Parlora.Composer

// The in-place editor of a message row: the text field with the mention list and the hint.
Column {
    id: root
    objectName: "messageEditor"
    required property MessageEditor editor
    required property I18n i18n
    spacing: 4

    DraftTextArea {
        id: field
        objectName: "editField"
        width: root.width
        draft: root.editor
        enabled: !root.editor.saving
        Accessible.name: {
            void root.i18n.revision
            return root.i18n.t("chat.action.edit", {})
        }
        Component.onCompleted: Qt.callLater(field.forceActiveFocus)

        MentionPopover {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.top
            anchors.bottomMargin: 6
            draft: root.editor
            i18n: root.i18n
        }
    }
    Text {
        textFormat: Text.PlainText
        text: {
            void root.i18n.revision
            return root.i18n.t("chat.editHint", {})
        }
        color: Theme.textMuted
        font.pixelSize: 11
    }
}
