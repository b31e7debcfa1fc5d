pragma ComponentBehavior: Bound
import QtQuick
import Parlora.Controls
import Parlora.I18n
import Parlora.Timeline
import Parlora.Conversations

// The open conversation's messages with the channel timeline's rows, as a conversation
// shows them: every row in full, no reply, edit or delete actions, invites as cards, and the
// view moved to the newest message whenever the list grows or another conversation opens
// (after an older page it keeps the reading position instead).
Item {
    id: panel
    required property ConversationCenter center
    required property InviteCards invites
    required property I18n i18n
    signal linkActivated(string url)

    function t(key: string): string {
        void panel.i18n.revision // render again when the language changes
        return panel.i18n.t(key, {})
    }

    clip: true

    ListView {
        id: list
        objectName: "conversationList"
        anchors.fill: parent
        clip: true
        reuseItems: true
        boundsBehavior: Flickable.StopAtBounds
        // Room above the first row for the load-more bar, or for the lead block once the whole
        // history is in.
        topMargin: panel.center.hasMore ? 44 : lead.visible ? lead.height + 8 : 8
        model: panel.center.rows
        Accessible.role: Accessible.List
        Accessible.name: panel.center.title

        delegate: MessageRow {
            i18n: panel.i18n
            messageActions: false
            authorActions: false
            onLinkActivated: url => panel.linkActivated(url)
            dayInTime: true
            inviteCard: Component {
                InviteCard { invites: panel.invites }
            }
        }

        onContentYChanged: {
            if (list.count > 0 && panel.center.hasMore && !panel.center.loading && list.contentY - list.originY + list.topMargin < 100)
                panel.center.requestOlder()
        }
    }

    Connections {
        target: panel.center
        function onScrollToBottomRequested() { list.positionViewAtEnd() }
    }
    property int anchorRow: -1
    property real anchorOffset: 0
    Connections {
        target: panel.center.rows
        function onOlderRowsAboutToBeInserted() {
            const row = Math.max(0, list.indexAt(list.width / 2, list.contentY + 1))
            const item = list.itemAtIndex(row)
            panel.anchorRow = item ? row : -1
            panel.anchorOffset = item ? item.y - list.contentY : 0
        }
        // Left untyped on purpose, as in the channel timeline.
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

    // The start of the conversation: who it is with and what it is for. It sits in the
    // list's top margin and scrolls away with the first row.
    Column {
        id: lead
        objectName: "conversationLead"
        visible: !panel.center.loading && !panel.center.hasMore
        x: 12
        y: -list.contentY + list.originY - list.topMargin + 8
        width: list.width - 24
        spacing: 4
        Avatar { size: 48; name: panel.center.avatarLabel; source: panel.center.avatarUrl }
        Heading { text: panel.center.title; font.pixelSize: 18 }
        BodyText { text: panel.center.leadLabel; color: Theme.textMuted }
        BodyText { width: parent.width; text: panel.center.leadText; muted: true; wrapMode: Text.Wrap }
    }

    Item {
        objectName: "conversationLoadMoreBar"
        visible: panel.center.hasMore && list.count > 0
        width: list.width
        height: 44
        y: -list.contentY + list.originY - list.topMargin
        PushButton {
            anchors.centerIn: parent
            visible: !panel.center.loading
            text: panel.t("common.loadMore")
            Accessible.name: text
            onClicked: panel.center.requestOlder()
        }
        BodyText {
            anchors.centerIn: parent
            visible: panel.center.loading
            text: panel.t("common.loading")
            color: Theme.textMuted
        }
    }
}
