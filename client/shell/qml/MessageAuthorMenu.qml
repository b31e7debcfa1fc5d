import QtQuick
import Parlora.I18n
import Parlora.Servers
import Parlora.Friends

// The menu of a channel message's author: send message, and block or remove the block, for
// another person who is not a bot; with neither entry no menu opens. Its first entry takes
// the keys when it opens.
ActionMenu {
    id: menu
    required property FriendsModule module
    required property I18n i18n
    property string userId
    property string displayName
    property bool isBot: false

    placement: MenuPlacement.ChannelRow
    title: menu.displayName

    // `origin`, `x`, `y`: where the pointer (or the keyboard's focus) is.
    function show(userId: string, displayName: string, isBot: bool, origin: Item, x: real, y: real) {
        if (!menu.module.offersSocialEntries(userId, isBot))
            return
        menu.userId = userId
        menu.displayName = displayName
        menu.isBot = isBot
        menu.openAt(origin, x, y)
    }

    PersonMenuEntries {
        id: entries
        module: menu.module
        i18n: menu.i18n
        source: "message-author"
        userId: menu.userId
        displayName: menu.displayName
        isBot: menu.isBot
        onDone: menu.close()
        Connections {
            target: menu
            function onOpened() { entries.focusFirst() }
        }
    }
}
