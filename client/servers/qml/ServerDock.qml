pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Parlora.Controls
import Parlora.I18n
import Parlora.Servers

// The server dock of the bottom rail: the home button with its unread badge, one button
// per server (the active one marked), each with its menu, and the add-server button.
Item {
    id: dock
    objectName: "serverDock"
    required property ServersModule module
    // "server" or "friends": a server is marked only in the server workspace.
    property string workspace: "server"
    required property I18n i18n

    signal homeRequested()
    signal createOrJoinRequested()
    signal exitRequested(string serverId, bool deleteIt)

    function t(key: string): string {
        void dock.i18n.revision // render again when the language changes
        return dock.i18n.t(key, {})
    }

    implicitHeight: 48
    implicitWidth: row.implicitWidth

    ServerDockModel {
        id: dockModel
        module: dock.module
        workspace: dock.workspace
    }

    Row {
        id: row
        anchors.centerIn: parent
        width: Math.min(implicitWidth, dock.width)
        spacing: 8

        DockButton {
            id: homeButton
            objectName: "homeButton"
            text: dock.t("serverSidebar.homeAria")
            iconName: "home"
            marked: dock.workspace === "friends"
            badge: dockModel.homeBadge
            onClicked: dock.homeRequested()
        }

        ListView {
            id: servers
            objectName: "dockServers"
            // Delegates are 40 px wide; the list scrolls when they do not all fit.
            width: Math.max(0, Math.min(count * (40 + spacing) - spacing,
                                        dock.width - homeButton.width - addButton.width - 2 * row.spacing))
            height: 40
            orientation: ListView.Horizontal
            spacing: 6
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: dockModel
            Accessible.role: Accessible.List
            Accessible.name: dock.t("serverSidebar.dockLabel")

            delegate: DockButton {
                id: serverButton
                required property int index
                required property string serverId
                required property string name
                required property string initials
                required property string iconUrl
                required property bool active
                required property bool isOwner
                objectName: "dockServer_" + serverId
                text: name
                mark: initials
                image: iconUrl
                marked: active
                onClicked: dock.module.navigation.select(serverId)
                onContextRequested: (x, y) => {
                    serverMenu.serverId = serverButton.serverId
                    serverMenu.isOwner = serverButton.isOwner
                    serverMenu.title = serverButton.name
                    serverMenu.openAt(serverButton, x, y)
                }
            }
        }

        DockButton {
            id: addButton
            objectName: "addServerButton"
            text: dock.t("serverSidebar.addServer")
            mark: "+"
            onClicked: dock.createOrJoinRequested()
        }
    }

    ActionMenu {
        id: serverMenu
        objectName: "dockServerMenu"
        property string serverId
        property bool isOwner
        placement: MenuPlacement.Dock
        // Any press closes it, inside the dock too.
        closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside

        Column {
            MenuEntry {
                objectName: "dockMenuExit"
                danger: true
                text: dock.t(serverMenu.isOwner ? "serverSidebar.menu.delete" : "serverSidebar.menu.leave")
                onTriggered: dock.exitRequested(serverMenu.serverId, serverMenu.isOwner)
            }
        }
    }

    // A round dock button with an image or a short mark, an optional badge and a mark for
    // the active entry; right-click asks for its menu.
    component DockButton: T.AbstractButton {
        id: button
        property string mark
        property string iconName
        property string image
        property string badge
        property bool marked
        signal contextRequested(real x, real y)

        implicitWidth: 40
        implicitHeight: 40
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        Item {
            anchors.fill: parent
            Rectangle {
                anchors.fill: parent
                radius: button.marked || button.hovered ? 12 : width / 2
                color: button.marked ? Theme.primary : Theme.secondary
                border.width: button.marked ? 0 : 1
                border.color: Theme.secondaryBorder
                clip: true
                Image {
                    id: picture
                    anchors.fill: parent
                    visible: button.image.length > 0 && status === Image.Ready
                    source: button.image
                    fillMode: Image.PreserveAspectCrop
                    Accessible.ignored: true
                }
                Icon {
                    anchors.centerIn: parent
                    visible: !picture.visible && button.iconName.length > 0
                    name: button.iconName
                    size: 20
                }
                Text {
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    visible: !picture.visible && button.iconName.length === 0
                    text: button.mark
                    color: button.marked ? Theme.primaryText : Theme.text
                    font.pixelSize: 14
                    font.bold: true
                    Accessible.ignored: true
                }
            }
            Rectangle {
                objectName: "activeMark"
                visible: button.marked
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.top: parent.bottom
                anchors.topMargin: 1
                width: 16
                height: 3
                radius: 1.5
                color: Theme.text
            }
            Rectangle {
                objectName: "badge"
                visible: button.badge.length > 0
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: -4
                width: Math.max(18, badgeText.implicitWidth + 8)
                height: 18
                radius: 9
                color: Theme.danger
                Text {
                    id: badgeText
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: button.badge
                    color: Theme.primaryText
                    font.pixelSize: 11
                    font.bold: true
                    Accessible.ignored: true
                }
            }
        }
        background: Item { FocusRing { control: button; radius: 14 } }
        HoverTip {
            text: button.text
            visible: button.hovered
        }

        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: (point) => button.contextRequested(point.position.x, point.position.y)
        }
        Keys.onMenuPressed: button.contextRequested(width / 2, height / 2)

        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.description: badge
        Accessible.checkable: marked
        Accessible.checked: marked
        Accessible.onPressAction: clicked()
    }
}
