pragma ComponentBehavior: Bound
import QtQuick
import Parlora.Controls
import Parlora.I18n
import Parlora.Attachments

// The files picked for the next message, above the composer's field: a preview or an
// icon, the name, the size with the upload state, and a remove button.
Column {
    id: tray
    objectName: "attachmentList"
    required property AttachmentList attachments
    required property I18n i18n
    property bool sending: false

    function t(key: string): string {
        void tray.i18n.revision
        return tray.i18n.t(key, {})
    }

    visible: tray.attachments.hasAttachments
    spacing: 4
    Accessible.role: Accessible.List
    Accessible.name: tray.t("chat.attachments")

    Repeater {
        model: tray.attachments
        delegate: Rectangle {
            id: item
            objectName: "pickedAttachment"
            required property string attachmentId
            required property string fileName
            required property string sizeText
            required property bool isImage
            required property url previewUrl
            required property int status
            required property string errorText
            readonly property string statusText: item.status === AttachmentStatus.Uploading ? tray.t("chat.attachment.uploading")
                                               : item.status === AttachmentStatus.Uploaded ? tray.t("chat.attachment.ready")
                                               : item.status === AttachmentStatus.Error ? item.errorText : ""
            width: tray.width
            height: 44
            radius: 6
            color: Theme.surfaceRaised
            border.color: item.status === AttachmentStatus.Error ? Theme.danger : Theme.border
            Accessible.role: Accessible.ListItem
            Accessible.name: item.fileName + (item.statusText.length > 0 ? " - " + item.statusText : "")

            Image {
                x: 6
                anchors.verticalCenter: parent.verticalCenter
                width: 32
                height: 32
                visible: String(item.previewUrl).length > 0
                source: item.previewUrl
                sourceSize.width: 64
                sourceSize.height: 64
                asynchronous: true
                fillMode: Image.PreserveAspectCrop
            }
            Icon {
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                visible: String(item.previewUrl).length === 0
                name: item.isImage ? "image" : "file"
                size: 20
            }
            Column {
                x: 46
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - x - removeButton.width - 16
                Text {
                    objectName: "pickedFileName"
                    width: parent.width
                    elide: Text.ElideMiddle
                    textFormat: Text.PlainText
                    text: item.fileName
                    color: Theme.text
                    font.pixelSize: 13
                    HoverHandler { id: nameHover }
                    HoverTip {
                        text: item.fileName
                        visible: nameHover.hovered
                    }
                }
                Text {
                    objectName: "pickedFileState"
                    width: parent.width
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    text: item.sizeText + (item.statusText.length > 0 ? " - " + item.statusText : "")
                    color: item.status === AttachmentStatus.Error ? Theme.errorText : Theme.textMuted
                    font.pixelSize: 11
                }
            }
            PushButton {
                id: removeButton
                objectName: "removeAttachmentButton"
                anchors.right: parent.right
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                iconName: "close"
                padding: 2
                leftPadding: 8
                rightPadding: 8
                enabled: !tray.sending
                Accessible.name: tray.t("chat.removeAttachment")
                onClicked: tray.attachments.removeAttachment(item.attachmentId)
            }
        }
    }
}
