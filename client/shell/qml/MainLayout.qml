import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Parlora.Shell
import Parlora.Realtime

// The signed-in page: three columns (238 px, flexible, 252 px) above a bottom rail
// with the same columns. The panels arrive with their features.
Item {
    id: layout
    objectName: "mainLayout"

    GridLayout {
        anchors.fill: parent
        columns: 3
        rows: 2
        rowSpacing: 0
        columnSpacing: 0

        Placeholder {
            objectName: "leftColumn"
            Layout.preferredWidth: 238
            Layout.fillHeight: true
            mark: "NS"
            title: Tr.t("app.page.memberPlaceholder.title")
            body: Tr.t("app.page.memberPlaceholder.body")
        }
        Placeholder {
            objectName: "centerColumn"
            Layout.fillWidth: true
            Layout.fillHeight: true
            title: Tr.t("app.page.channelContent.waitingTitle")
            body: Tr.t("app.page.channelContent.waitingBody")
        }
        Placeholder {
            objectName: "rightColumn"
            Layout.preferredWidth: 252
            Layout.fillHeight: true
            kicker: Tr.t("app.page.channelPlaceholder.kicker")
            title: Tr.t("app.page.channelPlaceholder.title")
            body: Tr.t("app.page.channelPlaceholder.body")
        }

        Rectangle { objectName: "railLeft"; Layout.preferredWidth: 238; Layout.preferredHeight: 72; color: Theme.surface }
        Rectangle { objectName: "railCenter"; Layout.fillWidth: true; Layout.preferredHeight: 72; color: Theme.surface }
        Rectangle {
            objectName: "railRight"
            Layout.preferredWidth: 252
            Layout.preferredHeight: 72
            color: Theme.surface
            // The user panel: who is signed in, the hub's latency and the actions (fixed
            // Turkish labels).
            Column {
                anchors.fill: parent
                anchors.margins: 6
                spacing: 4
                Row {
                    spacing: 8
                    Text {
                        objectName: "userPanelName"
                        text: App.session.user.displayName || App.session.user.username || ""
                        color: Theme.text
                        font.bold: true
                        elide: Text.ElideRight
                        width: 150
                    }
                    LatencyBadge { connection: App.connection }
                }
                Row {
                    spacing: 4
                    PanelButton { objectName: "profileButton"; text: "Profil"; onClicked: App.openSettings("profile") }
                    PanelButton { objectName: "settingsButton"; text: "Ayarlar"; onClicked: App.openSettings("audio") }
                    PanelButton { objectName: "signOutButton"; text: "Çıkış yap"; onClicked: App.session.signOut() }
                }
            }
        }
    }

    component PanelButton: Button {
        font.pixelSize: 11
        padding: 4
        leftPadding: 8
        rightPadding: 8
    }

    component Placeholder: Rectangle {
        property string mark
        property string kicker
        property string title
        property string body
        color: Theme.background
        border.color: Theme.border
        Column {
            anchors.centerIn: parent
            width: parent.width - 32
            spacing: 6
            Text { visible: text.length > 0; text: parent.parent.mark; color: Theme.accent; font.bold: true; font.pixelSize: 20 }
            Text { visible: text.length > 0; text: parent.parent.kicker; color: Theme.textMuted; font.pixelSize: 11 }
            Text { width: parent.width; text: parent.parent.title; color: Theme.text; font.bold: true; wrapMode: Text.Wrap }
            Text { width: parent.width; text: parent.parent.body; color: Theme.textMuted; wrapMode: Text.Wrap }
        }
    }
}
