import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Parlora.Shell

// The sign-in screen's frame. Signing in and registering arrive with the session;
// until then the form is shown disabled.
Item {
    id: frame
    objectName: "signInScreen"

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            Layout.fillHeight: true
            Layout.preferredWidth: parent.width * 0.45
            color: Theme.surface
            Column {
                anchors.centerIn: parent
                width: parent.width - 96
                spacing: 12
                Text { text: Tr.t("login.hero.product"); color: Theme.accent; font.bold: true }
                Text {
                    width: parent.width
                    text: Tr.t("login.hero.title")
                    color: Theme.text
                    font.pixelSize: 26
                    font.bold: true
                    wrapMode: Text.Wrap
                }
                Text { width: parent.width; text: Tr.t("login.hero.body"); color: Theme.textMuted; wrapMode: Text.Wrap }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Column {
                anchors.centerIn: parent
                width: 360
                spacing: 10
                Text { text: Tr.t("login.title.login"); color: Theme.text; font.pixelSize: 22; font.bold: true }
                Text { width: parent.width; text: Tr.t("login.subtitle.login"); color: Theme.textMuted; wrapMode: Text.Wrap }
                Text { text: Tr.t("login.field.identifier"); color: Theme.textMuted }
                TextField { width: parent.width; enabled: false; placeholderText: Tr.t("login.placeholder.identifier") }
                Text { text: Tr.t("login.field.password"); color: Theme.textMuted }
                TextField { width: parent.width; enabled: false; echoMode: TextInput.Password }
            }
        }
    }
}
