pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Parlora.Controls
import Parlora.I18n
import Parlora.Servers

// The channel list of the active server: the header with the server menu, the toolbar
// with the add buttons, then categories, channels, drop slots and voice participants.
// Rows are dragged to reorder the layout; right-click opens the row's menu.
Rectangle {
    id: list
    objectName: "channelList"
    required property ServersModule module
    required property I18n i18n
    // The signed-in user's picture for their own participant row.
    property string ownAvatarUrl

    // What the dialogs do. A channel is created in `categoryId` (empty: top level) at the
    // slot given by scope (ChannelListModel target scope), target category and index.
    signal createChannelRequested(string serverId, string categoryId, int scope, string targetCategoryId,
                                  int index)
    signal createCategoryRequested(string serverId, int index)
    signal editRequested(string serverId, bool category, string itemId)
    signal deleteRequested(string serverId, bool category, string itemId)
    signal exitRequested(string serverId, bool deleteIt)

    readonly property alias model: channels
    readonly property alias dragController: dragger
    readonly property alias rows: view

    function t(key: string, params: var): string {
        void list.i18n.revision // render again when the language changes
        return list.i18n.t(key, params || {})
    }
    // The text in the language's capitals (headings and category names).
    function upper(text: string): string {
        void list.i18n.revision
        return list.i18n.upperText(text)
    }
    // The non-empty texts, separated by commas.
    // The values that pass `test`, in their order.
    function shown(values: var, test: var): var {
        return values.filter(test)
    }
    function joined(texts: list<string>): string {
        let out = ""
        for (let i = 0; i < texts.length; ++i) {
            if (texts[i].length > 0)
                out += (out.length > 0 ? ", " : "") + texts[i]
        }
        return out
    }
    function closeMenus() {
        serverMenu.close()
        rowMenu.close()
        createMenu.close()
    }
    // The row under a point of the list; -1 outside the rows.
    function rowAt(x: real, y: real): int {
        const inView = list.mapToItem(view, x, y)
        if (inView.x < 0 || inView.y < 0 || inView.x >= view.width || inView.y >= view.height)
            return -1
        const inContent = list.mapToItem(view.contentItem, x, y)
        return view.indexAt(inContent.x, inContent.y)
    }
    function requestCreateChannel(scope: int, targetCategoryId: string, index: int) {
        list.createChannelRequested(channels.serverId, scope === ChannelListModel.CategoryScope ? targetCategoryId : "", scope,
                                    targetCategoryId, index)
    }

    color: Theme.surface
    border.color: Theme.border

    ChannelListModel {
        id: channels
        module: list.module
        ownAvatarUrl: list.ownAvatarUrl
    }

    ChannelDragController {
        id: dragger
        model: channels
        saving: list.module.actions.layoutSaving
    }

    Connections {
        target: list.Window.window
        function onActiveChanged() {
            if (!list.Window.window.active) {
                dragger.cancel()
                list.closeMenus()
            }
        }
    }

    // The server header: background, icon or initials and the name; a click toggles the
    // server menu, right-click opens it.
    T.AbstractButton {
        id: header
        objectName: "channelListHeader"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: channels.backgroundUrl.length > 0 ? 96 : 56
        text: channels.serverName
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus

        function openMenu() {
            serverMenu.openAt(header, 8, header.height)
        }

        background: Rectangle {
            color: header.hovered ? Theme.secondaryHover : Theme.surfaceRaised
            clip: true
            Image {
                anchors.fill: parent
                visible: channels.backgroundUrl.length > 0
                source: channels.backgroundUrl
                fillMode: Image.PreserveAspectCrop
                opacity: 0.45
                Accessible.role: Accessible.Graphic
                Accessible.name: list.t("channelSidebar.backgroundAlt", {})
            }
            FocusRing { control: header; radius: 4; anchors.margins: 2 }
        }
        Row {
            anchors.fill: parent
            spacing: 10
            leftPadding: 12
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 36
                height: 36
                radius: 12
                color: Theme.primary
                clip: true
                Image {
                    id: serverIcon
                    anchors.fill: parent
                    visible: channels.iconUrl.length > 0 && status === Image.Ready
                    source: channels.iconUrl
                    fillMode: Image.PreserveAspectCrop
                    Accessible.ignored: true
                }
                Text {
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    visible: !serverIcon.visible
                    text: channels.serverInitials
                    color: Theme.primaryText
                    font.bold: true
                    font.pixelSize: 14
                    Accessible.ignored: true
                }
            }
            Text {
                textFormat: Text.PlainText
                anchors.verticalCenter: parent.verticalCenter
                width: header.width - 90
                text: header.text
                color: Theme.text
                font.bold: true
                font.pixelSize: 15
                elide: Text.ElideRight
                Accessible.ignored: true
            }
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: serverMenu.opened ? "caret-up" : "caret-down"
                size: 16
            }
        }
        onClicked: serverMenu.opened ? serverMenu.close() : openMenu()
        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: (point) => serverMenu.openAt(header, point.position.x, point.position.y)
        }
        Keys.onMenuPressed: openMenu()
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.description: list.t("channelSidebar.serverMenuAria", {})
        Accessible.onPressAction: clicked()
    }

    // The toolbar: the title and, with CreateChannels, the add buttons.
    Item {
        id: toolbar
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: 34
        BodyText {
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: list.upper(list.t("channelSidebar.toolbar.channels", {}))
            muted: true
            font.pixelSize: 11
            font.bold: true
        }
        Row {
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            visible: channels.canCreateChannels
            ToolButton {
                objectName: "addChannelButton"
                mark: "#"
                text: list.t("channelSidebar.toolbar.addChannel", {})
                onClicked: list.requestCreateChannel(ChannelListModel.TopLevelScope, "", channels.topLevelCount)
            }
            ToolButton {
                objectName: "addCategoryButton"
                iconName: "menu"
                text: list.t("channelSidebar.toolbar.addCategory", {})
                onClicked: list.createCategoryRequested(channels.serverId, channels.topLevelCount)
            }
        }
    }

    Item {
        id: rowsArea
        anchors.top: toolbar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: savingMark.visible ? savingMark.top : parent.bottom

        // The empty area under the rows: "Create channel" at the end of the list.
        MouseArea {
            objectName: "channelListEmptyArea"
            anchors.fill: parent
            acceptedButtons: Qt.RightButton
            onPressed: (mouse) => list.closeMenus()
            onClicked: (mouse) => {
                if (channels.canCreateChannels) {
                    createMenu.openFor(rowsArea, mouse.x, mouse.y, ChannelListModel.TopLevelScope, "",
                                       channels.topLevelCount)
                }
            }
        }

        ListView {
            id: view
            objectName: "channelRows"
            anchors.fill: parent
            anchors.leftMargin: 6
            anchors.rightMargin: 6
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: channels
            reuseItems: false
            onContentYChanged: list.closeMenus()
            Accessible.role: Accessible.List
            Accessible.name: list.t("channelSidebar.toolbar.channels", {})

            delegate: ChannelRow {}
        }
    }

    BodyText {
        id: savingMark
        objectName: "layoutSavingMark"
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        padding: 8
        visible: list.module.actions.layoutSaving
        text: list.t("channelSidebar.savingOrder", {})
        muted: true
        font.pixelSize: 12
    }

    // The dragged item beside the pointer.
    Rectangle {
        id: preview
        objectName: "dragPreview"
        visible: dragger.dragging
        x: dragger.position.x + 8
        y: dragger.position.y + 8
        z: 100
        width: previewColumn.implicitWidth + 20
        height: previewColumn.implicitHeight + 12
        radius: Theme.radius
        color: Theme.surfaceRaised
        border.color: Theme.primary
        Column {
            id: previewColumn
            anchors.centerIn: parent
            BodyText { text: dragger.itemName; font.bold: true }
            BodyText { text: dragger.previewKey.length > 0 ? list.t(dragger.previewKey, {}) : ""; muted: true; font.pixelSize: 11 }
        }
    }

    ActionMenu {
        id: serverMenu
        objectName: "serverMenu"
        title: channels.serverName
        placement: MenuPlacement.ChannelRow
        Column {
            MenuEntry {
                objectName: "serverMenuCreateChannel"
                visible: channels.canCreateChannels
                text: list.t("channelSidebar.serverMenu.createChannel", {})
                onTriggered: list.requestCreateChannel(ChannelListModel.TopLevelScope, "", channels.topLevelCount)
            }
            MenuEntry {
                objectName: "serverMenuCreateCategory"
                visible: channels.canCreateChannels
                text: list.t("channelSidebar.serverMenu.createCategory", {})
                onTriggered: list.createCategoryRequested(channels.serverId, channels.topLevelCount)
            }
            MenuEntry {
                objectName: "serverMenuExit"
                danger: true
                text: list.t(channels.isOwner ? "channelSidebar.serverMenu.deleteServer"
                                              : "channelSidebar.serverMenu.leaveServer", {})
                onTriggered: list.exitRequested(channels.serverId, channels.isOwner)
            }
        }
    }

    // The menu of a category or channel row.
    ActionMenu {
        id: rowMenu
        objectName: "rowMenu"
        property bool category
        property string itemId
        property int channelCount
        placement: MenuPlacement.ChannelRow
        Column {
            MenuEntry {
                objectName: "rowMenuCreateChannel"
                visible: rowMenu.category && channels.canCreateChannels
                text: list.t("channelSidebar.serverMenu.createChannel", {})
                onTriggered: list.requestCreateChannel(ChannelListModel.CategoryScope, rowMenu.itemId, rowMenu.channelCount)
            }
            MenuEntry {
                objectName: "rowMenuSettings"
                enabled: channels.canEditChannels
                text: list.t("common.settings", {})
                onTriggered: list.editRequested(channels.serverId, rowMenu.category, rowMenu.itemId)
            }
            MenuEntry {
                objectName: "rowMenuDelete"
                visible: channels.canDeleteChannels
                danger: true
                text: list.t("common.delete", {})
                onTriggered: list.deleteRequested(channels.serverId, rowMenu.category, rowMenu.itemId)
            }
        }
    }

    // "Create channel" at a slot or at the end of the list.
    ActionMenu {
        id: createMenu
        objectName: "createHereMenu"
        property int scope: ChannelListModel.TopLevelScope
        property string targetCategoryId
        property int targetIndex
        function openFor(origin: Item, x: real, y: real, scope: int, targetCategoryId: string, targetIndex: int) {
            createMenu.scope = scope
            createMenu.targetCategoryId = targetCategoryId
            createMenu.targetIndex = targetIndex
            createMenu.openAt(origin, x, y)
        }
        placement: MenuPlacement.CreateHere
        Column {
            MenuEntry {
                objectName: "createHereChannel"
                text: list.t("channelSidebar.serverMenu.createChannel", {})
                onTriggered: list.requestCreateChannel(createMenu.scope, createMenu.targetCategoryId, createMenu.targetIndex)
            }
        }
    }

    component ToolButton: T.AbstractButton {
        id: tool
        property string mark
        property string iconName
        implicitWidth: 26
        implicitHeight: 26
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        contentItem: Item {
            Text {
                anchors.fill: parent
                visible: tool.iconName.length === 0
                textFormat: Text.PlainText
                text: tool.mark
                color: tool.hovered ? Theme.text : Theme.textMuted
                font.pixelSize: 16
                font.bold: true
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                Accessible.ignored: true
            }
            Icon {
                anchors.centerIn: parent
                visible: tool.iconName.length > 0
                name: tool.iconName
                size: 16
            }
        }
        background: Rectangle {
            radius: 6
            color: tool.down ? Theme.secondaryPressed : tool.hovered ? Theme.secondaryHover : "transparent"
            FocusRing { control: tool; radius: 8 }
        }
        HoverTip {
            text: tool.text
            visible: tool.hovered
        }
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.onPressAction: clicked()
    }

    // One row of the list; what it draws depends on its kind.
    component ChannelRow: FocusScope {
        id: row
        required property int index
        required property int kind
        required property string rowId
        required property string name
        required property int depth
        required property string categoryId
        required property bool collapsed
        required property bool voice
        required property bool active
        required property bool unread
        required property string mentionBadge
        required property int participantCount
        required property bool connected
        required property int targetScope
        required property string targetCategoryId
        required property int targetIndex
        required property string avatarUrl
        required property bool isBot
        required property bool details
        required property bool speaking
        required property bool serverMuted
        required property bool micOff
        required property bool deafened
        required property bool locallyMuted
        required property bool live
        required property bool liveViewed

        readonly property bool isSlot: kind === ChannelListModel.Slot
        readonly property bool isCategory: kind === ChannelListModel.Category
        readonly property bool isChannel: kind === ChannelListModel.Channel
        readonly property bool isParticipant: kind === ChannelListModel.Participant
        readonly property bool targeted: dragger.targetRow === index
        readonly property bool dragged: dragger.dragging && dragger.itemId === rowId && !isParticipant
        readonly property string connectedText: connected ? list.t("channelSidebar.voice.connected", {}) : ""
        readonly property string botText: isBot ? list.t("common.botBadge", {}) : ""
        readonly property string liveText: live ? list.t("channelSidebar.voice.liveBadge", {}) : ""
        // The badges the row shows, in their order.
        readonly property var badges: list.shown([
            { text: mentionBadge, fill: Theme.danger },
            { text: voice && isChannel && participantCount > 0 ? String(participantCount) : "", fill: Theme.secondary },
            { text: connectedText, fill: Theme.success },
            { text: botText, fill: Theme.primary }
        ], badge => badge.text.length > 0)
        readonly property list<string> stateTexts: [
            serverMuted ? list.t("channelSidebar.voice.serverMuted", {}) : "",
            micOff ? list.t("channelSidebar.voice.micOff", {}) : "",
            deafened ? list.t("channelSidebar.voice.selfDeafened", {}) : "",
            locallyMuted ? list.t("channelSidebar.voice.localMutedTitle", {}) : ""
        ]

        function activate() {
            if (isCategory)
                channels.toggleCollapsed(rowId)
            else if (isChannel)
                list.module.navigation.openChannel(rowId)
        }
        function openMenu(x: real, y: real) {
            list.closeMenus()
            if (!channels.rowMenuAvailable(index))
                return
            if (isSlot) {
                createMenu.openFor(row, x, y, targetScope, targetCategoryId, targetIndex)
                return
            }
            rowMenu.category = isCategory
            rowMenu.itemId = rowId
            rowMenu.channelCount = isCategory ? targetIndex : 0
            rowMenu.title = name
            rowMenu.openAt(row, x, y)
        }

        objectName: (isSlot ? "slot_" + targetScope + "_" + targetCategoryId + "_" + targetIndex
                            : "row_" + rowId)
        width: ListView.view ? ListView.view.width : 0
        height: isSlot ? 6 : isParticipant ? 28 : isCategory ? 30 : 32
        activeFocusOnTab: !isSlot && !isParticipant
        opacity: dragged ? 0.5 : 1

        Keys.onReturnPressed: activate()
        Keys.onEnterPressed: activate()
        Keys.onSpacePressed: activate()
        Keys.onMenuPressed: openMenu(width / 2, height / 2)

        // Slot: a line shown while it is the drop target.
        Rectangle {
            visible: row.isSlot && row.targeted
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: row.depth * 14
            height: 2
            radius: 1
            color: Theme.primary
        }

        Rectangle {
            visible: !row.isSlot
            anchors.fill: parent
            radius: 6
            color: row.active ? Theme.secondaryPressed
                 : row.targeted ? Theme.secondary
                 : pointer.containsMouse || row.activeFocus ? Theme.secondaryHover : "transparent"
            border.width: row.activeFocus || (row.targeted && row.isCategory) ? 2 : 0
            border.color: row.activeFocus ? Theme.focusRing : Theme.primary
        }

        // What a row draws is made for the rows that show it: a slot draws only its line, and
        // the avatar, the badges and the live button exist while they show.
        LazyItem {
            active: !row.isSlot
            anchors.fill: parent
            // Sized by the row, never by what it draws.
            implicitWidth: 0
            implicitHeight: 0
            sourceComponent: Row {
                anchors.fill: parent
                anchors.leftMargin: 6 + row.depth * 14
                anchors.rightMargin: 6
                spacing: 6

                // Category: caret and name in capitals.
                Icon {
                    visible: row.isCategory
                    anchors.verticalCenter: parent.verticalCenter
                    name: row.collapsed ? "caret-right" : "caret-down"
                    size: 12
                }
                // Channel: "#" or a speaker.
                Text {
                    textFormat: Text.PlainText
                    visible: row.isChannel && !row.voice
                    anchors.verticalCenter: parent.verticalCenter
                    width: 14
                    text: "#"
                    color: Theme.textMuted
                    font.pixelSize: 15
                    horizontalAlignment: Text.AlignHCenter
                    Accessible.ignored: true
                }
                Icon {
                    objectName: "voiceIcon_" + row.rowId
                    visible: row.isChannel && row.voice
                    anchors.verticalCenter: parent.verticalCenter
                    name: "speaker"
                    size: 14
                }
                LazyItem {
                    active: row.isParticipant
                    anchors.verticalCenter: parent.verticalCenter
                    sourceComponent: Avatar {
                        size: 22
                        name: row.name
                        source: row.avatarUrl
                        Accessible.ignored: true
                        Rectangle {
                            anchors.fill: parent
                            anchors.margins: -2
                            radius: width / 2
                            color: "transparent"
                            border.width: 2
                            border.color: Theme.success
                            visible: row.speaking
                        }
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(0, parent.width - x - trailing.width - 6)
                    text: row.isCategory ? list.upper(row.name) : row.name
                    elide: Text.ElideRight
                    color: row.active || row.unread || row.isCategory ? Theme.text : Theme.textMuted
                    font.bold: row.unread || row.isCategory
                    font.pixelSize: row.isCategory ? 11 : 13
                    Accessible.ignored: true
                }
                Row {
                    id: trailing
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    Repeater {
                        model: row.badges
                        delegate: Badge {
                            required property var modelData
                            text: modelData.text
                            fill: modelData.fill
                        }
                    }
                    // The participant's screen share: clicking makes it the viewed one or clears it.
                    LazyItem {
                        active: row.live
                        anchors.verticalCenter: parent.verticalCenter
                        sourceComponent: T.AbstractButton {
                            id: liveButton
                            objectName: "liveBadge_" + row.rowId
                            implicitWidth: liveLabel.implicitWidth + 10
                            implicitHeight: 18
                            text: row.liveText
                            Text {
                                id: liveLabel
                                textFormat: Text.PlainText
                                anchors.fill: parent
                                text: liveButton.text
                                color: Theme.primaryText
                                font.pixelSize: 10
                                font.bold: true
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                                Accessible.ignored: true
                            }
                            background: Rectangle { radius: 4; color: row.liveViewed ? Theme.primary : Theme.danger }
                            onClicked: channels.toggleScreenShare(row.rowId)
                            Accessible.role: Accessible.Button
                            Accessible.name: text
                            Accessible.description: list.t(row.liveViewed ? "channelSidebar.voice.streamClose"
                                                                          : "channelSidebar.voice.streamOpen", {})
                            Accessible.onPressAction: clicked()
                        }
                    }
                    Repeater {
                        model: list.shown(row.stateTexts, stateText => stateText.length > 0)
                        delegate: Rectangle {
                            anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                            width: 7
                            height: 7
                            radius: 3.5
                            color: Theme.danger
                            Accessible.ignored: true
                        }
                    }
                }
            }
        }

        MouseArea {
            id: pointer
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            preventStealing: true
            hoverEnabled: true
            function toList(mouse: var): point {
                return pointer.mapToItem(list, mouse.x, mouse.y)
            }
            onPressed: (mouse) => {
                list.closeMenus()
                if (mouse.button === Qt.LeftButton) {
                    const at = toList(mouse)
                    dragger.press(row.index, at, true)
                } else {
                    dragger.cancel()
                }
            }
            onPositionChanged: (mouse) => {
                if (!pressed)
                    return
                const at = toList(mouse)
                dragger.move(at, list.rowAt(at.x, at.y), (mouse.buttons & Qt.LeftButton) !== 0)
            }
            onReleased: (mouse) => {
                if (mouse.button !== Qt.LeftButton)
                    return
                const at = toList(mouse)
                dragger.release(list.rowAt(at.x, at.y))
            }
            onCanceled: dragger.cancel()
            onClicked: (mouse) => {
                if (mouse.button === Qt.RightButton) {
                    row.openMenu(mouse.x, mouse.y)
                    return
                }
                if (dragger.swallowClick)
                    return
                row.forceActiveFocus()
                row.activate()
            }
        }

        Accessible.role: Accessible.ListItem
        Accessible.name: row.isSlot ? "" : row.name
        Accessible.ignored: row.isSlot
        Accessible.description: list.joined([row.isCategory ? "" : row.mentionBadge,
                                             row.voice && row.isChannel && row.participantCount > 0
                                                 ? String(row.participantCount) : "",
                                             row.connectedText, row.botText, row.liveText,
                                             row.stateTexts[0], row.stateTexts[1], row.stateTexts[2],
                                             row.stateTexts[3]])
        Accessible.selected: row.active
        Accessible.focusable: !row.isSlot && !row.isParticipant
        Accessible.onPressAction: row.activate()
    }

    component Badge: Rectangle {
        id: badge
        property string text
        property color fill
        implicitWidth: badgeLabel.implicitWidth + 10
        implicitHeight: 18
        radius: 9
        color: fill
        Text {
            id: badgeLabel
            textFormat: Text.PlainText
            anchors.centerIn: parent
            text: badge.text
            color: Theme.primaryText
            font.pixelSize: 10
            font.bold: true
            Accessible.ignored: true
        }
    }
}
