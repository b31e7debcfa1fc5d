import QtQuick
import QtQuick.Layouts
import Parlora.Controls
import Parlora.Shell
import Parlora.Servers

// Leaving a server, or deleting it: deletion asks for the server's name, typed exactly;
// Enter in that field confirms.
DialogFrame {
    id: dialog
    objectName: "serverExitDialog"
    property ServersModule module: null
    readonly property alias form: form

    kicker: Tr.t("serverManage.kicker")
    title: Tr.t(form.deleting ? "serverManage.title.delete" : "serverManage.title.leave")
    body: Tr.t(form.deleting ? "serverManage.body.delete" : "serverManage.body.leave")

    onOpened: form.deleting ? confirmField.forceActiveFocus() : buttons.focusCancel()

    ServerExitForm {
        id: form
        module: dialog.module
        onDone: dialog.close()
    }

    BodyText {
        objectName: "serverExitDetail"
        Layout.fillWidth: true
        text: Tr.t(form.deleting ? "serverManage.detail.delete" : "serverManage.detail.leave",
                   { name: form.serverName })
        wrapMode: Text.Wrap
    }

    ColumnLayout {
        Layout.fillWidth: true
        visible: form.deleting
        spacing: 4
        InputField {
            id: confirmField
            objectName: "serverNameConfirmField"
            Layout.fillWidth: true
            label: Tr.t("serverManage.confirmLabel")
            text: form.confirmation
            onTextEdited: form.confirmation = text
            onAccepted: form.submit()
        }
        BodyText {
            Layout.fillWidth: true
            text: Tr.t("serverManage.confirmHint")
            muted: true
            font.pixelSize: 11
            wrapMode: Text.Wrap
        }
    }

    DialogButtons {
        id: buttons
        cancelText: Tr.t("common.cancel")
        confirmText: form.busy ? Tr.t(form.deleting ? "common.deleting" : "common.processing")
                               : Tr.t(form.deleting ? "serverManage.action.delete" : "serverManage.action.leave")
        confirmKind: "danger"
        confirmEnabled: form.canSubmit
        onCancel: dialog.close()
        onConfirm: form.submit()
    }
}
