import QtQuick
import QtQuick.Controls
import Parlora.Controls
import Parlora.Shell

// The confirmation before a link leaves the app: what it is, where it goes, and the full
// address to check. Shown while a link is pending; loaded from this file when first needed.
Item {
    id: layer
    readonly property var link: App.links.pendingLink
    readonly property bool busy: App.links.opening

    Dialog {
        id: dialog
        objectName: "externalLinkDialog"
        visible: !!layer.link
        modal: true
        anchors.centerIn: parent
        width: 440
        closePolicy: layer.busy ? Popup.NoAutoClose : Popup.CloseOnPressOutside | Popup.CloseOnEscape
        onClosed: App.links.clearPendingLink()

        Column {
            width: parent.width
            spacing: 8
            BodyText { text: Tr.t("externalLink.modal.kicker"); color: Theme.accent; font.pixelSize: 11 }
            Heading { width: parent.width; text: Tr.t("externalLink.modal.title") }
            BodyText { width: parent.width; text: Tr.t("externalLink.modal.body"); muted: true; wrapMode: Text.Wrap }
            Rectangle {
                width: parent.width
                height: card.implicitHeight + 16
                radius: Theme.radius
                color: Theme.surfaceRaised
                Column {
                    id: card
                    x: 8
                    y: 8
                    width: parent.width - 16
                    spacing: 4
                    BodyText {
                        objectName: "externalLinkTitle"
                        width: parent.width
                        font.bold: true
                        elide: Text.ElideRight
                        text: !layer.link ? ""
                              : layer.link.title || layer.link.host || Tr.t("externalLink.modal.defaultTitle")
                    }
                    BodyText {
                        visible: text.length > 0
                        width: parent.width
                        muted: true
                        elide: Text.ElideRight
                        text: !layer.link ? "" : layer.link.host || ""
                    }
                    BodyText {
                        objectName: "externalLinkUrl"
                        width: parent.width
                        wrapMode: Text.WrapAnywhere
                        font.family: "monospace"
                        font.pixelSize: 12
                        text: !layer.link ? "" : layer.link.url
                    }
                }
            }
            Row {
                spacing: 8
                PushButton {
                    objectName: "externalLinkCancel"
                    text: Tr.t("common.cancel")
                    enabled: !layer.busy
                    onClicked: App.links.clearPendingLink()
                }
                PushButton {
                    objectName: "externalLinkOpen"
                    kind: "primary"
                    text: layer.busy ? Tr.t("externalLink.modal.opening") : Tr.t("externalLink.modal.open")
                    enabled: !layer.busy
                    onClicked: App.links.openPending()
                }
            }
        }
    }
}
