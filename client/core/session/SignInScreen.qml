import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Parlora.Shell
import Parlora.Session

// The sign-in and registration screen: hero panel beside the form card. The form's
// rules and submit steps live in LoginForm; this file lays them out.
Item {
    id: screen
    objectName: "signInScreen"

    // The client's SessionStore and ApiClient.
    property QtObject session: null
    property QtObject api: null
    readonly property alias form: loginForm

    LoginForm {
        id: loginForm
        session: screen.session
        api: screen.api
    }

    component FieldLabel: Text {
        color: Theme.textMuted
        font.pixelSize: 12
        font.bold: true
    }

    component FormField: TextField {
        property bool invalid: false
        Layout.fillWidth: true
        color: Theme.text
        background: Rectangle {
            radius: Theme.radius
            color: Theme.background
            border.width: 1
            border.color: parent.invalid ? Theme.danger : (parent.activeFocus ? Theme.accent : Theme.border)
        }
        onAccepted: loginForm.submit()
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // Hero panel
        Rectangle {
            Layout.fillHeight: true
            Layout.preferredWidth: parent.width * 0.45
            color: Theme.surface

            ColumnLayout {
                anchors.centerIn: parent
                width: parent.width - 96
                spacing: 14

                Text { text: Tr.t("login.hero.product"); color: Theme.accent; font.bold: true }
                Text { text: "Parlora"; color: Theme.text; font.pixelSize: 32; font.bold: true }
                Text {
                    Layout.fillWidth: true
                    text: Tr.t("login.hero.title")
                    color: Theme.text
                    font.pixelSize: 24
                    font.bold: true
                    wrapMode: Text.Wrap
                }
                Text { Layout.fillWidth: true; text: Tr.t("login.hero.body"); color: Theme.textMuted; wrapMode: Text.Wrap }

                Repeater {
                    model: [
                        { number: "01", key: "security" },
                        { number: "02", key: "chat" },
                        { number: "03", key: "voice" }
                    ]
                    delegate: RowLayout {
                        required property var modelData
                        Layout.fillWidth: true
                        spacing: 12
                        Text {
                            Layout.alignment: Qt.AlignTop
                            text: modelData.number
                            color: Theme.accent
                            font.bold: true
                            font.pixelSize: 18
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                text: Tr.t("login.hero.feature." + modelData.key + ".title")
                                color: Theme.text
                                font.bold: true
                            }
                            Text {
                                Layout.fillWidth: true
                                text: Tr.t("login.hero.feature." + modelData.key + ".body")
                                color: Theme.textMuted
                                wrapMode: Text.Wrap
                            }
                        }
                    }
                }
            }
        }

        // Form card
        Flickable {
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: Math.max(height, card.implicitHeight + 64)
            clip: true

            Rectangle {
                id: card
                width: 400
                implicitHeight: cardColumn.implicitHeight + 48
                height: implicitHeight
                anchors.horizontalCenter: parent.horizontalCenter
                y: Math.max(32, (parent.height - height) / 2)
                radius: Theme.radius * 2
                color: Theme.surfaceRaised
                border.color: Theme.border

                ColumnLayout {
                    id: cardColumn
                    anchors.fill: parent
                    anchors.margins: 24
                    spacing: 10

                    RowLayout {
                        Layout.fillWidth: true
                        Rectangle {
                            radius: height / 2
                            color: Theme.accent
                            implicitWidth: pill.implicitWidth + 20
                            implicitHeight: pill.implicitHeight + 8
                            Text {
                                id: pill
                                anchors.centerIn: parent
                                text: Tr.t(loginForm.registerMode ? "login.mode.register" : "login.mode.welcomeBack")
                                color: "white"
                                font.pixelSize: 12
                                font.bold: true
                            }
                        }
                        Item { Layout.fillWidth: true }
                        Text { text: "v" + App.version; color: Theme.textMuted; font.pixelSize: 12 }
                    }

                    Text {
                        text: Tr.t(loginForm.registerMode ? "login.title.register" : "login.title.login")
                        color: Theme.text
                        font.pixelSize: 22
                        font.bold: true
                    }
                    Text {
                        Layout.fillWidth: true
                        text: Tr.t(loginForm.registerMode ? "login.subtitle.register" : "login.subtitle.login")
                        color: Theme.textMuted
                        wrapMode: Text.Wrap
                    }

                    // Registration fields
                    ColumnLayout {
                        visible: loginForm.registerMode
                        Layout.fillWidth: true
                        spacing: 6
                        FieldLabel { text: Tr.t("login.field.username") }
                        FormField {
                            objectName: "usernameField"
                            text: loginForm.username
                            maximumLength: 32
                            placeholderText: Tr.t("login.placeholder.username")
                            invalid: loginForm.showValidation && !loginForm.usernameValid
                            onTextEdited: { loginForm.username = text; text = Qt.binding(() => loginForm.username) }
                        }
                        Text {
                            Layout.fillWidth: true
                            text: Tr.t("login.usernameHint")
                            color: Theme.textMuted
                            font.pixelSize: 11
                            wrapMode: Text.Wrap
                        }
                        FieldLabel { text: Tr.t("login.field.displayName") }
                        FormField {
                            text: loginForm.displayName
                            maximumLength: 64
                            placeholderText: Tr.t("login.placeholder.displayName")
                            invalid: loginForm.showValidation && !loginForm.displayNameValid
                            onTextEdited: loginForm.displayName = text
                        }
                        FieldLabel { text: Tr.t("login.field.email") }
                        FormField {
                            text: loginForm.email
                            inputMethodHints: Qt.ImhEmailCharactersOnly
                            placeholderText: Tr.t("login.placeholder.email")
                            invalid: loginForm.showValidation && !loginForm.emailValid
                            onTextEdited: loginForm.email = text
                        }
                    }

                    // Sign-in identifier
                    ColumnLayout {
                        visible: !loginForm.registerMode
                        Layout.fillWidth: true
                        spacing: 6
                        FieldLabel { text: Tr.t("login.field.identifier") }
                        FormField {
                            text: loginForm.identifier
                            placeholderText: Tr.t("login.placeholder.identifier")
                            invalid: loginForm.showValidation && !loginForm.identifierValid
                            onTextEdited: loginForm.identifier = text
                        }
                    }

                    FieldLabel { text: Tr.t("login.field.password") }
                    FormField {
                        text: loginForm.password
                        echoMode: TextInput.Password
                        placeholderText: Tr.t(loginForm.registerMode ? "login.placeholder.passwordRegister"
                                                                     : "login.placeholder.passwordLogin")
                        invalid: loginForm.showValidation && !loginForm.passwordValid
                        onTextEdited: loginForm.password = text
                    }

                    // Legal agreements (registration only)
                    Rectangle {
                        visible: loginForm.registerMode
                        Layout.fillWidth: true
                        implicitHeight: legalColumn.implicitHeight + 20
                        radius: Theme.radius
                        color: Theme.background
                        border.color: Theme.border

                        ColumnLayout {
                            id: legalColumn
                            anchors.fill: parent
                            anchors.margins: 10
                            spacing: 6
                            Text { text: Tr.t("login.legal.title"); color: Theme.text; font.bold: true }
                            Text {
                                Layout.fillWidth: true
                                text: Tr.t("login.legal.subtitle")
                                color: Theme.textMuted
                                font.pixelSize: 12
                                wrapMode: Text.Wrap
                            }
                            Text {
                                visible: loginForm.legalLoading
                                text: Tr.t("login.legal.loading")
                                color: Theme.textMuted
                            }
                            Text {
                                visible: loginForm.legalError !== ""
                                Layout.fillWidth: true
                                text: (App.languageRevision, loginForm.legalError)
                                color: Theme.danger
                                wrapMode: Text.Wrap
                            }
                            Repeater {
                                model: loginForm.documents
                                delegate: RowLayout {
                                    required property string slug
                                    required property string title
                                    required property string summary
                                    required property string updatedAt
                                    required property bool accepted
                                    Layout.fillWidth: true
                                    CheckBox {
                                        Layout.alignment: Qt.AlignTop
                                        checked: accepted
                                        onToggled: loginForm.setAccepted(slug, checked)
                                    }
                                    ColumnLayout {
                                        Layout.fillWidth: true
                                        spacing: 2
                                        Text { text: title; color: Theme.text; font.bold: true }
                                        Text {
                                            Layout.fillWidth: true
                                            text: summary
                                            color: Theme.textMuted
                                            font.pixelSize: 12
                                            wrapMode: Text.Wrap
                                        }
                                        Text {
                                            text: Tr.t("login.legal.version", { value: updatedAt })
                                            color: Theme.textMuted
                                            font.pixelSize: 11
                                        }
                                    }
                                    Button {
                                        Layout.alignment: Qt.AlignTop
                                        text: Tr.t("login.legal.open")
                                        flat: true
                                        onClicked: loginForm.openReader(slug)
                                    }
                                }
                            }
                        }
                    }

                    Text {
                        objectName: "formError"
                        visible: text !== ""
                        Layout.fillWidth: true
                        text: (App.languageRevision, loginForm.formError)
                        color: Theme.danger
                        wrapMode: Text.Wrap
                    }

                    Button {
                        objectName: "submitButton"
                        Layout.fillWidth: true
                        enabled: !loginForm.busy
                        text: Tr.t(loginForm.busy ? "login.submit.loading"
                                                  : (loginForm.registerMode ? "login.submit.register" : "login.submit.login"))
                        onClicked: loginForm.submit()
                    }

                    Row {
                        Layout.alignment: Qt.AlignHCenter
                        Text {
                            text: Tr.t(loginForm.registerMode ? "login.switch.loginPrefix" : "login.switch.registerPrefix")
                            color: Theme.textMuted
                        }
                        Text {
                            text: Tr.t(loginForm.registerMode ? "login.switch.loginAction" : "login.switch.registerAction")
                            color: Theme.accent
                            font.bold: true
                            MouseArea {
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                onClicked: loginForm.switchMode()
                            }
                        }
                    }
                }
            }
        }
    }

    // The full text of one agreement.
    Popup {
        id: reader
        objectName: "legalReader"
        width: Math.min(screen.width - 80, 640)
        height: Math.min(screen.height - 80, 560)
        x: (screen.width - width) / 2
        y: (screen.height - height) / 2
        modal: true
        visible: loginForm.readerOpen
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: loginForm.closeReader()
        background: Rectangle { radius: Theme.radius * 2; color: Theme.surfaceRaised; border.color: Theme.border }

        readonly property var doc: loginForm.readerDocument

        ColumnLayout {
            anchors.fill: parent
            spacing: 8
            ScrollView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                ColumnLayout {
                    width: reader.availableWidth
                    spacing: 8
                    Text { text: reader.doc.eyebrow || ""; color: Theme.accent; font.bold: true; font.pixelSize: 12 }
                    Text { text: reader.doc.title || ""; color: Theme.text; font.pixelSize: 20; font.bold: true }
                    Text {
                        Layout.fillWidth: true
                        text: reader.doc.summary || ""
                        color: Theme.textMuted
                        wrapMode: Text.Wrap
                    }
                    Text {
                        text: Tr.t("login.legal.version", { value: reader.doc.updatedAt || "" })
                        color: Theme.textMuted
                        font.pixelSize: 11
                    }
                    Repeater {
                        model: reader.doc.sections || []
                        delegate: ColumnLayout {
                            required property var modelData
                            Layout.fillWidth: true
                            spacing: 4
                            Text { text: modelData.title; color: Theme.text; font.bold: true }
                            Repeater {
                                model: modelData.paragraphs
                                delegate: Text {
                                    required property string modelData
                                    Layout.fillWidth: true
                                    text: modelData
                                    color: Theme.text
                                    wrapMode: Text.Wrap
                                }
                            }
                            Repeater {
                                model: modelData.bullets
                                delegate: Text {
                                    required property string modelData
                                    Layout.fillWidth: true
                                    text: "\u2022 " + modelData
                                    color: Theme.text
                                    wrapMode: Text.Wrap
                                }
                            }
                        }
                    }
                }
            }
            Button {
                Layout.alignment: Qt.AlignRight
                text: Tr.t("common.close")
                onClicked: loginForm.closeReader()
            }
        }
    }
}
