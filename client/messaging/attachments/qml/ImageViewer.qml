pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Parlora.Controls
import Parlora.I18n
import Parlora.Attachments

// An image attachment over the whole window: a fresh access URL is asked for on opening
// (the stored address shows until it arrives, and stays when it fails); Escape, the close
// button or a press on the backdrop closes it, presses inside do not.
Popup {
    id: viewer
    objectName: "imageViewer"
    required property AttachmentActions actions
    required property I18n i18n

    property string channelId: ""
    property string messageId: ""
    property var attachment: ({})
    property string accessUrl: ""
    property bool requesting: false
    property string requestKey: ""
    property int requests: 0

    function t(key: string, params: var): string {
        void viewer.i18n.revision
        return viewer.i18n.t(key, params)
    }
    function show(channelId: string, messageId: string, attachment: var) {
        viewer.channelId = channelId
        viewer.messageId = messageId
        viewer.attachment = attachment
        viewer.accessUrl = ""
        viewer.requesting = true
        viewer.requests += 1
        viewer.requestKey = "viewer-" + viewer.requests
        viewer.actions.requestAccessUrl(viewer.requestKey, channelId, messageId, attachment.id)
        viewer.open()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: parent ? parent.width * 0.86 : 800
    height: parent ? parent.height * 0.86 : 600
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 0
    onClosed: {
        viewer.requestKey = "" // a late answer belongs to nobody
        viewer.requesting = false
    }

    Overlay.modal: Rectangle { color: "#cc000000" }
    background: Rectangle { color: Theme.surface; radius: 8; border.color: Theme.border }

    Connections {
        target: viewer.actions
        function onAccessUrlReady(requestKey: string, url: string) {
            // A failure (no address) keeps the stored one.
            if (requestKey === viewer.requestKey && viewer.requestKey.length > 0) {
                viewer.accessUrl = url
                viewer.requesting = false
            }
        }
    }

    // The content goes into the popup's content item (not a replacement of it).
    Item {
        objectName: "viewerDialog"
        anchors.fill: parent
        Accessible.role: Accessible.Dialog
        Accessible.name: viewer.t("chat.imagePreviewDialogAria", { fileName: viewer.attachment.fileName || "" })
        Item {
            id: toolbar
            width: parent.width
            height: 48
            Column {
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - x - tools.width - 24
                Text {
                    objectName: "viewerFileName"
                    width: parent.width
                    elide: Text.ElideMiddle
                    textFormat: Text.PlainText
                    text: viewer.attachment.fileName || ""
                    color: Theme.text
                    font.bold: true
                    HoverHandler { id: titleHover }
                    HoverTip {
                        text: viewer.attachment.fileName || ""
                        visible: titleHover.hovered
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    text: viewer.actions.formatSize(viewer.attachment.sizeBytes || 0)
                    color: Theme.textMuted
                    font.pixelSize: 11
                }
            }
            Row {
                id: tools
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                PushButton {
                    id: saveButton
                    objectName: "viewerSaveButton"
                    readonly property bool saving: {
                        void viewer.actions.savingRevision
                        return viewer.actions.isSaving(viewer.attachment.id || "")
                    }
                    enabled: !saving
                    text: saving ? viewer.t("chat.savingFile", {})
                                 : viewer.actions.desktop ? viewer.t("common.save", {}) : viewer.t("common.download", {})
                    Accessible.name: text
                    onClicked: viewer.actions.save(viewer.channelId, viewer.messageId, viewer.attachment.id,
                                                   viewer.attachment.fileName)
                }
                PushButton {
                    objectName: "viewerCloseButton"
                    iconName: "close"
                    Accessible.name: viewer.t("chat.imagePreviewClose", {})
                    onClicked: viewer.close()
                }
            }
        }
        Item {
            objectName: "viewerStage"
            anchors.top: toolbar.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 12
            Image {
                objectName: "viewerImage"
                anchors.fill: parent
                fillMode: Image.PreserveAspectFit
                asynchronous: true
                source: viewer.accessUrl.length > 0 ? viewer.accessUrl : (viewer.attachment.url || "")
            }
            Text {
                textFormat: Text.PlainText
                objectName: "viewerLoading"
                anchors.centerIn: parent
                visible: viewer.requesting && viewer.accessUrl.length === 0 && !(viewer.attachment.url)
                text: viewer.t("chat.imageLoading", {})
                color: Theme.textMuted
            }
        }
    }
}
