import QtQuick
import Parlora.Controls
import Parlora.Shell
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

        // The screens load from their files when first needed: the first screen never waits
        // for the others (and in the window the main layout is built while its first load
        // runs).
        Item {
            width: parent.width
            height: parent.height - titleBar.height - (banner.visible ? banner.height : 0)

            Loader {
                id: stage
                objectName: "stage"
                anchors.fill: parent
                asynchronous: App.asynchronousViews
                // A screen still being built is neither laid out nor drawn in part.
                visible: status === Loader.Ready
                source: App.stage === App.Update ? "StartupUpdateScreen.qml"
                      : App.stage === App.Main ? "MainLayout.qml" : ""
            }
            Loader {
                anchors.fill: parent
                active: App.stage === App.SignIn
                source: "SignInStage.qml"
            }
        }
    }

    Loader {
        id: settingsScreen
        objectName: "settingsScreen"
        anchors.fill: parent
        anchors.topMargin: titleBar.height
        active: App.settingsOpen
        source: "SettingsOverlay.qml"
    }

    // The confirmation before an external link opens.
    Loader {
        id: externalLinkDialogSlot
        objectName: "externalLinkDialogSlot"
        anchors.fill: parent
        active: !!App.links.pendingLink
        source: "ExternalLinkDialog.qml"
    }

    ToastStack {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
    }
}
