pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Parlora.Controls
import Parlora.I18n
import Parlora.Conversations

// The group picker: an optional name with the count of picked people, then the friends to
// pick from. It creates a group or adds members, as the module opened it.
Dialog {
    id: dialog
    objectName: "groupPickerDialog"
    required property ConversationsModule module
    required property I18n i18n

    function t(key: string, params: var): string {
        void dialog.i18n.revision // render again when the language changes
        return dialog.i18n.t(key, params || {})
    }

    visible: dialog.module.pickerMode !== ConversationsModule.PickerClosed
    modal: true
    anchors.centerIn: parent
    width: 420
    title: dialog.module.pickerTitle
    // A click outside closes it unless it is saving.
    closePolicy: dialog.module.saving ? Popup.NoAutoClose : Popup.CloseOnPressOutside | Popup.CloseOnEscape
    onClosed: dialog.module.closePicker()
    onVisibleChanged: if (visible) nameField.text = dialog.module.pickerName

    Column {
        width: parent.width
        spacing: 8
        BodyText { width: parent.width; text: dialog.module.pickerDescription; muted: true; wrapMode: Text.Wrap }
        BodyText { text: dialog.t("social.groupPicker.kicker", {}) + " • " + dialog.t("social.groupPicker.optionalKicker", {}); color: Theme.accent; font.pixelSize: 11 }
        Row {
            spacing: 8
            BodyText { text: dialog.t("social.groupPicker.nameTitle", {}); color: Theme.text; font.bold: true }
            BodyText {
                objectName: "pickedCount"
                text: dialog.t("social.groupPicker.selectedCount", { count: dialog.module.picker.pickedCount })
                color: Theme.textMuted
            }
        }
        InputField {
            id: nameField
            objectName: "groupNameField"
            width: parent.width
            maximumLength: 64
            placeholderText: dialog.t("social.groupPicker.namePlaceholder", {})
            Accessible.name: dialog.t("social.groupPicker.nameTitle", {})
        }
        BodyText { text: dialog.t("social.groupPicker.friendsKicker", {}) + " • " + dialog.t("social.groupPicker.peopleTitle", {}); color: Theme.accent; font.pixelSize: 11 }
        BodyText {
            visible: dialog.module.picker.count === 0
            text: dialog.t("social.groupPicker.empty", {})
            muted: true
        }
        ListView {
            objectName: "pickerList"
            width: parent.width
            height: Math.min(contentHeight, 280)
            clip: true
            model: dialog.module.picker
            delegate: CheckField {
                id: entry
                required property string userId
                required property string displayName
                required property string username
                required property string sharedServerLabel
                required property bool picked
                width: ListView.view.width
                text: entry.displayName + "  " + entry.username + " • " + entry.sharedServerLabel
                label: entry.displayName
                checked: entry.picked
                onClicked: dialog.module.picker.toggle(entry.userId)
            }
        }
        Row {
            spacing: 8
            PushButton {
                text: dialog.t("common.cancel", {})
                enabled: !dialog.module.saving
                Accessible.name: text
                onClicked: dialog.module.closePicker()
            }
            PushButton {
                objectName: "groupPickerConfirm"
                kind: "primary"
                text: dialog.module.pickerConfirm
                enabled: !dialog.module.saving && dialog.module.picker.pickedCount > 0
                Accessible.name: text
                onClicked: dialog.module.confirmPicker(nameField.text)
            }
        }
    }
}
