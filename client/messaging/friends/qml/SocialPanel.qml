pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Parlora.Controls
import Parlora.I18n
import Parlora.Friends

// The social panel at the right of the friends workspace: the new group action, the safety
// notes, the user search with its request actions, the pending requests in both directions
// and the selected person's shared servers.
Flickable {
    id: panel
    required property FriendsModule module
    required property I18n i18n
    // The selected person (a draft contact or the other member of the selected direct
    // conversation), or null: {userId, displayName, isFriend, sharedServers: [{serverId,
    // name, iconUrl, memberCount}]}.
    property var selectedContact: null
    signal createGroupRequested()

    readonly property FriendsStore store: module.store
    contentHeight: column.implicitHeight + 32
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    function t(key: string, params: var): string {
        return panel.i18n.t(key, params || {})
    }
    function busy(key: string): bool {
        return panel.module.busy[key] === true
    }
    function presenceLabel(status: string): string {
        const known = status === "online" || status === "idle" || status === "dnd"
        return t("presence." + (known ? status : "offline"))
    }

    // A heading in the language's capitals.
    component Kicker: BodyText {
        property I18n i18n
        property string label
        text: i18n ? i18n.upperText(label) : label
        muted: true
        font.pixelSize: 11
    }
    component Card: Rectangle {
        default property alias content: inner.data
        Layout.fillWidth: true
        implicitHeight: inner.implicitHeight + 24
        radius: 8
        color: Theme.surfaceRaised
        border.color: Theme.border
        ColumnLayout {
            id: inner
            anchors.fill: parent
            anchors.margins: 12
            spacing: 6
        }
    }
    // A person row: avatar with its presence dot, name, handle and a detail line.
    component PersonLine: RowLayout {
        id: line
        property string name
        property string username
        property string avatarUrl
        property string status
        property string detail
        spacing: 8
        Item {
            implicitWidth: 32
            implicitHeight: 32
            Avatar { anchors.fill: parent; size: 32; name: line.name; source: line.avatarUrl }
            PresenceDot {
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                status: line.status
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            BodyText { Layout.fillWidth: true; text: line.name; elide: Text.ElideRight; font.bold: true }
            BodyText { Layout.fillWidth: true; text: "@" + line.username; muted: true; elide: Text.ElideRight }
            BodyText {
                Layout.fillWidth: true
                visible: line.detail.length > 0
                text: line.detail
                color: Appearance.presenceColor(line.status)
                elide: Text.ElideRight
            }
        }
    }

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: panel.width - 32
        spacing: 12

        Kicker { i18n: panel.i18n; label: panel.t("social.conversationPanel.kicker") }
        Heading { Layout.fillWidth: true; text: panel.t("social.conversationPanel.title"); wrapMode: Text.Wrap }
        BodyText { Layout.fillWidth: true; muted: true; wrapMode: Text.Wrap; text: panel.t("social.conversationPanel.subtitle") }

        Card {
            Kicker { i18n: panel.i18n; label: panel.t("social.conversationPanel.quickActionKicker") }
            BodyText { text: panel.t("social.conversationPanel.newGroupTitle"); font.bold: true }
            PushButton {
                objectName: "createGroupButton"
                kind: "primary"
                text: panel.t("social.actions.createGroup")
                Accessible.name: text
                onClicked: panel.createGroupRequested()
            }
            BodyText { Layout.fillWidth: true; muted: true; wrapMode: Text.Wrap; text: panel.t("social.conversationPanel.newGroupBody") }
        }

        Card {
            Kicker { i18n: panel.i18n; label: panel.t("social.conversationPanel.safetyKicker") }
            BodyText { Layout.fillWidth: true; wrapMode: Text.Wrap; font.bold: true; text: panel.t("social.conversationPanel.safetyTitle") }
            BodyText { text: panel.t("social.conversationPanel.safetyPrivacyLabel"); font.bold: true }
            BodyText { Layout.fillWidth: true; muted: true; wrapMode: Text.Wrap; text: panel.t("social.conversationPanel.safetyPrivacyBody") }
            BodyText { text: panel.t("social.conversationPanel.safetyModerationLabel"); font.bold: true }
            BodyText { Layout.fillWidth: true; muted: true; wrapMode: Text.Wrap; text: panel.t("social.conversationPanel.safetyModerationBody") }
        }

        Card {
            Kicker { i18n: panel.i18n; label: panel.t("social.conversationPanel.findUserKicker") }
            BodyText { Layout.fillWidth: true; wrapMode: Text.Wrap; font.bold: true; text: panel.t("social.conversationPanel.findUserTitle") }
            InputField {
                id: searchField
                objectName: "friendSearchField"
                Layout.fillWidth: true
                placeholderText: panel.t("social.search.placeholder")
                Accessible.name: panel.t("social.search.aria")
                text: panel.store.searchQuery
                onTextEdited: panel.module.setSearchText(text)
            }
            BodyText {
                objectName: "searchStateText"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                muted: true
                visible: text.length > 0
                text: panel.store.searchQuery.trim().length < 2
                      ? panel.t("social.search.minChars")
                      : panel.store.searchLoading ? panel.t("social.search.loading")
                      : panel.store.searchModel.count === 0 ? panel.t("social.search.noResults") : ""
            }
            Repeater {
                objectName: "searchResults"
                model: panel.store.searchQuery.trim().length >= 2 ? panel.store.searchModel : null
                delegate: ColumnLayout {
                    id: result
                    required property string userId
                    required property string username
                    required property string displayName
                    required property var avatarUrl
                    required property string status
                    required property string relationshipState
                    required property var friendshipId
                    required property var directConversationId
                    objectName: "searchResult_" + username
                    Layout.fillWidth: true
                    spacing: 4
                    PersonLine {
                        Layout.fillWidth: true
                        name: result.displayName
                        username: result.username
                        avatarUrl: result.avatarUrl || ""
                        status: result.status
                        detail: panel.presenceLabel(result.status)
                    }
                    RowLayout {
                        spacing: 6
                        BodyText {
                            visible: result.relationshipState === "blocked"
                            text: panel.t("social.state.blocked")
                            color: Theme.dangerText
                        }
                        PushButton {
                            objectName: "openResult"
                            visible: result.relationshipState === "friends"
                            kind: "primary"
                            text: result.directConversationId ? panel.t("social.actions.open") : panel.t("social.actions.startMessage")
                            Accessible.name: text
                            onClicked: panel.module.openDirectMessageWith(result.userId)
                        }
                        PushButton {
                            objectName: "sendRequest"
                            visible: result.relationshipState === "none" || result.relationshipState === "rejected"
                            kind: "primary"
                            enabled: !panel.busy("send:" + result.userId)
                            text: enabled ? panel.t("social.actions.sendRequest") : panel.t("social.actions.sendingRequest")
                            Accessible.name: text
                            onClicked: panel.module.sendRequest(result.userId)
                        }
                        PushButton {
                            objectName: "acceptResult"
                            visible: result.relationshipState === "incoming" && !!result.friendshipId
                            kind: "primary"
                            enabled: !panel.busy("accept:" + result.friendshipId)
                            text: enabled ? panel.t("social.actions.accept") : panel.t("social.actions.accepting")
                            Accessible.name: text
                            onClicked: panel.module.acceptRequest(result.friendshipId, result.userId)
                        }
                        PushButton {
                            objectName: "rejectResult"
                            visible: result.relationshipState === "incoming" && !!result.friendshipId
                            enabled: !panel.busy("reject:" + result.friendshipId)
                            text: panel.t("social.actions.reject")
                            Accessible.name: text
                            onClicked: panel.module.rejectRequest(result.friendshipId)
                        }
                        PushButton {
                            objectName: "withdrawResult"
                            visible: result.relationshipState === "outgoing" && !!result.friendshipId
                            enabled: !panel.busy("cancel:" + result.friendshipId)
                            text: enabled ? panel.t("social.actions.cancel") : panel.t("social.actions.cancelling")
                            Accessible.name: text
                            onClicked: panel.module.cancelRequest(result.friendshipId)
                        }
                    }
                }
            }
        }

        Card {
            objectName: "incomingRequests"
            visible: panel.store.incomingModel.count > 0
            Kicker { i18n: panel.i18n; label: panel.t("social.conversationPanel.incomingKicker") }
            BodyText { font.bold: true; text: panel.t("social.conversationPanel.incomingCount", {count: panel.store.incomingModel.count}) }
            Repeater {
                model: panel.store.incomingModel
                delegate: ColumnLayout {
                    id: incoming
                    required property string friendshipId
                    required property string userId
                    required property string username
                    required property string displayName
                    required property var avatarUrl
                    required property string status
                    required property string createdAt
                    objectName: "incoming_" + username
                    Layout.fillWidth: true
                    PersonLine {
                        Layout.fillWidth: true
                        name: incoming.displayName
                        username: incoming.username
                        avatarUrl: incoming.avatarUrl || ""
                        status: incoming.status
                        detail: panel.presenceLabel(incoming.status) + " / " + panel.i18n.formatDayTime(incoming.createdAt)
                    }
                    RowLayout {
                        PushButton {
                            objectName: "acceptRequest"
                            kind: "primary"
                            enabled: !panel.busy("accept:" + incoming.friendshipId)
                            text: enabled ? panel.t("social.actions.accept") : panel.t("social.actions.accepting")
                            Accessible.name: text
                            onClicked: panel.module.acceptRequest(incoming.friendshipId, incoming.userId)
                        }
                        PushButton {
                            objectName: "rejectRequest"
                            enabled: !panel.busy("reject:" + incoming.friendshipId)
                            text: panel.t("social.actions.reject")
                            Accessible.name: text
                            onClicked: panel.module.rejectRequest(incoming.friendshipId)
                        }
                    }
                }
            }
        }

        Card {
            objectName: "outgoingRequests"
            visible: panel.store.outgoingModel.count > 0
            Kicker { i18n: panel.i18n; label: panel.t("social.conversationPanel.outgoingKicker") }
            BodyText { font.bold: true; text: panel.t("social.conversationPanel.outgoingCount", {count: panel.store.outgoingModel.count}) }
            Repeater {
                model: panel.store.outgoingModel
                delegate: ColumnLayout {
                    id: outgoing
                    required property string friendshipId
                    required property string userId
                    required property string username
                    required property string displayName
                    required property var avatarUrl
                    required property string status
                    required property string createdAt
                    objectName: "outgoing_" + username
                    Layout.fillWidth: true
                    PersonLine {
                        Layout.fillWidth: true
                        name: outgoing.displayName
                        username: outgoing.username
                        avatarUrl: outgoing.avatarUrl || ""
                        status: outgoing.status
                        detail: panel.presenceLabel(outgoing.status) + " / " + panel.i18n.formatDayTime(outgoing.createdAt)
                    }
                    RowLayout {
                        BodyText { text: panel.t("social.state.pending"); muted: true }
                        PushButton {
                            objectName: "withdrawRequest"
                            enabled: !panel.busy("cancel:" + outgoing.friendshipId)
                            text: enabled ? panel.t("social.actions.cancel") : panel.t("social.actions.cancelling")
                            Accessible.name: text
                            onClicked: panel.module.cancelRequest(outgoing.friendshipId)
                        }
                    }
                }
            }
        }

        Card {
            objectName: "selectedPerson"
            visible: panel.selectedContact !== null
            Kicker { i18n: panel.i18n; label: panel.t("social.conversationPanel.selectedKicker") }
            BodyText { font.bold: true; text: panel.t("social.conversationPanel.sharedServersTitle") }
            PushButton {
                objectName: "removeFriend"
                visible: !!panel.selectedContact && !!panel.selectedContact.isFriend
                kind: "danger"
                enabled: !!panel.selectedContact && !panel.busy("remove:" + panel.selectedContact.userId)
                text: enabled ? panel.t("social.actions.removeFriend") : panel.t("social.actions.removingFriend")
                Accessible.name: text
                onClicked: panel.module.removeFriend(panel.selectedContact.userId)
            }
            Repeater {
                model: panel.selectedContact ? (panel.selectedContact.sharedServers || []) : []
                delegate: RowLayout {
                    id: shared
                    required property var modelData
                    spacing: 8
                    Avatar { size: 28; name: shared.modelData.name; source: shared.modelData.iconUrl || "" }
                    BodyText { Layout.fillWidth: true; text: shared.modelData.name; elide: Text.ElideRight }
                    BodyText { muted: true; text: panel.t("social.conversationPanel.sharedServerMembers", {count: shared.modelData.memberCount}) }
                }
            }
            BodyText {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                muted: true
                visible: !!panel.selectedContact && (panel.selectedContact.sharedServers || []).length === 0
                text: !!panel.selectedContact && panel.selectedContact.isFriend
                      ? panel.t("social.conversationPanel.noSharedServerFriend")
                      : panel.t("social.conversationPanel.noSharedServerUser")
            }
        }
    }
}
