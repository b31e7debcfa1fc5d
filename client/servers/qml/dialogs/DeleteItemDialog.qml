import QtQuick
import QtQuick.Layouts
import Parlora.Controls
import Parlora.Shell
import Parlora.Servers

// Confirming the deletion of a channel or category: its name, that it cannot be undone,
// and what happens to the list.
DialogFrame {
    id: dialog
    objectName: "deleteItemDialog"
    property ServersModule module: null
    readonly property alias form: form
    readonly property bool isChannel: form.itemKind === ChannelItemForm.ChannelItem

    kicker: Tr.t(isChannel ? "channelSidebar.modal.channelKicker" : "channelSidebar.modal.categoryKicker")
    title: Tr.t("channelSidebar.modal.deleteTitle")
    body: Tr.t(isChannel ? "channelSidebar.modal.deleteBodyChannel" : "channelSidebar.modal.deleteBodyCategory")

    onOpened: buttons.focusCancel()

    DeleteItemForm {
        id: form
        module: dialog.module
        onDone: dialog.close()
    }

    Heading {
        objectName: "deleteItemName"
        Layout.fillWidth: true
        text: form.name
        font.pixelSize: 15
    }
    BodyText {
        Layout.fillWidth: true
        text: Tr.t("channelSidebar.modal.noUndo")
        color: Theme.errorText
        wrapMode: Text.Wrap
    }

    DialogButtons {
        id: buttons
        cancelText: Tr.t("common.cancel")
        confirmText: Tr.t(form.busy ? "common.deleting" : "common.delete")
        confirmKind: "danger"
        confirmEnabled: !form.busy
        onCancel: dialog.close()
        onConfirm: form.submit()
    }
}
