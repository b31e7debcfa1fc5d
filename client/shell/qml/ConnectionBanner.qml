import QtQuick
import Parlora.Controls
import Parlora.Shell
import Parlora.Realtime

Rectangle {
    id: banner
    objectName: "connectionBanner"
    height: 52
    color: connecting ? "#3a3217" : "#3a1d1f"

    readonly property bool connecting: App.connection.status === ConnectionStore.Connecting
    // Set while a manual reconnect runs; cleared when it ends or the status leaves connecting.
    readonly property bool manualReconnectRunning: App.realtime.manualReconnectRunning

    Row {
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.right: reconnect.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12

        BodyText {
            text: banner.connecting ? "sync" : "offline"
            muted: true
            font.pixelSize: 11
            anchors.verticalCenter: parent.verticalCenter
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 60
            Heading {
                objectName: "bannerTitle"
                width: parent.width
                text: Tr.t(banner.connecting ? "connection.reconnectingTitle" : "connection.disconnectedTitle")
                font.pixelSize: 13
                elide: Text.ElideRight
                wrapMode: Text.NoWrap
            }
            BodyText {
                width: parent.width
                text: Tr.t(banner.connecting ? "connection.reconnectingBody" : "connection.disconnectedBody")
                muted: true
                font.pixelSize: 12
                elide: Text.ElideRight
            }
        }
    }

    PushButton {
        id: reconnect
        objectName: "reconnectButton"
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        readonly property bool busy: banner.connecting || banner.manualReconnectRunning
        enabled: !busy
        text: Tr.t(busy ? "connection.connecting" : "connection.reconnect")
        onClicked: App.realtime.reconnect()
    }
}
