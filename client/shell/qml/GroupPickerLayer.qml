import QtQuick
import Parlora.Shell
import Parlora.Conversations

// The group picker, centred over the layout; loaded from this file when first opened.
Item {
    GroupPickerDialog {
        module: App.conversations
        i18n: App.i18n
    }
}
