pragma ComponentBehavior: Bound
import QtQuick
import Parlora.I18n
import Parlora.Servers
import Parlora.Friends

// The menu of a channel message's author: send message, and block or remove the block, for
// another person who is not a bot; with neither entry no menu opens. Its first entry takes
// the keys when it opens.
Item {
    id: author
    required property FriendsModule module
    required property I18n i18n
    property string userId
    property string displayName
    property bool isBot: false
    readonly property bool opened: authorMenu.opened

    // `origin`, `x`, `y`: where the pointer (or the keyboard's focus) is.
    function show(userId: string, displayName: string, isBot: bool, origin: Item, x: real, y: real) {
        if (!author.module.offersSocialEntries(userId, isBot))
            return
        author.userId = userId
        author.displayName = displayName
        author.isBot = isBot
        authorMenu.openAt(origin, x, y)
    }

    ActionMenu {
        id: authorMenu
        placement: MenuPlacement.ChannelRow
        title: author.displayName

        PersonMenuEntries {
            id: entries
            module: author.module
            i18n: author.i18n
            source: "message-author"
            userId: author.userId
            displayName: author.displayName
            isBot: author.isBot
            onDone: authorMenu.close()
            Connections {
                target: authorMenu
                function onOpened() { entries.focusFirst() }
            }
        }
    }
}
