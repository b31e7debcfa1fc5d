import QtQuick
import Parlora.Controls
import Parlora.Shell

Rectangle {
    id: bar
    objectName: "titleBar"
    height: 36
    color: Theme.surface

    readonly property WindowControls controls: App.windowControls

    Component.onCompleted: if (App.desktop) controls.readMaximized()

    MouseArea {
        id: dragArea
        objectName: "titleBarDragArea"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        enabled: App.desktop
        onPressed: (mouse) => {
            const p = mapToItem(null, mouse.x, mouse.y)
            bar.controls.pointerPressed(p.x, p.y)
        }
        onPositionChanged: (mouse) => {
            const p = mapToItem(null, mouse.x, mouse.y)
            bar.controls.pointerMoved(p.x, p.y, (mouse.buttons & Qt.LeftButton) !== 0)
        }
        onReleased: bar.controls.pointerReleased()
        onExited: bar.controls.pointerReleased()
        onDoubleClicked: bar.controls.doubleClicked()
    }

    Row {
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        Image {
            source: "qrc:/parlora/icons/32x32.png"
            width: 18
            height: 18
            anchors.verticalCenter: parent.verticalCenter
        }
        BodyText {
            text: App.productName
            font.pixelSize: 13
            font.bold: true
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    Row {
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        visible: App.desktop

        WindowButton {
            objectName: "minimizeButton"
            label: "Küçült"
            iconName: "minimize"
            onClicked: bar.controls.minimize()
        }
        WindowButton {
            objectName: "maximizeButton"
            label: bar.controls.maximized ? "Eski boyuta getir" : "Büyüt"
            iconName: bar.controls.maximized ? "restore" : "maximize"
            onClicked: bar.controls.toggleMaximize()
        }
        WindowButton {
            objectName: "closeButton"
            label: "Kapat"
            iconName: "close"
            danger: true
            onClicked: bar.controls.close()
        }
    }
}
