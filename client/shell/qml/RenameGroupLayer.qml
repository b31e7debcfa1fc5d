import QtQuick
import Parlora.Shell
import Parlora.Conversations

// Renaming a group, centred over the layout; loaded from this file when first opened.
Item {
    RenameGroupDialog {
        module: App.conversations
        i18n: App.i18n
    }
}
