import QtQuick
import QtQuick.Controls
import Parlora.Shell

Item {
    id: screen
    objectName: "startupUpdateScreen"
    readonly property var state: App.startupUpdate

    Column {
        anchors.centerIn: parent
        spacing: 14
        width: 420

        Image {
            source: "qrc:/parlora/icons/128x128.png"
            width: 72
            height: 72
            anchors.horizontalCenter: parent.horizontalCenter
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            color: Theme.text
            font.pixelSize: 18
            font.bold: true
            text: screen.state.phase === "checking" ? Tr.t("app.updater.prepareTitle")
                : screen.state.phase === "error" ? Tr.t("app.updater.errorTitle")
                : Tr.t("app.updater.installingTitle", { version: screen.state.version })
        }
        Text {
            objectName: "updateDetail"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: Theme.textMuted
            text: Tr.t(screen.state.detail)
        }
        ProgressBar {
            width: parent.width
            indeterminate: screen.state.progress === undefined || screen.state.progress === null
            value: indeterminate ? 0 : Math.max(8, Math.round(screen.state.progress * 100)) / 100
        }
        Row {
            spacing: 10
            anchors.horizontalCenter: parent.horizontalCenter
            Button {
                objectName: "updateRetry"
                visible: screen.state.phase === "error"
                text: Tr.t("common.retry")
                onClicked: screen.state.retry()
            }
            Button {
                objectName: "updateSkip"
                visible: screen.state.phase === "checking" || screen.state.phase === "error"
                text: Tr.t("app.updater.skip")
                onClicked: screen.state.skip()
            }
        }
    }
}
