pragma ComponentBehavior: Bound
import QtQuick
import Parlora.Controls
import Parlora.Composer

// Who else is typing in the open channel, after three animated dots; it keeps its space
// while nobody types.
Item {
    id: line
    objectName: "typingLine"
    required property TypingLineState typing

    Row {
        visible: line.typing.active
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        Row {
            id: dots
            anchors.verticalCenter: parent.verticalCenter
            spacing: 3
            Repeater {
                model: 3
                delegate: Rectangle {
                    id: dot
                    required property int index
                    width: 5
                    height: 5
                    radius: 2.5
                    color: Theme.textMuted
                    SequentialAnimation on opacity {
                        running: line.typing.active
                        loops: Animation.Infinite
                        PauseAnimation { duration: dot.index * 160 }
                        NumberAnimation { from: 0.3; to: 1; duration: 320 }
                        NumberAnimation { from: 1; to: 0.3; duration: 320 }
                        PauseAnimation { duration: (2 - dot.index) * 160 }
                    }
                }
            }
        }
        Text {
            textFormat: Text.PlainText
            objectName: "typingText"
            text: line.typing.text
            color: Theme.textMuted
            font.pixelSize: 12
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
