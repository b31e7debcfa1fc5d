import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Parlora.Controls
import Parlora.Shell
import Parlora.Realtime

// The signed-in page: three columns (238 px, flexible, 252 px) above a bottom rail
// with the same columns. The panels arrive with their features.
Item {
    id: layout
    objectName: "mainLayout"

    readonly property var user: App.session.user
    readonly property string displayName: user.displayName || user.username || ""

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

        Rectangle {
            objectName: "railLeft"
            Layout.preferredWidth: 238
            Layout.preferredHeight: userPanel.implicitHeight + 16
            color: Theme.surface
        }
        Rectangle {
            objectName: "railCenter"
            Layout.fillWidth: true
            Layout.preferredHeight: userPanel.implicitHeight + 16
            color: Theme.surface
        }
        Rectangle {
            objectName: "railRight"
            Layout.preferredWidth: 252
            Layout.preferredHeight: userPanel.implicitHeight + 16
            color: Theme.surface

            // The user panel: who is signed in with their status, the hub's latency and
            // the actions (fixed Turkish labels).
            ColumnLayout {
                id: userPanel
                objectName: "userPanel"
                anchors.fill: parent
                anchors.margins: 8
                spacing: 8

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8

                    T.AbstractButton {
                        id: avatarButton
                        objectName: "openProfileButton"
                        implicitWidth: 36
                        implicitHeight: 36
                        hoverEnabled: true
                        focusPolicy: Qt.StrongFocus
                        text: "Profili aç"
                        contentItem: Avatar {
                            name: layout.displayName
                            source: layout.user.avatarUrl || ""
                            status: App.ownStatus
                            Accessible.ignored: true
                        }
                        background: Item { FocusRing { control: avatarButton; radius: 21 } }
                        onClicked: App.openProfileDialog(layout.user.id || "")
                        T.ToolTip.text: text
                        T.ToolTip.visible: hovered
                        Accessible.role: Accessible.Button
                        Accessible.name: text
                        Accessible.description: Tr.t(Appearance.presenceLabelKey(App.ownStatus))
                        Accessible.onPressAction: clicked()
                    }

                    T.AbstractButton {
                        id: nameButton
                        objectName: "userPanelNameButton"
                        Layout.fillWidth: true
                        implicitHeight: implicitContentHeight
                        hoverEnabled: true
                        focusPolicy: Qt.StrongFocus
                        text: layout.displayName
                        contentItem: Column {
                            spacing: 1
                            Text {
                                objectName: "userPanelName"
                                width: parent.width
                                text: nameButton.text
                                color: Theme.text
                                font.bold: true
                                font.pixelSize: 13
                                font.underline: nameButton.hovered
                                elide: Text.ElideRight
                            }
                            Text {
                                objectName: "userPanelHandle"
                                width: parent.width
                                text: "@" + (layout.user.username || "")
                                color: Theme.textMuted
                                font.pixelSize: 12
                                elide: Text.ElideRight
                            }
                        }
                        background: Item { FocusRing { control: nameButton; radius: 6 } }
                        onClicked: App.openSettings("profile")
                        Accessible.role: Accessible.Button
                        Accessible.name: text
                        Accessible.description: "@" + (layout.user.username || "")
                        Accessible.onPressAction: clicked()
                    }

                    LatencyBadge { connection: App.connection }
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    PanelButton { objectName: "profileButton"; text: "Profil"; onClicked: App.openSettings("profile") }
                    PanelButton { objectName: "settingsButton"; text: "Ayarlar"; onClicked: App.openSettings("audio") }
                    PanelButton {
                        objectName: "signOutButton"
                        text: "Çıkış yap"
                        kind: "danger"
                        onClicked: App.session.signOut()
                    }
                }
            }
        }
    }

    // The loading card over the layout while its first load runs.
    Rectangle {
        id: loadingCard
        objectName: "loadingCard"
        anchors.fill: parent
        visible: App.servers.navigation.firstLoadRunning
        color: Theme.background

        // Nothing underneath takes the pointer while the card is up.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }

        Rectangle {
            anchors.centerIn: parent
            width: Math.min(parent.width - 48, 420)
            height: loadingColumn.implicitHeight + 48
            radius: 12
            color: Theme.surface
            border.color: Theme.border

            Column {
                id: loadingColumn
                anchors.centerIn: parent
                width: parent.width - 48
                spacing: 8
                BodyText {
                    text: Tr.t("app.page.loading.kicker")
                    muted: true
                    font.pixelSize: 11
                    font.capitalization: Font.AllUppercase
                }
                Heading {
                    width: parent.width
                    text: Tr.t("app.page.loading.title")
                    font.pixelSize: 17
                }
                BodyText {
                    width: parent.width
                    text: Tr.t("app.page.loading.body")
                    muted: true
                    wrapMode: Text.Wrap
                }
                BodyText {
                    objectName: "loadingStatus"
                    text: Tr.t("app.page.loading.status")
                    color: Theme.link
                    font.pixelSize: 12
                }
            }
        }
    }

    // Equal shares of the panel's width, so the three labels fit from 900 px up.
    component PanelButton: PushButton {
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        font.pixelSize: 12
        leftPadding: 6
        rightPadding: 6
        topPadding: 6
        bottomPadding: 6
    }

    component Placeholder: Rectangle {
        id: placeholder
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
            BodyText {
                visible: text.length > 0
                text: placeholder.mark
                color: Theme.link
                font.bold: true
                font.pixelSize: 20
            }
            BodyText {
                visible: text.length > 0
                text: placeholder.kicker
                muted: true
                font.pixelSize: 11
                font.capitalization: Font.AllUppercase
            }
            Heading {
                width: parent.width
                text: placeholder.title
                font.pixelSize: 15
            }
            BodyText {
                width: parent.width
                text: placeholder.body
                muted: true
                wrapMode: Text.Wrap
            }
        }
    }
}
