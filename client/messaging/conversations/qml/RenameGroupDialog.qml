import QtQuick
import QtQuick.Controls
import Parlora.Controls
import Parlora.I18n
import Parlora.Conversations

// Renaming a group the user owns: the new name, at most 64 characters.
Dialog {
    id: dialog
    objectName: "renameGroupDialog"
    required property ConversationsModule module
    required property I18n i18n

    function t(key: string): string {
        void dialog.i18n.revision // render again when the language changes
        return dialog.i18n.t(key, {})
    }

    visible: dialog.module.renameOpen
    modal: true
    anchors.centerIn: parent
    width: 380
    title: dialog.t("social.rename.title")
    closePolicy: dialog.module.saving ? Popup.NoAutoClose : Popup.CloseOnPressOutside | Popup.CloseOnEscape
    onClosed: dialog.module.closeRename()
    onVisibleChanged: if (visible) nameField.text = dialog.module.center.title

    Column {
        width: parent.width
        spacing: 8
        BodyText { text: dialog.t("social.rename.kicker"); color: Theme.accent; font.pixelSize: 11 }
        BodyText { width: parent.width; text: dialog.t("social.rename.body"); muted: true; wrapMode: Text.Wrap }
        BodyText { text: dialog.t("social.rename.headingKicker") + " • " + dialog.t("social.rename.heading"); color: Theme.text }
        InputField {
            id: nameField
            objectName: "renameField"
            width: parent.width
            maximumLength: 64
            placeholderText: dialog.t("social.rename.placeholder")
            Accessible.name: dialog.t("social.rename.heading")
        }
        Row {
            spacing: 8
            PushButton {
                text: dialog.t("common.cancel")
                enabled: !dialog.module.saving
                Accessible.name: text
                onClicked: dialog.module.closeRename()
            }
            PushButton {
                objectName: "renameConfirm"
                kind: "primary"
                text: dialog.module.saving ? dialog.t("social.rename.saving") : dialog.t("social.rename.submit")
                enabled: !dialog.module.saving && nameField.text.trim().length > 0
                Accessible.name: text
                onClicked: dialog.module.confirmRename(nameField.text)
            }
        }
    }
}
