import QtQuick
import QtQuick.Templates as T
import Parlora.Controls
import Parlora.Shell

Item {
    id: screen
    objectName: "startupUpdateScreen"
    readonly property StartupUpdate gate: App.startupUpdate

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
            text: screen.gate.phase === StartupUpdate.Checking ? Tr.t("app.updater.prepareTitle")
                : screen.gate.phase === StartupUpdate.Error ? Tr.t("app.updater.errorTitle")
                : Tr.t("app.updater.installingTitle", { version: screen.gate.version })
        }
        BodyText {
            objectName: "updateDetail"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            muted: true
            text: Tr.t(screen.gate.detail)
        }
        T.ProgressBar {
            id: progress
            width: parent.width
            implicitHeight: 6
            indeterminate: screen.gate.progress === undefined || screen.gate.progress === null
            value: indeterminate ? 0 : Math.max(8, Math.round(screen.gate.progress * 100)) / 100
            background: Rectangle { radius: 3; color: Theme.secondary }
            contentItem: Item {
                clip: true
                Rectangle {
                    radius: 3
                    height: parent.height
                    color: Theme.primary
                    width: progress.indeterminate ? parent.width / 3 : parent.width * progress.visualPosition
                    NumberAnimation on x {
                        running: progress.indeterminate && progress.visible
                        from: -progress.width / 3
                        to: progress.width
                        duration: 1200
                        loops: Animation.Infinite
                    }
                }
            }
            Accessible.role: Accessible.ProgressBar
            Accessible.name: Tr.t(screen.gate.detail)
        }
        Row {
            spacing: 10
            anchors.horizontalCenter: parent.horizontalCenter
            PushButton {
                objectName: "updateRetry"
                visible: screen.gate.phase === StartupUpdate.Error
                kind: "primary"
                text: Tr.t("common.retry")
                onClicked: screen.gate.retry()
            }
            PushButton {
                objectName: "updateSkip"
                visible: screen.gate.phase === StartupUpdate.Checking || screen.gate.phase === StartupUpdate.Error
                text: Tr.t("app.updater.skip")
                onClicked: screen.gate.skip()
            }
        }
    }
}
