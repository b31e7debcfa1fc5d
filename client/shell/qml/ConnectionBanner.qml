import QtQuick
import QtQuick.Controls
import Parlora.Shell

Rectangle {
    id: banner
    objectName: "connectionBanner"
    height: 52
    color: connecting ? "#3a3217" : "#3a1d1f"

    readonly property bool connecting: App.connection.status === "connecting"
    // Set while a manual reconnect runs; cleared when it ends or the status leaves connecting.
    readonly property bool manualReconnectRunning: App.realtime.manualReconnectRunning

    Row {
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12

        Text {
            text: banner.connecting ? "sync" : "offline"
            color: Theme.textMuted
            font.pixelSize: 11
            anchors.verticalCenter: parent.verticalCenter
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            Text {
                objectName: "bannerTitle"
                text: Tr.t(banner.connecting ? "connection.reconnectingTitle" : "connection.disconnectedTitle")
                color: Theme.text
                font.bold: true
                font.pixelSize: 13
            }
            Text {
                text: Tr.t(banner.connecting ? "connection.reconnectingBody" : "connection.disconnectedBody")
                color: Theme.textMuted
                font.pixelSize: 12
            }
        }
    }

    Button {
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
