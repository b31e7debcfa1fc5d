import QtQuick
import Parlora.Controls
import Parlora.Shell
import Parlora.Settings
import Parlora.Session
import Parlora.Realtime

Item {
    id: root
    objectName: "root"
    anchors.fill: parent ? parent : undefined
    width: 1280
    height: 800

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    Column {
        anchors.fill: parent

        TitleBar {
            id: titleBar
            width: parent.width
        }

        ConnectionBanner {
            id: banner
            width: parent.width
            visible: App.signedIn && App.connection.status !== ConnectionStore.Connected
        }

        Loader {
            id: stage
            objectName: "stage"
            width: parent.width
            height: parent.height - titleBar.height - (banner.visible ? banner.height : 0)
            sourceComponent: App.stage === App.Update ? updateScreen
                           : App.stage === App.Main ? mainLayout
                           : App.stage === App.SignIn ? signIn : null
        }
    }

    Loader {
        id: settingsScreen
        objectName: "settingsScreen"
        anchors.fill: parent
        anchors.topMargin: titleBar.height
        active: App.settingsOpen
        sourceComponent: SettingsScreen {
            settings: App.settings
            i18n: App.i18n
            initialTab: App.settingsTab
            user: App.session.user
            onCloseRequested: App.closeSettings()
        }
    }

    // The external-link confirmation dialog takes this slot.
    Item {
        id: externalLinkDialogSlot
        objectName: "externalLinkDialogSlot"
        anchors.fill: parent
        visible: false
    }

    ToastStack {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
    }

    Component { id: updateScreen; StartupUpdateScreen {} }
    Component { id: signIn; SignInScreen { objectName: "signInScreen"; session: App.session; api: App.api } }
    Component { id: mainLayout; MainLayout {} }
}
