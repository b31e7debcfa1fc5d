import QtQuick
import QtQuick.Layouts
import Parlora.Controls
import Parlora.Shell
import Parlora.Servers

// Creating a server or joining one by invite, on two tabs ("Create" first). Enter in a
// field submits its tab; the inline error is the failed request's text.
DialogFrame {
    id: dialog
    objectName: "createOrJoinDialog"
    property ServersModule module: null
    readonly property alias form: form
    readonly property bool creating: form.tab === CreateOrJoinForm.CreateTab

    kicker: Tr.t(creating ? "createServer.modal.createKicker" : "createServer.modal.joinKicker")
    title: Tr.t(creating ? "createServer.modal.createTitle" : "createServer.modal.joinTitle")
    body: Tr.t(creating ? "createServer.modal.createBody" : "createServer.modal.joinBody")

    function start() {
        form.reset()
        open()
    }

    onOpened: nameField.forceActiveFocus()

    CreateOrJoinForm {
        id: form
        module: dialog.module
        onDone: dialog.close()
        onTabChanged: (form.tab === CreateOrJoinForm.CreateTab ? nameField : inviteField).forceActiveFocus()
    }

    Row {
        Layout.fillWidth: true
        spacing: 8
        Accessible.role: Accessible.PageTabList
        PageTabButton {
            objectName: "createTab"
            text: Tr.t("createServer.modal.tabCreate")
            checked: dialog.creating
            onClicked: form.tab = CreateOrJoinForm.CreateTab
        }
        PageTabButton {
            objectName: "joinTab"
            text: Tr.t("createServer.modal.tabJoin")
            checked: !dialog.creating
            onClicked: form.tab = CreateOrJoinForm.JoinTab
        }
    }

    InputField {
        id: nameField
        objectName: "serverNameField"
        Layout.fillWidth: true
        visible: dialog.creating
        label: Tr.t("createServer.modal.nameLabel")
        placeholderText: Tr.t("createServer.modal.namePlaceholder")
        maximumLength: form.nameMax
        text: form.name
        onTextEdited: form.name = text
        onAccepted: form.submit()
    }

    InputField {
        id: inviteField
        objectName: "inviteField"
        Layout.fillWidth: true
        visible: !dialog.creating
        label: Tr.t("createServer.modal.joinCodeLabel")
        placeholderText: Tr.t("createServer.modal.joinCodePlaceholder")
        text: form.invite
        onTextEdited: form.invite = text
        onAccepted: form.submit()
    }

    BodyText {
        objectName: "formError"
        Layout.fillWidth: true
        visible: form.error.length > 0
        text: form.error
        color: Theme.errorText
        wrapMode: Text.Wrap
        Accessible.role: Accessible.AlertMessage
    }

    DialogButtons {
        cancelText: Tr.t("common.cancel")
        confirmText: dialog.creating
                     ? Tr.t(form.busy ? "common.creating" : "createServer.modal.createSubmit")
                     : Tr.t(form.busy ? "createServer.modal.validating" : "createServer.modal.joinSubmit")
        confirmEnabled: form.canSubmit
        onCancel: dialog.close()
        onConfirm: form.submit()
    }
}
