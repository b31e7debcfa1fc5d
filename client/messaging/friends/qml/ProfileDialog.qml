pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Parlora.Controls
import Parlora.I18n
import Parlora.Friends

// The full profile dialog over the page: summary, badges, the message button, the tabs of
// user info (roles and the private note), mutual servers and mutual friends.
Item {
    id: dialog
    required property FriendsModule module
    required property I18n i18n
    // The user's membership in the dialog's server, or null: {memberDisplayName, nickname,
    // joinedAt, roles: [{name, color}]} (roles already without the default role, in order).
    property var membership: null
    // The signed-in user's effective presence, for their own profile.
    property string ownStatus: "offline"

    readonly property ProfileDialogStore store: module.profile
    readonly property var summary: store.summary
    readonly property bool own: store.loaded && !!summary.isCurrentUser
    property string tab: "info"

    visible: store.isOpen
    anchors.fill: parent
    z: 100

    function t(key: string, params: var): string {
        return dialog.i18n.t(key, params || {})
    }
    function normalized(status: string): string {
        return status === "online" || status === "idle" || status === "dnd" ? status : "offline"
    }
    readonly property string status: own ? ownStatus : normalized(summary.status || "offline")
    readonly property string title: {
        if (store.loading)
            return t("profile.modal.loadingTitle")
        if (membership && membership.memberDisplayName)
            return membership.memberDisplayName
        return summary.displayName || summary.username || t("profile.modal.userFallback")
    }
    readonly property color accent: {
        const roles = membership ? (membership.roles || []) : []
        for (let i = 0; i < roles.length; ++i)
            if (roles[i].color)
                return roles[i].color
        return "#5865f2"
    }
    readonly property bool showsNickname: !!membership && !!membership.nickname && membership.nickname.trim().length > 0
                                          && i18n.compareText(membership.nickname, summary.displayName || "") !== 0
    onVisibleChanged: if (visible) tab = "info"

    Keys.onEscapePressed: store.closeProfile()

    Rectangle {
        objectName: "profileBackdrop"
        anchors.fill: parent
        color: "#a0000000"
        MouseArea { anchors.fill: parent; onClicked: dialog.store.closeProfile() }
    }

    Rectangle {
        objectName: "profileCard"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 600)
        height: Math.min(parent.height - 48, 640)
        radius: 12
        color: Theme.surface
        border.color: Theme.border
        clip: true
        MouseArea { anchors.fill: parent } // clicks on the card stay on it

        Rectangle {
            id: band
            width: parent.width
            height: 110
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0.0; color: dialog.accent }
                GradientStop { position: 0.48; color: "#1b1d3b" }
                GradientStop { position: 1.0; color: "#12141d" }
            }
        }
        PushButton {
            objectName: "profileCloseButton"
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 8
            text: dialog.t("profile.modal.closeAria")
            Accessible.name: text
            onClicked: dialog.store.closeProfile()
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.topMargin: 70
            anchors.margins: 20
            spacing: 8

            RowLayout {
                spacing: 12
                Item {
                    implicitWidth: 80
                    implicitHeight: 80
                    Avatar { anchors.fill: parent; size: 80; name: dialog.title; source: dialog.summary.avatarUrl || "" }
                    PresenceDot {
                        objectName: "profilePresenceDot"
                        width: 18
                        height: 18
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        status: dialog.status
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    RowLayout {
                        Heading { objectName: "profileTitle"; text: dialog.title }
                        BodyText {
                            visible: !!dialog.summary.isBot
                            text: dialog.t("common.botBadge")
                            font.bold: true
                        }
                    }
                    BodyText { visible: dialog.store.loaded; text: "@" + (dialog.summary.username || ""); muted: true }
                    BodyText {
                        visible: dialog.showsNickname
                        text: dialog.showsNickname ? dialog.t("profile.modal.nicknameInServer", {value: dialog.membership.nickname}) : ""
                        muted: true
                    }
                }
                PushButton {
                    objectName: "profileMessageButton"
                    visible: dialog.store.loaded && !dialog.summary.isCurrentUser && !dialog.summary.isBot
                    kind: "primary"
                    enabled: !dialog.store.messageOpening
                    text: enabled ? dialog.t("profile.modal.message") : dialog.t("profile.modal.messageOpening")
                    Accessible.name: text
                    onClicked: dialog.store.openMessage()
                }
            }

            Flow {
                objectName: "profileBadges"
                Layout.fillWidth: true
                spacing: 6
                BodyText { visible: dialog.store.loading; text: dialog.t("profile.modal.loadingBadges"); muted: true }
                BodyText {
                    visible: dialog.store.loaded
                    text: dialog.t("presence." + dialog.status)
                    color: Appearance.presenceColor(dialog.status)
                }
                BodyText {
                    objectName: "friendBadge"
                    visible: dialog.store.loaded && !dialog.own
                    text: {
                        if (!dialog.summary.isFriend)
                            return dialog.t("profile.badge.notFriend")
                        if (!dialog.summary.friendsSince)
                            return dialog.t("profile.badge.friend")
                        const date = dialog.i18n.formatDate(dialog.summary.friendsSince)
                        return dialog.t("profile.badge.friendSince", {value: date.length > 0 ? date : dialog.t("common.unknown")})
                    }
                }
                BodyText {
                    visible: dialog.store.loaded && !!dialog.membership && !!dialog.membership.joinedAt
                    text: visible ? dialog.t("profile.badge.inServer", {value: dialog.i18n.formatRelative(dialog.membership.joinedAt)}) : ""
                }
            }

            RowLayout {
                spacing: 4
                PageTabButton {
                    objectName: "profileTabInfo"
                    text: dialog.t("profile.tab.info")
                    checked: dialog.tab === "info"
                    onClicked: dialog.tab = "info"
                }
                PageTabButton {
                    objectName: "profileTabServers"
                    text: dialog.own ? dialog.t("profile.tab.servers") : dialog.t("profile.tab.mutualServers")
                    checked: dialog.tab === "servers"
                    onClicked: dialog.tab = "servers"
                }
                PageTabButton {
                    objectName: "profileTabFriends"
                    text: dialog.own ? dialog.t("profile.tab.friends") : dialog.t("profile.tab.mutualFriends")
                    checked: dialog.tab === "friends"
                    onClicked: dialog.tab = "friends"
                }
            }

            ColumnLayout {
                visible: dialog.tab === "info"
                Layout.fillWidth: true
                spacing: 6
                BodyText {
                    visible: !!dialog.membership && (dialog.membership.roles || []).length > 0
                    text: dialog.t("profile.section.serverRoles")
                    font.bold: true
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: 4
                    Repeater {
                        model: dialog.membership ? (dialog.membership.roles || []) : []
                        delegate: Rectangle {
                            id: role
                            required property var modelData
                            implicitWidth: roleName.implicitWidth + 16
                            implicitHeight: roleName.implicitHeight + 6
                            radius: height / 2
                            color: Theme.surfaceRaised
                            border.color: role.modelData.color || Theme.border
                            BodyText { id: roleName; anchors.centerIn: parent; text: role.modelData.name }
                        }
                    }
                }
                BodyText { text: dialog.t("profile.section.note"); font.bold: true }
                BodyText { text: dialog.t("profile.section.noteVisibleOnlyToYou"); muted: true }
                InputField {
                    id: noteField
                    objectName: "profileNoteField"
                    Layout.fillWidth: true
                    maximumLength: 512
                    placeholderText: dialog.store.noteLoading ? dialog.t("profile.section.noteLoading")
                                                              : dialog.t("profile.section.notePlaceholder")
                    Accessible.name: dialog.t("profile.section.note")
                    text: dialog.store.noteText
                    onTextEdited: dialog.store.noteText = text
                    onActiveFocusChanged: if (!activeFocus) dialog.store.saveNote()
                }
                BodyText {
                    objectName: "profileNoteCount"
                    muted: true
                    text: dialog.store.noteSaving ? dialog.t("profile.section.noteSaving")
                                                  : dialog.store.noteText.length + "/512"
                }
            }

            ColumnLayout {
                visible: dialog.tab === "servers"
                Layout.fillWidth: true
                BodyText { visible: dialog.store.loading; text: dialog.t("profile.section.serversLoading"); muted: true }
                BodyText {
                    visible: dialog.store.loaded && dialog.store.mutualServers.count === 0
                    text: dialog.own ? dialog.t("profile.section.serversEmptySelf") : dialog.t("profile.section.serversEmptyOther")
                    muted: true
                }
                Repeater {
                    model: dialog.store.mutualServers
                    delegate: RowLayout {
                        id: server
                        required property string name
                        required property var iconUrl
                        required property int memberCount
                        spacing: 8
                        Avatar { size: 28; name: server.name; source: server.iconUrl || "" }
                        BodyText { Layout.fillWidth: true; text: server.name }
                        BodyText { muted: true; text: dialog.t("common.membersCount", {count: dialog.i18n.formatNumber(server.memberCount)}) }
                    }
                }
            }

            ColumnLayout {
                visible: dialog.tab === "friends"
                Layout.fillWidth: true
                BodyText { visible: dialog.store.loading; text: dialog.t("profile.section.friendsLoading"); muted: true }
                BodyText {
                    visible: dialog.store.loaded && dialog.store.mutualFriends.count === 0
                    text: dialog.own ? dialog.t("profile.section.friendsEmptySelf") : dialog.t("profile.section.friendsEmptyOther")
                    muted: true
                }
                Repeater {
                    model: dialog.store.mutualFriends
                    delegate: RowLayout {
                        id: mutual
                        required property string displayName
                        required property string username
                        required property var avatarUrl
                        spacing: 8
                        Avatar { size: 28; name: mutual.displayName; source: mutual.avatarUrl || "" }
                        BodyText { text: mutual.displayName; font.bold: true }
                        BodyText { text: "@" + mutual.username; muted: true }
                    }
                }
            }
            Item { Layout.fillHeight: true }
        }
    }
}
