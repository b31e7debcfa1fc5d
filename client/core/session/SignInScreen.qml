pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Parlora.Controls
import Parlora.Shell
import Parlora.Session
import Parlora.Session.Core
import Parlora.Api

// The sign-in and registration screen: hero panel beside the form card. The form's
// rules and submit steps live in LoginForm; this file lays them out.
Item {
    id: screen
    objectName: "signInScreen"

    // The client's SessionStore and ApiClient.
    property SessionStore session: null
    property ApiClient api: null
    readonly property alias form: loginForm

    LoginForm {
        id: loginForm
        session: screen.session
        api: screen.api
    }

    component FormField: InputField {
        Layout.fillWidth: true
    }

    // One section of an agreement: its heading, paragraphs and bullets.
    component LegalSection: ColumnLayout {
        id: section
        required property var modelData
        spacing: 4
        Heading { Layout.fillWidth: true; text: section.modelData.title; font.pixelSize: 15 }
        Repeater {
            model: section.modelData.paragraphs
            delegate: BodyText {
                required property string modelData
                Layout.fillWidth: true
                text: modelData
                wrapMode: Text.Wrap
            }
        }
        Repeater {
            model: section.modelData.bullets
            delegate: BodyText {
                required property string modelData
                Layout.fillWidth: true
                text: "\u2022 " + modelData
                wrapMode: Text.Wrap
                Accessible.role: Accessible.ListItem
            }
        }
    }

    // The full text of an agreement in a plain flickable with a template scroll bar, so the
    // screen loads no controls style.
    component LegalText: Flickable {
        id: legalText
        property var doc: ({})
        clip: true
        contentWidth: width
        contentHeight: legalColumn.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        T.ScrollBar.vertical: T.ScrollBar {
            id: legalBar
            policy: legalText.contentHeight > legalText.height ? T.ScrollBar.AlwaysOn : T.ScrollBar.AlwaysOff
            visible: policy === T.ScrollBar.AlwaysOn
            implicitWidth: 8
            padding: 1
            contentItem: Rectangle {
                implicitWidth: 6
                radius: 3
                color: legalBar.pressed ? Theme.textMuted : Theme.border
            }
        }
        ColumnLayout {
            id: legalColumn
            width: legalText.width - (legalBar.visible ? legalBar.width : 0)
            spacing: 8
            BodyText { text: legalText.doc.eyebrow || ""; color: Theme.link; font.bold: true; font.pixelSize: 12 }
            Heading { Layout.fillWidth: true; text: legalText.doc.title || ""; font.pixelSize: 20 }
            BodyText {
                Layout.fillWidth: true
                text: legalText.doc.summary || ""
                muted: true
                wrapMode: Text.Wrap
            }
            BodyText {
                text: Tr.t("login.legal.version", { value: legalText.doc.updatedAt || "" })
                muted: true
                font.pixelSize: 11
            }
            Repeater {
                model: legalText.doc.sections || []
                delegate: LegalSection { Layout.fillWidth: true }
            }
        }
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

                BodyText { text: Tr.t("login.hero.product"); color: Theme.link; font.bold: true }
                Heading { text: "Parlora"; font.pixelSize: 32 }
                Heading {
                    Layout.fillWidth: true
                    text: Tr.t("login.hero.title")
                    font.pixelSize: 24
                }
                BodyText {
                    Layout.fillWidth: true
                    text: Tr.t("login.hero.body")
                    muted: true
                    wrapMode: Text.Wrap
                }

                Repeater {
                    model: [
                        { number: "01", key: "security" },
                        { number: "02", key: "chat" },
                        { number: "03", key: "voice" }
                    ]
                    delegate: RowLayout {
                        id: feature
                        required property var modelData
                        readonly property string title: Tr.t("login.hero.feature." + modelData.key + ".title")
                        readonly property string body: Tr.t("login.hero.feature." + modelData.key + ".body")
                        Layout.fillWidth: true
                        spacing: 12
                        Accessible.role: Accessible.ListItem
                        Accessible.name: modelData.number + " " + title
                        Accessible.description: body
                        BodyText {
                            Layout.alignment: Qt.AlignTop
                            text: feature.modelData.number
                            color: Theme.link
                            font.bold: true
                            font.pixelSize: 18
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            BodyText { text: feature.title; font.bold: true }
                            BodyText {
                                Layout.fillWidth: true
                                text: feature.body
                                muted: true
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
                width: Math.min(400, parent.width - 32)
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
                            color: Theme.primary
                            implicitWidth: pill.implicitWidth + 20
                            implicitHeight: pill.implicitHeight + 8
                            BodyText {
                                id: pill
                                anchors.centerIn: parent
                                text: Tr.t(loginForm.registerMode ? "login.mode.register" : "login.mode.welcomeBack")
                                color: Theme.primaryText
                                font.pixelSize: 12
                                font.bold: true
                            }
                        }
                        Item { Layout.fillWidth: true }
                        BodyText { text: "v" + App.version; muted: true; font.pixelSize: 12 }
                    }

                    Heading {
                        Layout.fillWidth: true
                        text: Tr.t(loginForm.registerMode ? "login.title.register" : "login.title.login")
                        font.pixelSize: 22
                    }
                    BodyText {
                        Layout.fillWidth: true
                        text: Tr.t(loginForm.registerMode ? "login.subtitle.register" : "login.subtitle.login")
                        muted: true
                        wrapMode: Text.Wrap
                    }

                    // Registration fields
                    ColumnLayout {
                        visible: loginForm.registerMode
                        Layout.fillWidth: true
                        spacing: 8
                        FormField {
                            objectName: "usernameField"
                            onAccepted: loginForm.submit()
                            label: Tr.t("login.field.username")
                            text: loginForm.username
                            maximumLength: 32
                            placeholderText: Tr.t("login.placeholder.username")
                            invalid: loginForm.showValidation && !loginForm.usernameValid
                            onTextEdited: { loginForm.username = text; text = Qt.binding(() => loginForm.username) }
                        }
                        BodyText {
                            Layout.fillWidth: true
                            text: Tr.t("login.usernameHint")
                            muted: true
                            font.pixelSize: 11
                            wrapMode: Text.Wrap
                        }
                        FormField {
                            objectName: "displayNameField"
                            onAccepted: loginForm.submit()
                            label: Tr.t("login.field.displayName")
                            text: loginForm.displayName
                            maximumLength: 64
                            placeholderText: Tr.t("login.placeholder.displayName")
                            invalid: loginForm.showValidation && !loginForm.displayNameValid
                            onTextEdited: loginForm.displayName = text
                        }
                        FormField {
                            objectName: "emailField"
                            onAccepted: loginForm.submit()
                            label: Tr.t("login.field.email")
                            text: loginForm.email
                            inputMethodHints: Qt.ImhEmailCharactersOnly
                            placeholderText: Tr.t("login.placeholder.email")
                            invalid: loginForm.showValidation && !loginForm.emailValid
                            onTextEdited: loginForm.email = text
                        }
                    }

                    // Sign-in identifier
                    FormField {
                        objectName: "identifierField"
                        onAccepted: loginForm.submit()
                        visible: !loginForm.registerMode
                        label: Tr.t("login.field.identifier")
                        text: loginForm.identifier
                        placeholderText: Tr.t("login.placeholder.identifier")
                        invalid: loginForm.showValidation && !loginForm.identifierValid
                        onTextEdited: loginForm.identifier = text
                    }

                    PasswordField {
                        objectName: "passwordField"
                        Layout.fillWidth: true
                        label: Tr.t("login.field.password")
                        text: loginForm.password
                        placeholderText: Tr.t(loginForm.registerMode ? "login.placeholder.passwordRegister"
                                                                     : "login.placeholder.passwordLogin")
                        invalid: loginForm.showValidation && !loginForm.passwordValid
                        onTextEdited: loginForm.password = text
                        onAccepted: loginForm.submit()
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
                            Heading { text: Tr.t("login.legal.title"); font.pixelSize: 14 }
                            BodyText {
                                Layout.fillWidth: true
                                text: Tr.t("login.legal.subtitle")
                                muted: true
                                font.pixelSize: 12
                                wrapMode: Text.Wrap
                            }
                            BodyText {
                                visible: loginForm.legalLoading
                                text: Tr.t("login.legal.loading")
                                muted: true
                            }
                            BodyText {
                                visible: loginForm.legalError !== ""
                                Layout.fillWidth: true
                                text: (App.languageRevision, loginForm.legalError)
                                color: Theme.errorText
                                wrapMode: Text.Wrap
                            }
                            Repeater {
                                model: loginForm.documents
                                delegate: RowLayout {
                                    id: documentRow
                                    required property string slug
                                    required property string title
                                    required property string summary
                                    required property string updatedAt
                                    required property bool accepted
                                    Layout.fillWidth: true
                                    Accessible.role: Accessible.ListItem
                                    Accessible.name: title
                                    Accessible.description: summary
                                    CheckField {
                                        objectName: "accept_" + documentRow.slug
                                        Layout.alignment: Qt.AlignTop
                                        label: documentRow.title
                                        checked: documentRow.accepted
                                        onToggled: loginForm.setAccepted(documentRow.slug, checked)
                                    }
                                    ColumnLayout {
                                        Layout.fillWidth: true
                                        spacing: 2
                                        BodyText { Layout.fillWidth: true; text: documentRow.title; font.bold: true; wrapMode: Text.Wrap }
                                        BodyText {
                                            Layout.fillWidth: true
                                            text: documentRow.summary
                                            muted: true
                                            font.pixelSize: 12
                                            wrapMode: Text.Wrap
                                        }
                                        BodyText {
                                            text: Tr.t("login.legal.version", { value: documentRow.updatedAt })
                                            muted: true
                                            font.pixelSize: 11
                                        }
                                    }
                                    LinkButton {
                                        Layout.alignment: Qt.AlignTop
                                        text: Tr.t("login.legal.open")
                                        onClicked: loginForm.openReader(documentRow.slug)
                                    }
                                }
                            }
                        }
                    }

                    BodyText {
                        objectName: "formError"
                        visible: text !== ""
                        Layout.fillWidth: true
                        text: (App.languageRevision, loginForm.formError)
                        color: Theme.errorText
                        wrapMode: Text.Wrap
                        Accessible.role: Accessible.AlertMessage
                    }

                    PushButton {
                        objectName: "submitButton"
                        Layout.fillWidth: true
                        kind: "primary"
                        enabled: !loginForm.busy
                        text: Tr.t(loginForm.busy ? "login.submit.loading"
                                                  : (loginForm.registerMode ? "login.submit.register" : "login.submit.login"))
                        onClicked: loginForm.submit()
                    }

                    Row {
                        Layout.alignment: Qt.AlignHCenter
                        BodyText {
                            anchors.verticalCenter: parent.verticalCenter
                            text: Tr.t(loginForm.registerMode ? "login.switch.loginPrefix" : "login.switch.registerPrefix")
                            muted: true
                        }
                        LinkButton {
                            objectName: "switchModeButton"
                            anchors.verticalCenter: parent.verticalCenter
                            text: Tr.t(loginForm.registerMode ? "login.switch.loginAction" : "login.switch.registerAction")
                            onClicked: loginForm.switchMode()
                        }
                    }
                }
            }
        }
    }

    // The full text of one agreement.
    T.Popup {
        id: reader
        objectName: "legalReader"
        width: Math.min(screen.width - 80, 640)
        height: Math.min(screen.height - 80, 560)
        x: (screen.width - width) / 2
        y: (screen.height - height) / 2
        padding: 20
        modal: true
        visible: loginForm.readerOpen
        closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
        onClosed: loginForm.closeReader()
        background: Rectangle { radius: Theme.radius * 2; color: Theme.surfaceRaised; border.color: Theme.border }
        T.Overlay.modal: Rectangle { color: Theme.scrim }

        readonly property var doc: loginForm.readerDocument

        contentItem: ColumnLayout {
            spacing: 8
            Accessible.role: Accessible.Dialog
            Accessible.name: reader.doc.title || ""
            LegalText {
                objectName: "legalReaderText"
                Layout.fillWidth: true
                Layout.fillHeight: true
                doc: reader.doc
            }
            PushButton {
                Layout.alignment: Qt.AlignRight
                text: Tr.t("common.close")
                onClicked: loginForm.closeReader()
            }
        }
    }
}
