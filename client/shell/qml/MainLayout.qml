import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Parlora.Controls
import Parlora.Shell
import Parlora.Realtime
import Parlora.Presence
import Parlora.Servers
import Parlora.Timeline
import Parlora.Composer
import Parlora.Conversations
import Parlora.Friends
import Parlora.Attachments

// The signed-in page: three columns (238 px, flexible, 252 px) above a bottom rail
// with the same columns. In the server workspace the centre shows the active server's
// channel content and the right column its channel list; in the friends workspace the
// left column holds the conversation inbox, the centre the conversation center and the
// right column the social panel. The rail's centre holds the server dock.
Item {
    id: layout
    objectName: "mainLayout"

    readonly property var user: App.session.user
    readonly property string displayName: user.displayName || user.username || ""
    readonly property ServersModule servers: App.servers
    readonly property bool serverWorkspace: App.workspace.activeWorkspace === "server"
    readonly property bool hasServer: servers.store.activeServerId.length > 0

    KeptLoader {
        anchors.fill: parent
        z: 20
        wanted: App.friends.profile.isOpen
        sourceComponent: ProfileDialog {
            objectName: "profileDialog"
            module: App.friends
            i18n: App.i18n
            ownStatus: App.presence.ownStatus
            membership: App.friends.profile.loaded ? App.profileMembership() : null
        }
    }

    // The server dialogs the views ask for.
    ServerDialogs {
        id: dialogs
        anchors.fill: parent
        z: 10
        module: layout.servers

        function createChannel(serverId: string, categoryId: string, scope: int, targetCategoryId: string,
                                index: int) {
            openCreateChannel(serverId, ChannelItemForm.ChannelItem, categoryId,
                              scope === ChannelListModel.CategoryScope ? targetCategoryId : "", index)
        }
        function createCategory(serverId: string, index: int) {
            openCreateChannel(serverId, ChannelItemForm.CategoryItem, "", "", index)
        }
        function itemKind(category: bool): int {
            return category ? ChannelItemForm.CategoryItem : ChannelItemForm.ChannelItem
        }
    }

    // The conversation dialogs: the group picker and renaming a group, each loaded from its
    // file when first opened and centred over the layout.
    KeptLoader {
        anchors.fill: parent
        wanted: App.conversations.pickerMode !== ConversationsModule.PickerClosed
        source: "GroupPickerLayer.qml"
    }
    KeptLoader {
        anchors.fill: parent
        wanted: App.conversations.renameOpen
        source: "RenameGroupLayer.qml"
    }

    GridLayout {
        anchors.fill: parent
        columns: 3
        rows: 2
        rowSpacing: 0
        columnSpacing: 0

        Item {
            objectName: "leftColumn"
            Layout.preferredWidth: 238
            Layout.fillHeight: true
            Placeholder {
                anchors.fill: parent
                visible: layout.serverWorkspace && !layout.hasServer
                mark: "NS"
                title: Tr.t("app.page.memberPlaceholder.title")
                body: Tr.t("app.page.memberPlaceholder.body")
            }
            KeptLoader {
                anchors.fill: parent
                visible: !layout.serverWorkspace
                wanted: !layout.serverWorkspace
                sourceComponent: ConversationInbox {
                    module: App.conversations
                    i18n: App.i18n
                }
            }
            // The active server's members arrive with the member list.
            Rectangle {
                anchors.fill: parent
                visible: layout.serverWorkspace && layout.hasServer
                color: Theme.background
                border.color: Theme.border
            }
        }
        Item {
            objectName: "centerColumn"
            Layout.fillWidth: true
            Layout.fillHeight: true
            ServerContent {
                id: serverContent
                anchors.fill: parent
                visible: layout.serverWorkspace
                module: layout.servers
                i18n: App.i18n
                onCreateOrJoinRequested: dialogs.openCreateOrJoin()
            }
            ChatTimeline {
                parent: serverContent.chatArea
                anchors.fill: parent
                timeline: App.messaging.timeline
                rows: App.messaging.rows
                store: App.messaging.store
                i18n: App.i18n
                editingMessageId: App.messaging.editor.messageId
                attachmentActions: App.messaging.attachmentActions
                editorComponent: Component {
                    MessageEditField {
                        editor: App.messaging.editor
                        i18n: App.i18n
                    }
                }
                onEditRequested: messageId => App.messaging.editor.start(App.messaging.timeline.channelId, messageId)
                onLinkActivated: url => App.links.requestUrlOpen(url)
                channelName: serverContent.contentState.channelName
                onAuthorProfileRequested: userId => App.openProfileDialog(userId)
                onAuthorMenuRequested: (userId, displayName, origin, x, y) => {
                    const author = App.messageAuthor(userId, displayName)
                    authorMenu.show(userId, author.displayName, author.isBot, origin, x, y)
                }
            }
            MessageAuthorMenu {
                id: authorMenu
                objectName: "messageAuthorMenu"
                module: App.friends
                i18n: App.i18n
            }
            TypingLine {
                parent: serverContent.typingArea
                anchors.fill: parent
                typing: App.messaging.typing
            }
            ChatComposer {
                parent: serverContent.composerArea
                width: parent.width
                composer: App.messaging.composer
                i18n: App.i18n
            }
            // Files dropped on the chat panel join the picked list.
            FileDropZone {
                anchors.fill: parent
                enabled: layout.serverWorkspace && App.messaging.composer.channelId.length > 0
                tracker: App.messaging.drops
                attachments: App.messaging.composer.attachments
                i18n: App.i18n
            }
            KeptLoader {
                anchors.fill: parent
                visible: !layout.serverWorkspace
                wanted: !layout.serverWorkspace
                sourceComponent: ConversationCenterView {
                    module: App.conversations
                    i18n: App.i18n
                    onLinkActivated: url => App.links.requestUrlOpen(url)
                }
            }
        }
        Item {
            objectName: "rightColumn"
            Layout.preferredWidth: 252
            Layout.fillHeight: true
            ChannelList {
                anchors.fill: parent
                visible: layout.serverWorkspace && layout.hasServer
                module: layout.servers
                i18n: App.i18n
                ownAvatarUrl: layout.user.avatarUrl || ""
                onCreateChannelRequested: (serverId, categoryId, scope, targetCategoryId, index) =>
                    dialogs.createChannel(serverId, categoryId, scope, targetCategoryId, index)
                onCreateCategoryRequested: (serverId, index) => dialogs.createCategory(serverId, index)
                onEditRequested: (serverId, category, itemId) =>
                    dialogs.openEdit(serverId, dialogs.itemKind(category), itemId)
                onDeleteRequested: (serverId, category, itemId) =>
                    dialogs.openDelete(serverId, dialogs.itemKind(category), itemId)
                onExitRequested: (serverId, deleteIt) => dialogs.openExit(serverId, deleteIt, ServerActions.ChannelList)
            }
            KeptLoader {
                anchors.fill: parent
                visible: !layout.serverWorkspace
                wanted: !layout.serverWorkspace
                sourceComponent: SocialPanel {
                    objectName: "socialPanel"
                    module: App.friends
                    i18n: App.i18n
                    selectedContact: Object.keys(App.conversations.selectedContact).length > 0
                                     ? App.conversations.selectedContact : null
                    onCreateGroupRequested: App.conversations.openCreateGroup()
                }
            }
            Placeholder {
                anchors.fill: parent
                visible: layout.serverWorkspace && !layout.hasServer
                kicker: Tr.t("app.page.channelPlaceholder.kicker")
                title: Tr.t("app.page.channelPlaceholder.title")
                body: Tr.t("app.page.channelPlaceholder.body")
            }
        }

        Rectangle {
            objectName: "railLeft"
            Layout.preferredWidth: 238
            Layout.preferredHeight: userPanel.implicitHeight + 16
            color: Theme.surface
        }
        Rectangle {
            objectName: "railCenter"
            Layout.fillWidth: true
            Layout.preferredHeight: userPanel.implicitHeight + 16
            color: Theme.surface
            ServerDock {
                anchors.fill: parent
                anchors.margins: 4
                module: layout.servers
                i18n: App.i18n
                workspace: App.workspace.activeWorkspace
                onHomeRequested: App.conversations.enterFriendsWorkspace()
                onCreateOrJoinRequested: dialogs.openCreateOrJoin()
                onExitRequested: (serverId, deleteIt) => dialogs.openExit(serverId, deleteIt, ServerActions.Dock)
            }
        }
        Rectangle {
            objectName: "railRight"
            Layout.preferredWidth: 252
            Layout.preferredHeight: userPanel.implicitHeight + 16
            color: Theme.surface

            // The user panel: who is signed in with their status, the hub's latency and
            // the actions (fixed Turkish labels).
            ColumnLayout {
                id: userPanel
                objectName: "userPanel"
                anchors.fill: parent
                anchors.margins: 8
                spacing: 8

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8

                    T.AbstractButton {
                        id: avatarButton
                        objectName: "openProfileButton"
                        implicitWidth: 36
                        implicitHeight: 36
                        hoverEnabled: true
                        focusPolicy: Qt.StrongFocus
                        text: "Profili aç"
                        contentItem: Avatar {
                            name: layout.displayName
                            source: layout.user.avatarUrl || ""
                            status: App.presence.ownStatus
                            Accessible.ignored: true
                        }
                        background: Item { FocusRing { control: avatarButton; radius: 21 } }
                        onClicked: App.openProfileDialog(layout.user.id || "")
                        HoverTip {
                            text: avatarButton.text
                            visible: avatarButton.hovered
                        }
                        Accessible.role: Accessible.Button
                        Accessible.name: text
                        Accessible.description: Tr.t(Appearance.presenceLabelKey(App.presence.ownStatus))
                        Accessible.onPressAction: clicked()
                    }

                    T.AbstractButton {
                        id: nameButton
                        objectName: "userPanelNameButton"
                        Layout.fillWidth: true
                        implicitHeight: implicitContentHeight
                        hoverEnabled: true
                        focusPolicy: Qt.StrongFocus
                        text: layout.displayName
                        contentItem: Column {
                            spacing: 1
                            Text {
                                textFormat: Text.PlainText
                                objectName: "userPanelName"
                                width: parent.width
                                text: nameButton.text
                                color: Theme.text
                                font.bold: true
                                font.pixelSize: 13
                                font.underline: nameButton.hovered
                                elide: Text.ElideRight
                            }
                            Text {
                                textFormat: Text.PlainText
                                objectName: "userPanelHandle"
                                width: parent.width
                                text: "@" + (layout.user.username || "")
                                color: Theme.textMuted
                                font.pixelSize: 12
                                elide: Text.ElideRight
                            }
                        }
                        background: Item { FocusRing { control: nameButton; radius: 6 } }
                        onClicked: App.openSettings("profile")
                        Accessible.role: Accessible.Button
                        Accessible.name: text
                        Accessible.description: "@" + (layout.user.username || "")
                        Accessible.onPressAction: clicked()
                    }

                    LatencyBadge { connection: App.connection }
                }

                PresenceButton {
                    Layout.fillWidth: true
                    presence: App.presence
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    PanelButton { objectName: "profileButton"; text: "Profil"; onClicked: App.openSettings("profile") }
                    PanelButton { objectName: "settingsButton"; text: "Ayarlar"; onClicked: App.openSettings("audio") }
                    PanelButton {
                        objectName: "signOutButton"
                        text: "Çıkış yap"
                        kind: "danger"
                        onClicked: App.session.signOut()
                    }
                }
            }
        }
    }

    // The loading card over the layout while its first load runs.
    Rectangle {
        id: loadingCard
        objectName: "loadingCard"
        anchors.fill: parent
        visible: App.servers.navigation.firstLoadRunning
        color: Theme.background

        // Nothing underneath takes the pointer while the card is up.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }

        Rectangle {
            anchors.centerIn: parent
            width: Math.min(parent.width - 48, 420)
            height: loadingColumn.implicitHeight + 48
            radius: 12
            color: Theme.surface
            border.color: Theme.border

            Column {
                id: loadingColumn
                anchors.centerIn: parent
                width: parent.width - 48
                spacing: 8
                BodyText {
                    text: Tr.upper(Tr.t("app.page.loading.kicker"))
                    muted: true
                    font.pixelSize: 11
                }
                Heading {
                    width: parent.width
                    text: Tr.t("app.page.loading.title")
                    font.pixelSize: 17
                }
                BodyText {
                    width: parent.width
                    text: Tr.t("app.page.loading.body")
                    muted: true
                    wrapMode: Text.Wrap
                }
                BodyText {
                    objectName: "loadingStatus"
                    text: Tr.t("app.page.loading.status")
                    color: Theme.link
                    font.pixelSize: 12
                }
            }
        }
    }

    // Equal shares of the panel's width, so the three labels fit from 900 px up.
    component PanelButton: PushButton {
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        font.pixelSize: 12
        leftPadding: 6
        rightPadding: 6
        topPadding: 6
        bottomPadding: 6
    }

    component Placeholder: Rectangle {
        id: placeholder
        property string mark
        property string kicker
        property string title
        property string body
        color: Theme.background
        border.color: Theme.border
        Column {
            anchors.centerIn: parent
            width: parent.width - 32
            spacing: 6
            BodyText {
                visible: text.length > 0
                text: placeholder.mark
                color: Theme.link
                font.bold: true
                font.pixelSize: 20
            }
            BodyText {
                visible: text.length > 0
                text: Tr.upper(placeholder.kicker)
                muted: true
                font.pixelSize: 11
            }
            Heading {
                width: parent.width
                text: placeholder.title
                font.pixelSize: 15
            }
            BodyText {
                width: parent.width
                text: placeholder.body
                muted: true
                wrapMode: Text.Wrap
            }
        }
    }
}
