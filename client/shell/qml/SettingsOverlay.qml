import QtQuick
import Parlora.Shell
import Parlora.Settings
import Parlora.Friends

// The settings screen bound to the client; the root loads it from this file when it is
// first opened.
SettingsScreen {
    settings: App.settings
    i18n: App.i18n
    initialTab: App.settingsTab
    user: App.session.user
    onCloseRequested: App.closeSettings()
    profileSection: Component {
        BlockedUsersSection {
            module: App.friends
            i18n: App.i18n
            user: App.session.user
        }
    }
}
