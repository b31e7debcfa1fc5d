pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Parlora.Controls
import Parlora.I18n
import Parlora.Friends

// The two social entries of the message-author and member menus: send message and block or
// unblock, offered only for another person who is not a bot. `source` decides which
// operations run: "message-author" (the friend's conversation or a new one; the menu's own
// block texts) or "member" (openDirectMessage; the page's block operation).
ColumnLayout {
    id: entries
    required property FriendsModule module
    required property I18n i18n
    property string source: "message-author"
    property string userId
    property string displayName
    property bool isBot: false
    signal done()

    readonly property bool offered: module.offersSocialEntries(userId, isBot)
    readonly property bool blocked: module.store.blockedModel.count >= 0 && module.store.hasBlocked(userId)
    visible: offered
    spacing: 2

    function t(key: string): string {
        return entries.i18n.t(key, {})
    }
    function busy(key: string): bool {
        return entries.module.busy[key] === true
    }
    // Gives the keys to the first entry (a menu opened from the keyboard).
    function focusFirst() {
        sendMessage.forceActiveFocus()
    }

    PushButton {
        id: sendMessage
        objectName: "menuSendMessage"
        Layout.fillWidth: true
        flat: true
        enabled: !entries.busy("message:" + entries.userId)
        text: enabled ? entries.t("moderation.menu.message") : entries.t("moderation.menu.messageOpening")
        Accessible.name: text
        onClicked: {
            if (entries.source === "member")
                entries.module.openDirectMessageWith(entries.userId)
            else
                entries.module.sendMessageFromMenu(entries.userId)
            entries.done()
        }
    }
    PushButton {
        objectName: "menuBlock"
        Layout.fillWidth: true
        flat: true
        kind: entries.blocked ? "secondary" : "danger"
        readonly property bool running: entries.busy("block:" + entries.userId)
        enabled: !running
        text: entries.blocked ? (running ? entries.t("moderation.menu.unblocking") : entries.t("moderation.menu.unblock"))
                              : (running ? entries.t("moderation.menu.blocking") : entries.t("moderation.menu.block"))
        Accessible.name: text
        onClicked: {
            if (entries.source === "member")
                entries.module.setBlockedFromPage(entries.userId, entries.displayName, !entries.blocked)
            else
                entries.module.setBlockedFromMenu(entries.userId, entries.displayName, !entries.blocked)
            entries.done()
        }
    }
}
