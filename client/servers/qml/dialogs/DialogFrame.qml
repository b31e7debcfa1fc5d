import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Parlora.Controls
import Parlora.Shell

// The frame the server dialogs share: a modal panel centred over the dimmed window with
// a kicker, a title and a body above the dialog's own fields and buttons. Escape closes it;
// a press outside does not, so a half-typed form is never lost by a stray click.
T.Popup {
    id: frame
    property string kicker
    property string title
    property string body
    // The fields and buttons, laid out in a column below the body.
    default property alias fields: fieldColumn.data

    parent: T.Overlay.overlay
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    width: parent ? Math.min(parent.width - 48, 440) : 440
    padding: 20
    modal: true
    focus: true
    closePolicy: T.Popup.CloseOnEscape
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    background: Rectangle {
        radius: Theme.radius * 2
        color: Theme.surfaceRaised
        border.color: Theme.border
    }
    T.Overlay.modal: Rectangle { color: Theme.scrim }

    contentData: ColumnLayout {
        width: parent ? parent.width : implicitWidth
        spacing: 12
        Accessible.role: Accessible.Dialog
        Accessible.name: frame.title

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            BodyText {
                Layout.fillWidth: true
                visible: text.length > 0
                text: Tr.upper(frame.kicker)
                muted: true
                font.pixelSize: 11
                font.bold: true
            }
            Heading {
                Layout.fillWidth: true
                text: frame.title
            }
            BodyText {
                Layout.fillWidth: true
                visible: text.length > 0
                text: frame.body
                muted: true
                wrapMode: Text.Wrap
            }
        }

        ColumnLayout {
            id: fieldColumn
            Layout.fillWidth: true
            spacing: 12
        }
    }
}
