pragma ComponentBehavior: Bound
import QtQuick
import Parlora.Controls
import Parlora.I18n
import Parlora.Timeline
import Parlora.Attachments

// The open channel's timeline: oldest message first, older pages loaded 100 px from the
// top (rows put in front keep the rows on screen where they are, whatever their heights),
// the view reported to the controller on every scroll and after every change of rows,
// following the newest message while at the bottom, the jump highlight centred.
Item {
    id: panel
    required property TimelineController timeline
    required property TimelineModel rows
    required property MessageStore store
    required property I18n i18n
    // The message being edited in place (empty: none) and the editor the row shows for it.
    property string editingMessageId: ""
    property Component editorComponent: null
    // Saving, access URLs and thumbnails of the rows' files (null: no attachment blocks).
    property AttachmentActions attachmentActions: null
    // The open channel's name, for the list's accessible name.
    property string channelName

    signal editRequested(string messageId)
    signal linkActivated(string url)
    // A message author's avatar or name was pressed / asked for its menu.
    signal authorProfileRequested(string userId)
    signal authorMenuRequested(string userId, string displayName, Item origin, real x, real y)

    clip: true

    function t(key: string): string {
        void panel.i18n.revision // render again when the language changes
        return panel.i18n.t(key, {})
    }

    function distanceToBottom(): real {
        return list.contentHeight - (list.contentY - list.originY) - list.height
    }
    function report() {
        if (panel.timeline.channelId.length > 0)
            panel.timeline.reportGeometry(list.contentHeight, list.contentY - list.originY, list.height)
    }
    function afterRowsChanged() {
        if (panel.store.highlightedMessageId.length === 0 && panel.distanceToBottom() < 120)
            list.positionViewAtEnd()
        panel.report()
    }

    ListView {
        id: list
        objectName: "timelineList"
        anchors.fill: parent
        clip: true
        reuseItems: true
        boundsBehavior: Flickable.StopAtBounds
        // Room above the first row for the load-more bar.
        topMargin: panel.rows.hasMore ? 44 : 8
        model: panel.rows
        Accessible.role: Accessible.List
        Accessible.name: "#" + panel.channelName
        // Tab reaches the list; the row at the bottom of the view then takes the keys.
        activeFocusOnTab: true
        keyNavigationEnabled: true
        highlightFollowsCurrentItem: false
        onActiveFocusChanged: {
            if (!list.activeFocus || list.count === 0)
                return
            const current = list.currentItem
            const shown = current && current.y + current.height > list.contentY && current.y < list.contentY + list.height
            if (!shown) {
                const bottom = list.indexAt(list.width / 2, list.contentY + list.height - 2)
                list.currentIndex = bottom >= 0 ? bottom : list.count - 1
            }
        }

        delegate: MessageRow {
            id: rowDelegate
            i18n: panel.i18n
            editing: panel.editingMessageId.length > 0 && panel.editingMessageId === rowDelegate.messageId
            editor: panel.editorComponent
            attachmentActions: panel.attachmentActions
            channelId: panel.timeline.channelId
            onImageOpened: (messageId, attachment) => panel.showImage(messageId, attachment)
            onEditRequested: messageId => panel.editRequested(messageId)
            onReplyRequested: messageId => panel.timeline.replyTo(messageId)
            onDeleteRequested: messageId => panel.confirmDelete(messageId)
            onLinkActivated: url => panel.linkActivated(url)
            onAuthorActivated: authorId => panel.authorProfileRequested(authorId)
            onAuthorMenuRequested: (authorId, authorName, origin, x, y) =>
                panel.authorMenuRequested(authorId, authorName, origin, x, y)
        }

        onContentYChanged: {
            panel.report()
            if (list.count > 0 && panel.rows.hasMore && !panel.rows.loading && list.contentY - list.originY + list.topMargin < 100)
                panel.timeline.requestOlder()
        }
        onCountChanged: afterRows.restart()
        onHeightChanged: panel.report()
    }

    Connections {
        target: panel.timeline
        function onScrollToBottomRequested() { toBottom.restart() }
        function onCentreRowRequested(row: int) { list.positionViewAtIndex(row, ListView.Center) }
    }
    // An older page goes in front: the row at the top of the view stays where it is drawn,
    // whatever the heights of the rows that arrive above it.
    property int anchorRow: -1
    property real anchorOffset: 0
    // Left untyped on purpose: Qt 6.4's compiled bindings crash on the item lookups here.
    function keepTopRow(row) {
        const item = list.itemAtIndex(row)
        panel.anchorRow = item ? row : -1
        panel.anchorOffset = item ? item.y - list.contentY : 0
    }
    Connections {
        target: panel.rows
        function onOlderRowsAboutToBeInserted() {
            panel.keepTopRow(Math.max(0, list.indexAt(list.width / 2, list.contentY + 1)))
        }
        // Left untyped on purpose: Qt 6.4's compiled bindings crash on the item lookups here.
        function onOlderRowsInserted(count) {
            if (panel.anchorRow < 0)
                return
            const row = panel.anchorRow + count
            panel.anchorRow = -1
            list.positionViewAtIndex(row, ListView.Beginning)
            const item = list.itemAtIndex(row)
            if (item)
                list.contentY = item.y - panel.anchorOffset
        }
    }
    Connections {
        target: panel.store
        function onHighlightedMessageIdChanged() { afterRows.restart() }
    }
    // An edit started from the timeline gives the keys back to it when it ends.
    property bool editFromTimeline: false
    onEditingMessageIdChanged: {
        if (panel.editingMessageId.length > 0) {
            panel.editFromTimeline = list.activeFocus
            // The edited row is the current one, so that no other row takes the keys from its
            // editor when rows come and go around it (a reload of the channel).
            const edited = panel.store.rowOf(panel.timeline.channelId, panel.editingMessageId)
            if (edited >= 0)
                list.currentIndex = edited
        } else if (panel.editFromTimeline) {
            panel.editFromTimeline = false
            // The editor held the list's focus: it goes back to the edited row.
            if (list.currentItem)
                list.currentItem.forceActiveFocus()
            else
                list.forceActiveFocus()
        }
    }
    // A load that ends (an empty channel counts as read to the bottom) and a new channel
    // are reported too.
    Connections {
        target: panel.rows
        function onChannelStateChanged() { afterRows.restart() }
        function onChannelIdChanged() { afterRows.restart() }
    }

    // The next turn of the event loop, once the view has laid out the new rows.
    Timer {
        id: afterRows
        interval: 0
        onTriggered: panel.afterRowsChanged()
    }
    Timer {
        id: toBottom
        interval: 0
        onTriggered: {
            list.positionViewAtEnd()
            panel.report()
        }
    }


    // Above the first row while older history exists: the load-more button, or the
    // loading chip while a page runs. It sits in the list's top margin and scrolls away
    // with the first row.
    Item {
        objectName: "loadMoreBar"
        visible: panel.rows.hasMore && list.count > 0
        width: list.width
        height: 44
        y: -list.contentY + list.originY - list.topMargin
        PushButton {
            objectName: "loadMoreButton"
            anchors.centerIn: parent
            visible: !panel.rows.loading
            text: panel.t("common.loadMore")
            Accessible.name: text
            onClicked: panel.timeline.requestOlder()
        }
        Text {
            textFormat: Text.PlainText
            objectName: "loadingChip"
            anchors.centerIn: parent
            visible: panel.rows.loading
            text: panel.t("common.loading")
            color: Theme.textMuted
        }
    }

    // No rows and nothing loading: the empty card.
    Column {
        objectName: "timelineEmpty"
        visible: list.count === 0 && !panel.rows.loading && panel.timeline.channelId.length > 0
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 6
        Text { textFormat: Text.PlainText; text: panel.t("chat.empty.kicker"); color: Theme.accent; font.pixelSize: 12 }
        Heading { width: parent.width; text: panel.t("chat.empty.title"); font.pixelSize: 18 }
        BodyText { width: parent.width; text: panel.t("chat.empty.body"); muted: true; wrapMode: Text.Wrap }
    }

    // The image viewer and the delete confirmation are made from their files when first
    // needed: their controls are not part of building the timeline. Held untyped, since
    // naming their types would load them, and the controls, with the timeline.
    property var viewer: null
    property var deleteConfirm: null
    function showImage(messageId: string, attachment: var) {
        if (!panel.viewer)
            panel.viewer = panel.make("qrc:/qt/qml/Parlora/Attachments/ImageViewer.qml",
                                      { actions: panel.attachmentActions, i18n: panel.i18n })
        if (panel.viewer)
            panel.viewer.show(panel.timeline.channelId, messageId, attachment)
    }
    function confirmDelete(messageId: string) {
        if (!panel.deleteConfirm) {
            panel.deleteConfirm = panel.make("DeleteConfirmDialog.qml", { i18n: panel.i18n })
            if (panel.deleteConfirm)
                panel.deleteConfirm.confirmed.connect(id => panel.timeline.deleteMessage(id))
        }
        if (panel.deleteConfirm)
            panel.deleteConfirm.ask(messageId)
    }
    function make(file: string, properties: var): var {
        const component = Qt.createComponent(file)
        if (component.status !== Component.Ready) {
            console.warn(component.errorString())
            return null
        }
        return component.createObject(panel, properties)
    }
}
