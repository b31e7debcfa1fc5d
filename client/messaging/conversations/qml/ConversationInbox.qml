pragma ComponentBehavior: Bound
import QtQuick
import Parlora.Controls
import Parlora.I18n
import Parlora.Conversations

// The inbox at the left of the friends workspace: heading, search and type filters, the
// draft row while a new direct message is being started, and the conversations newest first.
Rectangle {
    id: inbox
    objectName: "conversationInbox"
    required property ConversationsModule module
    required property I18n i18n

    function t(key: string): string {
        void inbox.i18n.revision // render again when the language changes
        return inbox.i18n.t(key, {})
    }

    color: Theme.background
    border.color: Theme.border

    Column {
        id: head
        x: 12
        y: 12
        width: parent.width - 24
        spacing: 6
        BodyText { text: inbox.t("social.inbox.kicker"); color: Theme.accent; font.pixelSize: 12 }
        Heading { width: parent.width; text: inbox.t("social.inbox.title"); font.pixelSize: 18 }
        BodyText {
            objectName: "inboxSubtitle"
            width: parent.width
            text: inbox.module.inboxSubtitle
            muted: true
            wrapMode: Text.Wrap
        }
        InputField {
            objectName: "inboxSearch"
            width: parent.width
            placeholderText: inbox.t("social.inbox.searchPlaceholder")
            Accessible.name: inbox.t("social.inbox.searchAria")
            onTextChanged: inbox.module.inbox.query = text
        }
        Row {
            spacing: 4
            Repeater {
                model: [
                    { key: "social.inbox.filter.all", value: 0 },
                    { key: "social.inbox.filter.direct", value: 1 },
                    { key: "social.inbox.filter.group", value: 2 }
                ]
                delegate: PushButton {
                    required property var modelData
                    text: inbox.t(modelData.key)
                    kind: inbox.module.inbox.filter === modelData.value ? "primary" : "secondary"
                    padding: 4
                    Accessible.name: text
                    onClicked: inbox.module.inbox.filter = modelData.value
                }
            }
        }
        // A new direct message that has no conversation yet.
        Rectangle {
            objectName: "inboxDraftRow"
            visible: inbox.module.hasDraftRow
            width: parent.width
            height: visible ? 52 : 0
            radius: 6
            color: Theme.surfaceRaised
            Accessible.role: Accessible.ListItem
            Accessible.name: inbox.module.draftName + " " + inbox.module.draftLine
            Row {
                x: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Avatar {
                    size: 32
                    name: inbox.module.draftName
                    source: inbox.module.draftAvatarUrl
                }
                Column {
                    BodyText { text: inbox.module.draftName; color: Theme.text; font.bold: true }
                    BodyText {
                        text: inbox.module.draftLine
                        color: Theme.textMuted
                        font.pixelSize: 12
                    }
                }
            }
        }
    }

    ListView {
        id: list
        objectName: "inboxList"
        anchors.top: head.bottom
        anchors.topMargin: 8
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        model: inbox.module.inbox
        Accessible.role: Accessible.List
        Accessible.name: inbox.t("social.inbox.title")
        delegate: Rectangle {
            id: item
            required property string conversationId
            required property string title
            required property string avatarLabel
            required property string time
            required property string typeLabel
            required property int voiceCount
            required property int unreadCount
            required property string lastLine
            required property bool selected
            objectName: "inboxItem"
            width: ListView.view.width
            height: 64
            color: item.selected ? Theme.surfaceRaised : "transparent"
            Accessible.role: Accessible.ListItem
            Accessible.name: item.title + ", " + (item.lastLine.length > 0 ? item.lastLine : inbox.t("social.inbox.noMessages"))
            Accessible.selected: item.selected
            MouseArea {
                anchors.fill: parent
                onClicked: inbox.module.selectConversation(item.conversationId)
            }
            Row {
                x: 10
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Avatar { size: 36; name: item.avatarLabel }
                Column {
                    width: item.width - 70
                    Row {
                        spacing: 6
                        BodyText {
                            width: Math.min(implicitWidth, item.width - 150)
                            text: item.title
                            color: Theme.text
                            font.bold: true
                            elide: Text.ElideRight
                        }
                        BodyText { text: item.time; color: Theme.textMuted; font.pixelSize: 11 }
                        Rectangle {
                            objectName: "unreadBadge"
                            visible: item.unreadCount > 0
                            width: 18
                            height: 18
                            radius: 9
                            color: Theme.danger
                            BodyText { anchors.centerIn: parent; text: item.unreadCount; color: "white"; font.pixelSize: 11 }
                        }
                    }
                    BodyText {
                        text: item.typeLabel + (item.voiceCount > 0 ? " • " + inbox.i18n.t("social.inbox.inVoiceCount", { count: item.voiceCount }) : "")
                        color: Theme.textMuted
                        font.pixelSize: 11
                    }
                    BodyText {
                        width: parent.width
                        text: item.lastLine.length > 0 ? item.lastLine : inbox.t("social.inbox.noMessages")
                        textFormat: Text.PlainText
                        color: Theme.textMuted
                        font.pixelSize: 12
                        elide: Text.ElideRight
                    }
                }
            }
        }
    }

    Column {
        objectName: "inboxEmpty"
        visible: list.count === 0
        anchors.centerIn: list
        width: parent.width - 32
        spacing: 4
        readonly property bool none: inbox.module.store.count === 0
        Heading {
            width: parent.width
            text: parent.none ? inbox.t("social.inbox.noConversationsTitle") : inbox.t("social.inbox.noResultsTitle")
            font.pixelSize: 15
        }
        BodyText {
            width: parent.width
            text: parent.none ? inbox.t("social.inbox.noConversationsBody") : inbox.t("social.inbox.noResultsBody")
            muted: true
            wrapMode: Text.Wrap
        }
    }
}
