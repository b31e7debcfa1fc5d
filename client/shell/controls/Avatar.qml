import QtQuick
import Parlora.Controls

// A person's picture, or the first letter of their name on a coloured disc, with an
// optional presence dot. On the accessibility tree as a graphic named by `name`.
Item {
    id: avatar
    property string name
    property string source
    property string status // empty: no dot
    property int size: 36

    implicitWidth: size
    implicitHeight: size

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: Theme.primary
        clip: true
        Image {
            id: picture
            anchors.fill: parent
            visible: avatar.source.length > 0 && status === Image.Ready
            source: avatar.source
            fillMode: Image.PreserveAspectCrop
            Accessible.ignored: true
        }
        Text {
            textFormat: Text.PlainText
            objectName: "avatarInitial"
            anchors.centerIn: parent
            visible: !picture.visible
            text: Appearance.initial(avatar.name)
            color: Theme.primaryText
            font.pixelSize: Math.round(avatar.size * 0.42)
            font.bold: true
            Accessible.ignored: true
        }
    }

    Rectangle {
        objectName: "statusDot"
        visible: avatar.status.length > 0
        width: Math.max(10, Math.round(avatar.size * 0.32))
        height: width
        radius: width / 2
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: -1
        color: Appearance.presenceColor(avatar.status)
        border.width: 2
        border.color: Theme.surface
    }

    Accessible.role: Accessible.Graphic
    Accessible.name: name
}
