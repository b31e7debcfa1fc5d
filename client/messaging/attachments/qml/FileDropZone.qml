pragma ComponentBehavior: Bound
import QtQuick
import Parlora.Controls
import Parlora.I18n
import Parlora.Attachments

// Files dropped on the chat panel join the picked list; the overlay shows while files
// are dragged over it.
DropArea {
    id: zone
    objectName: "fileDropZone"
    required property DropTracker tracker
    required property AttachmentList attachments
    required property I18n i18n

    function t(key: string): string {
        void zone.i18n.revision
        return zone.i18n.t(key, {})
    }

    keys: ["text/uri-list"]
    onEntered: drag => {
        zone.tracker.enter(drag.hasUrls)
        if (drag.hasUrls)
            drag.accept(Qt.CopyAction)
    }
    onPositionChanged: drag => {
        if (drag.hasUrls)
            drag.accept(Qt.CopyAction)
    }
    onExited: zone.tracker.leave(true)
    onDropped: drop => {
        zone.tracker.reset()
        if (!drop.hasUrls)
            return
        drop.accept(Qt.CopyAction)
        zone.attachments.addUrls(drop.urls)
    }

    Rectangle {
        objectName: "dropOverlay"
        anchors.fill: parent
        visible: zone.tracker.overlayShown
        color: "#d9111214"
        border.color: Theme.accent
        border.width: 2
        radius: 8
        Column {
            anchors.centerIn: parent
            spacing: 6
            Heading {
                anchors.horizontalCenter: parent.horizontalCenter
                text: zone.t("chat.drop.title")
                font.pixelSize: 20
            }
            BodyText {
                anchors.horizontalCenter: parent.horizontalCenter
                text: zone.t("chat.drop.body")
                muted: true
            }
        }
    }
}
