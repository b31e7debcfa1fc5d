import QtQuick
import QtQuick.Templates as T

// A tooltip over its parent item, showing `text` as plain text (names of people, servers
// and files are never read as markup). Declare it inside the item it explains and bind
// `visible` to the item's hover.
T.ToolTip {
    id: tip
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: -height - 4
    delay: 500
    padding: 6
    leftPadding: 8
    rightPadding: 8
    margins: 6
    font.pixelSize: 12
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent | T.Popup.CloseOnReleaseOutsideParent
    implicitWidth: Math.min(360, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        font: tip.font
        color: Theme.text
        wrapMode: Text.Wrap
    }
    background: Rectangle {
        color: Theme.surfaceRaised
        border.color: Theme.border
        radius: Theme.radius
    }
}
