pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Parlora.Controls
import Parlora.I18n
import Parlora.Attachments

// A message's files under its content, in the message's order: images as buttons with a
// thumbnail (fetched through a fresh access URL and decoded off the GUI thread; the
// stored address when none can be had) that open the viewer, other files as rows with a
// save button. Thumbnails have a fixed box so that a row keeps its height when one loads,
// and are decoded at that box's size. A thumbnail names the message its attachment carries
// (not the block's): a reused row sets its message and its attachments one after the other,
// and must not ask for one message's attachment under another's id in between.
Column {
    id: block
    objectName: "attachmentBlock"
    required property var attachments
    required property string channelId
    required property string messageId
    required property AttachmentActions actions
    required property I18n i18n

    signal imageOpened(var attachment)

    function t(key: string, params: var): string {
        void block.i18n.revision // render again when the language changes
        return block.i18n.t(key, params)
    }

    spacing: 4
    Accessible.role: Accessible.Grouping
    Accessible.name: block.t("chat.attachmentsAria", {})

    Repeater {
        model: block.attachments
        delegate: Item {
            id: entry
            required property var modelData
            readonly property bool image: entry.modelData.isImage === true
            readonly property bool saving: {
                void block.actions.savingRevision
                return block.actions.isSaving(entry.modelData.id)
            }
            width: entry.image ? 260 : Math.min(block.width, 360)
            height: entry.image ? 196 : 44

            // An image: thumbnail, name and size; pressing it opens the viewer.
            T.AbstractButton {
                id: imageButton
                objectName: "imageAttachment"
                visible: entry.image
                anchors.fill: parent
                Accessible.role: Accessible.Button
                Accessible.name: block.t("chat.imagePreviewButtonAria", { fileName: entry.modelData.fileName })
                HoverTip {
                    text: entry.modelData.fileName
                    visible: imageButton.hovered
                }
                onClicked: block.imageOpened(entry.modelData)
                background: Rectangle {
                    radius: 6
                    color: Theme.surfaceRaised
                    border.color: imageButton.visualFocus ? Theme.focusRing : Theme.border
                }
                contentItem: Item {
                    Image {
                        objectName: "thumbnail"
                        x: 6
                        y: 6
                        width: parent.width - 12
                        height: 150
                        fillMode: Image.PreserveAspectFit
                        asynchronous: true
                        cache: true
                        sourceSize.width: 248
                        sourceSize.height: 150
                        source: entry.image && block.actions
                                ? block.actions.thumbnailSource(block.channelId, entry.modelData.messageId,
                                                                entry.modelData.id, entry.modelData.url)
                                : ""
                    }
                    Text {
                        x: 8
                        y: 160
                        width: parent.width - 16
                        elide: Text.ElideMiddle
                        textFormat: Text.PlainText
                        text: entry.modelData.fileName + "  ·  " + block.actions.formatSize(entry.modelData.sizeBytes)
                        color: Theme.textMuted
                        font.pixelSize: 12
                    }
                }
            }

            // Another file: icon, name, size and the save button.
            Rectangle {
                objectName: "fileAttachment"
                visible: !entry.image
                anchors.fill: parent
                radius: 6
                color: Theme.surfaceRaised
                border.color: Theme.border
                Icon {
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    name: "file"
                    size: 20
                }
                Column {
                    x: 38
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - x - saveButton.width - 16
                    Text {
                        objectName: "fileName"
                        width: parent.width
                        elide: Text.ElideMiddle
                        textFormat: Text.PlainText
                        text: entry.modelData.fileName
                        color: Theme.text
                        font.pixelSize: 13
                        HoverHandler { id: nameHover }
                        HoverTip {
                            text: entry.modelData.fileName
                            visible: nameHover.hovered
                        }
                    }
                    Text {
                        textFormat: Text.PlainText
                        text: block.actions.formatSize(entry.modelData.sizeBytes)
                        color: Theme.textMuted
                        font.pixelSize: 11
                    }
                }
                PushButton {
                    id: saveButton
                    objectName: "saveAttachmentButton"
                    anchors.right: parent.right
                    anchors.rightMargin: 6
                    anchors.verticalCenter: parent.verticalCenter
                    padding: 4
                    enabled: !entry.saving
                    text: entry.saving ? block.t("chat.savingFile", {})
                                       : block.actions.desktop ? block.t("common.save", {}) : block.t("common.download", {})
                    Accessible.name: text + " " + entry.modelData.fileName
                    onClicked: block.actions.save(block.channelId, block.messageId, entry.modelData.id,
                                                  entry.modelData.fileName)
                }
            }
        }
    }
}
