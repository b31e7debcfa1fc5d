pragma ComponentBehavior: Bound
import QtQuick
import Parlora.Controls
import Parlora.I18n
import Parlora.Attachments

// One message of the timeline: a header row (avatar, name, time) or a continuation with
// the time in the side column, the day separator above the first message of a day, the pinned badge, the reply preview, the content and the
// reactions, with the hover actions. Rows are recycled: everything comes from the roles.
// A row is made whenever one scrolls into view, so it stays light: plain text unless the
// content has mentions or the edited mark, and the parts that only few rows show (pinned
// badge, unread mark, hover time and actions) are made only for those rows. Making an item
// on demand costs more than making it hidden, so parts a third of rows show are plain.
Item {
    id: row
    required property int index
    required property string messageId
    required property string authorId
    required property string authorName
    required property var authorAvatarUrl
    required property string contentText
    required property bool contentStyled
    required property string plainContent
    required property string createdAt
    required property bool hasText
    required property bool showHeader
    required property bool daySeparator
    required property bool unreadRecent
    required property bool highlighted
    required property bool hasReply
    required property string replyAuthor
    required property string replyPreview
    required property bool replyDeleted
    required property bool edited
    required property bool pinned
    required property bool own
    required property bool deleted
    required property var reactions
    required property string inviteCode
    required property var attachments
    required property var links

    required property I18n i18n
    // What differs in a conversation: no reply, edit or delete actions, and a message that
    // carries a server invite shows `inviteCard` (its `code` set) instead of its text.
    property bool messageActions: true
    // Times with the day and month (conversations show every row in full, days back).
    property bool dayInTime: false
    property Component inviteCard: null
    // In place editing of an own message: the editor shows instead of the content.
    property bool editing: false
    property Component editor: null
    // The actions of the attachment block (null: files are not shown, as in conversations).
    property AttachmentActions attachmentActions: null
    property string channelId: ""
    // Whether the author's avatar and name open their profile and menu (channel messages);
    // elsewhere the name is plain text.
    property bool authorActions: true

    // The author's avatar or name: pressed (their profile) or asked for its menu at (x, y) of
    // `origin`.
    signal authorActivated(string authorId)
    signal authorMenuRequested(string authorId, string authorName, Item origin, real x, real y)
    signal replyRequested(string messageId)
    signal editRequested(string messageId)
    signal deleteRequested(string messageId)
    signal imageOpened(string messageId, var attachment)
    // A link of the content was chosen (by click, Enter or the Press action).
    signal linkActivated(string url)

    function t(key: string): string {
        void row.i18n.revision // render again when the language changes
        return row.i18n.t(key, {})
    }

    function timeText(): string {
        void row.i18n.revision
        return row.dayInTime ? row.i18n.formatDayTime(row.createdAt) : row.i18n.formatTime(row.createdAt)
    }

    // Room above the message for the day separator.
    readonly property real dayInset: daySeparator ? 32 : 0

    width: ListView.view ? ListView.view.width : 400
    implicitHeight: dayInset + body.implicitHeight + (showHeader ? 14 : 4)
    height: implicitHeight

    Accessible.role: Accessible.ListItem
    Accessible.name: row.authorName + ": " + row.plainContent
    Accessible.focusable: true

    // The current row of a focused timeline takes the keys: the view moves through the rows
    // with the arrow keys, Tab goes on to the row's author and actions.
    focus: row.ListView.isCurrentItem && !row.editing
    // The view gives its current row the focus whenever rows come and go around it (a reload
    // of the channel); while the row is being edited, the editor keeps the keys.
    onActiveFocusChanged: {
        if (row.activeFocus && row.editing && editorLoader.item)
            editorLoader.forceActiveFocus()
    }
    readonly property bool keyboardActive: row.ListView.isCurrentItem && row.ListView.view !== null
                                           && row.ListView.view.activeFocus
    function openAuthorMenu(origin, x, y) {
        if (row.authorActions)
            row.authorMenuRequested(row.authorId, row.authorName, origin, x, y)
    }
    Keys.onMenuPressed: row.openAuthorMenu(row, 64, 24)
    // The arrows move the caret of the in-place editor, never to another row.
    Keys.onUpPressed: event => { event.accepted = row.editing }
    Keys.onDownPressed: event => { event.accepted = row.editing }
    Keys.onPressed: event => {
        if (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier)) {
            row.openAuthorMenu(row, 64, 24)
            event.accepted = true
        }
    }

    HoverHandler { id: hover }
    // A frame on the row that has the keyboard's focus.
    Rectangle {
        visible: row.activeFocus
        anchors.fill: parent
        anchors.topMargin: row.dayInset
        color: "transparent"
        border.width: Theme.focusWidth
        border.color: Theme.focusRing
        z: 1
    }

    LazyItem {
        active: row.daySeparator
        sourceComponent: Item {
            objectName: "daySeparator"
            width: row.width
            height: 32
            Accessible.role: Accessible.StaticText
            Accessible.name: dayText.text
            Rectangle { x: 16; width: parent.width - 32; height: 1; anchors.verticalCenter: parent.verticalCenter; color: Theme.border }
            Rectangle {
                anchors.centerIn: parent
                width: dayText.implicitWidth + 16
                height: dayText.implicitHeight + 4
                radius: height / 2
                color: Theme.background
                border.color: Theme.border
                Text {
                    id: dayText
                    anchors.centerIn: parent
                    textFormat: Text.PlainText
                    text: { void row.i18n.revision; return row.i18n.formatDay(row.createdAt) }
                    color: Theme.textMuted
                    font.pixelSize: 11
                    font.bold: true
                }
            }
        }
    }

    // Highlight after a jump, the unread-recent fade, and the own-message tint.
    Rectangle {
        anchors.fill: parent
        anchors.topMargin: row.dayInset
        color: row.highlighted ? "#3a3f6b" : row.own ? "#171a22" : "transparent"
    }
    LazyItem {
        active: row.unreadRecent
        anchors.fill: parent
        anchors.topMargin: row.dayInset
        sourceComponent: Item {
            Rectangle {
                anchors.fill: parent
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0.0; color: "#40faa61a" }
                    GradientStop { position: 1.0; color: "transparent" }
                }
            }
            Rectangle {
                objectName: "unreadBar"
                width: 3
                height: parent.height
                color: Theme.warning
            }
        }
    }

    Avatar {
        id: avatar
        objectName: "authorAvatar"
        visible: row.showHeader
        x: 16
        y: row.dayInset + 8
        size: 36
        name: row.authorName
        source: row.authorAvatarUrl ? row.authorAvatarUrl : ""
        MouseArea {
            anchors.fill: parent
            enabled: row.authorActions
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            cursorShape: row.authorActions ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: mouse => mouse.button === Qt.RightButton ? row.openAuthorMenu(avatar, mouse.x, mouse.y)
                                                                : row.authorActivated(row.authorId)
        }
    }
    LazyItem {
        active: !row.showHeader && hover.hovered
        x: 16
        y: row.dayInset + 4
        sourceComponent: Text {
            objectName: "sideTime"
            width: 36
            horizontalAlignment: Text.AlignHCenter
            text: row.timeText()
            color: Theme.textMuted
            font.pixelSize: 10
        }
    }

    Column {
        id: body
        x: 64
        y: row.dayInset + (row.showHeader ? 8 : 2)
        width: row.width - x - 16
        spacing: 3

        Row {
            visible: row.showHeader
            spacing: 8
            Text {
                id: authorButton
                objectName: "authorName"
                text: row.authorName
                textFormat: Text.PlainText
                color: Theme.text
                font.bold: true
                font.pixelSize: 14
                font.underline: authorPointer.containsMouse || authorButton.activeFocus
                activeFocusOnTab: row.keyboardActive && row.authorActions
                Accessible.role: row.authorActions ? Accessible.Button : Accessible.StaticText
                Accessible.name: row.authorName
                Accessible.focusable: row.authorActions
                Accessible.onPressAction: if (row.authorActions) row.authorActivated(row.authorId)
                Keys.onReturnPressed: row.authorActivated(row.authorId)
                Keys.onEnterPressed: row.authorActivated(row.authorId)
                Keys.onSpacePressed: row.authorActivated(row.authorId)
                Keys.onMenuPressed: row.openAuthorMenu(authorButton, 0, authorButton.height)
                Keys.onEscapePressed: row.forceActiveFocus()
                MouseArea {
                    id: authorPointer
                    anchors.fill: parent
                    enabled: row.authorActions
                    hoverEnabled: true
                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                    cursorShape: row.authorActions ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: mouse => mouse.button === Qt.RightButton
                                        ? row.openAuthorMenu(authorButton, mouse.x, mouse.y)
                                        : row.authorActivated(row.authorId)
                }
            }
            Text {
                anchors.baseline: parent.children[0].baseline
                objectName: "headerTime"
                text: row.timeText()
                color: Theme.textMuted
                font.pixelSize: 11
            }
        }
        LazyItem {
            active: row.pinned
            visible: active
            sourceComponent: Rectangle {
                objectName: "pinnedBadge"
                width: pinnedText.implicitWidth + 12
                height: pinnedText.implicitHeight + 4
                radius: 4
                color: Theme.surfaceRaised
                Text {
                    id: pinnedText
                    anchors.centerIn: parent
                    text: row.t("chat.pinnedBadge")
                    color: Theme.warning
                    font.pixelSize: 11
                }
            }
        }
        Row {
            visible: row.hasReply
            objectName: "replyPreview"
            spacing: 6
            Rectangle { width: 2; height: replyLine.implicitHeight; color: Theme.border }
            Text {
                id: replyLine
                width: body.width - 8
                elide: Text.ElideRight
                textFormat: Text.PlainText
                text: row.replyAuthor + "  " + (row.replyDeleted ? row.t("chat.deletedMessage") : row.replyPreview)
                color: Theme.textMuted
                font.pixelSize: 12
            }
        }
        Text {
            id: content
            objectName: "messageContent"
            visible: row.hasText && !row.editing && !inviteLoader.active
            width: body.width
            wrapMode: Text.Wrap
            // Markup only for rows with mentions or the edited mark; the model escapes the
            // user's text in it.
            textFormat: row.contentStyled ? Text.StyledText : Text.PlainText
            text: row.edited ? row.contentText + " <font color=\"#9aa0a6\" size=\"2\">" + row.t("chat.edited") + "</font>"
                             : row.contentText
            color: Theme.text
            linkColor: Theme.link
            font.pixelSize: 14
            // The links are reached with Tab one after another; Enter, Space or Press opens
            // the one reached.
            property int focusedLink: -1
            readonly property string focusedUrl: focusedLink >= 0 && focusedLink < row.links.length
                                                 ? row.links[focusedLink] : ""
            function openLink(index: int) {
                if (index >= 0 && index < row.links.length)
                    row.linkActivated(row.links[index])
            }
            activeFocusOnTab: row.links.length > 0
            onActiveFocusChanged: focusedLink = activeFocus ? 0 : -1
            onLinkActivated: link => openLink(Number(link))
            Keys.onTabPressed: event => {
                event.accepted = focusedLink < row.links.length - 1
                if (event.accepted)
                    focusedLink++
            }
            Keys.onBacktabPressed: event => {
                event.accepted = focusedLink > 0
                if (event.accepted)
                    focusedLink--
            }
            Keys.onReturnPressed: openLink(focusedLink)
            Keys.onEnterPressed: openLink(focusedLink)
            Keys.onSpacePressed: openLink(focusedLink)
            HoverHandler { cursorShape: content.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.ArrowCursor }
            FocusRing { shown: content.activeFocus; radius: 4 }
            Accessible.role: focusedUrl.length > 0 ? Accessible.Link : Accessible.StaticText
            Accessible.name: focusedUrl.length > 0 ? focusedUrl : row.plainContent
            Accessible.focusable: row.links.length > 0
            Accessible.focused: activeFocus
            Accessible.onPressAction: openLink(Math.max(focusedLink, 0))
            // Without links the row's own name carries the text.
            Accessible.ignored: row.links.length === 0
        }
        Loader {
            id: inviteLoader
            objectName: "inviteCardLoader"
            active: row.inviteCode.length > 0 && row.inviteCard !== null
            visible: active
            width: body.width
            sourceComponent: row.inviteCard
            onLoaded: item.code = Qt.binding(() => row.inviteCode)
        }
        Loader {
            id: editorLoader
            objectName: "editorLoader"
            active: row.editing && row.editor !== null
            visible: active
            width: body.width
            sourceComponent: row.editor
        }
        LazyItem {
            active: row.attachmentActions !== null && row.attachments.length > 0 && !row.deleted
            visible: active
            sourceComponent: AttachmentBlock {
                width: body.width
                attachments: row.attachments
                channelId: row.channelId
                messageId: row.messageId
                actions: row.attachmentActions
                i18n: row.i18n
                onImageOpened: attachment => row.imageOpened(row.messageId, attachment)
            }
        }
        Flow {
            visible: row.reactions.length > 0
            width: body.width
            spacing: 4
            Repeater {
                model: row.reactions
                delegate: Rectangle {
                    id: chip
                    objectName: "reactionChip"
                    required property var modelData
                    width: reactionText.implicitWidth + 12
                    height: 22
                    radius: 11
                    color: chip.modelData.mine ? "#2f3a7a" : Theme.surfaceRaised
                    Text {
                        id: reactionText
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        text: (chip.modelData.emoji ? chip.modelData.emoji : ":" + chip.modelData.key + ":") + " "
                              + chip.modelData.count
                        color: Theme.text
                        font.pixelSize: 12
                    }
                }
            }
        }
    }

    // The actions, shown while hovered or while the row has the keyboard: reply on every
    // message, edit and delete on one's own. Escape takes the focus back to the row.
    LazyItem {
        active: row.messageActions && (hover.hovered || row.keyboardActive) && !row.editing
        anchors.right: parent.right
        anchors.rightMargin: 12
        y: row.dayInset + 2
        sourceComponent: Row {
            objectName: "messageActions"
            spacing: 4
            PushButton {
                objectName: "replyButton"
                Keys.onEscapePressed: row.forceActiveFocus()
                // Tab reaches the actions of the row with the keyboard only, not of a hovered one.
                focusPolicy: row.keyboardActive ? Qt.StrongFocus : Qt.ClickFocus
                iconName: "reply"
                padding: 2
                leftPadding: 8
                rightPadding: 8
                Accessible.name: row.t("chat.action.reply")
                onClicked: row.replyRequested(row.messageId)
            }
            PushButton {
                objectName: "editButton"
                Keys.onEscapePressed: row.forceActiveFocus()
                focusPolicy: row.keyboardActive ? Qt.StrongFocus : Qt.ClickFocus
                visible: row.own && !row.deleted
                iconName: "edit"
                padding: 2
                leftPadding: 8
                rightPadding: 8
                Accessible.name: row.t("chat.action.edit")
                onClicked: row.editRequested(row.messageId)
            }
            PushButton {
                objectName: "deleteButton"
                Keys.onEscapePressed: row.forceActiveFocus()
                focusPolicy: row.keyboardActive ? Qt.StrongFocus : Qt.ClickFocus
                visible: row.own && !row.deleted
                kind: "danger"
                iconName: "trash"
                padding: 2
                leftPadding: 8
                rightPadding: 8
                Accessible.name: row.t("chat.action.delete")
                onClicked: row.deleteRequested(row.messageId)
            }
        }
    }
}
