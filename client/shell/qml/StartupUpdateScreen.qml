import QtQuick
import QtQuick.Templates as T
import Parlora.Controls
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
        Heading {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: screen.state.phase === "checking" ? Tr.t("app.updater.prepareTitle")
                : screen.state.phase === "error" ? Tr.t("app.updater.errorTitle")
                : Tr.t("app.updater.installingTitle", { version: screen.state.version })
        }
        BodyText {
            objectName: "updateDetail"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            muted: true
            text: Tr.t(screen.state.detail)
        }
        T.ProgressBar {
            id: progress
            width: parent.width
            implicitHeight: 6
            indeterminate: screen.state.progress === undefined || screen.state.progress === null
            value: indeterminate ? 0 : Math.max(8, Math.round(screen.state.progress * 100)) / 100
            background: Rectangle { radius: 3; color: Theme.secondary }
            contentItem: Item {
                clip: true
                Rectangle {
                    id: bar
                    radius: 3
                    height: parent.height
                    color: Theme.primary
                    width: progress.indeterminate ? parent.width / 3 : parent.width * progress.visualPosition
                    NumberAnimation on x {
                        running: progress.indeterminate && progress.visible
                        from: -bar.width
                        to: progress.width
                        duration: 1200
                        loops: Animation.Infinite
                    }
                }
            }
            Accessible.role: Accessible.ProgressBar
            Accessible.name: Tr.t(screen.state.detail)
        }
        Row {
            spacing: 10
            anchors.horizontalCenter: parent.horizontalCenter
            PushButton {
                objectName: "updateRetry"
                visible: screen.state.phase === "error"
                kind: "primary"
                text: Tr.t("common.retry")
                onClicked: screen.state.retry()
            }
            PushButton {
                objectName: "updateSkip"
                visible: screen.state.phase === "checking" || screen.state.phase === "error"
                text: Tr.t("app.updater.skip")
                onClicked: screen.state.skip()
            }
        }
    }
}
