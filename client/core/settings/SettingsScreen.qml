import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Parlora.Settings

// The settings screen: a modal with a side list of tabs (profile, server while a
// server is active, voice and video, application). The shell places it over the
// main layout and passes its stores; the feature modules fill the server, audio and
// application sections through the *Section components.
Item {
    id: root

    required property var settings   // SettingsStore
    required property var i18n       // I18n

    property string initialTab: "profile"
    property bool serverActive: false
    property var user: null          // the signed-in account: displayName, username, avatarUrl
    property Component profileSection: null
    property Component serverSection: null
    property Component audioSection: null
    property Component appSection: null

    readonly property alias currentTab: navigation.currentTab

    signal closeRequested()

    function t(key, params) {
        void root.i18n.revision // re-render every text when the language changes
        return root.i18n.t(key, params || {})
    }
    function openTab(tab) { navigation.requestedTab = tab }

    SettingsNavigation {
        id: navigation
        requestedTab: root.initialTab
        serverActive: root.serverActive
    }

    Keys.onEscapePressed: root.closeRequested()

    // A click outside the panel closes the screen.
    Rectangle {
        anchors.fill: parent
        color: "#99000000"
        MouseArea {
            anchors.fill: parent
            onClicked: root.closeRequested()
        }
    }

    Rectangle {
        id: panel
        objectName: "settingsPanel"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 960)
        height: Math.min(parent.height - 48, 680)
        radius: 12
        color: "#1e1f24"
        MouseArea { anchors.fill: parent } // swallow clicks inside

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 20
            spacing: 16

            RowLayout {
                Layout.fillWidth: true
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label { text: root.t("settings.kicker"); color: "#9aa0aa"; font.capitalization: Font.AllUppercase }
                    Label { text: root.t("settings.title"); color: "white"; font.pixelSize: 22; font.bold: true }
                    Label {
                        Layout.fillWidth: true
                        text: root.t("settings.subtitle"); color: "#c4c7ce"; wrapMode: Text.Wrap
                    }
                }
                Button {
                    objectName: "closeButton"
                    text: root.t("settings.close")
                    onClicked: root.closeRequested()
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 16

                ColumnLayout {
                    Layout.preferredWidth: 200
                    Layout.alignment: Qt.AlignTop
                    Repeater {
                        model: navigation.tabs
                        delegate: Button {
                            required property string modelData
                            objectName: "tab_" + modelData
                            Layout.fillWidth: true
                            text: root.t(navigation.labelKey(modelData))
                            highlighted: navigation.currentTab === modelData
                            onClicked: navigation.requestedTab = modelData
                        }
                    }
                }

                ScrollView {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true

                    Loader {
                        id: content
                        objectName: "tabContent"
                        width: parent ? parent.width : 0
                        sourceComponent: navigation.currentTab === "server" ? serverTab
                                       : navigation.currentTab === "audio" ? audioTab
                                       : navigation.currentTab === "app" ? appTab
                                       : profileTab
                    }
                }
            }
        }
    }

    Component {
        id: profileTab
        ColumnLayout {
            objectName: "profileTab"
            spacing: 12
            Label { text: root.t("settings.profile.kicker"); color: "#9aa0aa"; font.capitalization: Font.AllUppercase }
            Label { text: root.t("settings.profile.title"); color: "white"; font.pixelSize: 18; font.bold: true }
            Label {
                Layout.fillWidth: true
                text: root.t("settings.profile.subtitle"); color: "#c4c7ce"; wrapMode: Text.Wrap
            }

            // Account card: avatar (or the first letter of the display name), name, @username.
            RowLayout {
                visible: !!root.user
                spacing: 12
                Rectangle {
                    width: 64; height: 64; radius: 32
                    color: "#5865f2"
                    clip: true
                    Image {
                        anchors.fill: parent
                        visible: !!(root.user && root.user.avatarUrl)
                        source: root.user && root.user.avatarUrl ? root.user.avatarUrl : ""
                        fillMode: Image.PreserveAspectCrop
                    }
                    Label {
                        anchors.centerIn: parent
                        visible: !(root.user && root.user.avatarUrl)
                        text: {
                            const name = root.user ? (root.user.displayName || root.user.username || "") : ""
                            return name.length > 0 ? name.charAt(0).toUpperCase() : ""
                        }
                        color: "white"; font.pixelSize: 26; font.bold: true
                    }
                }
                ColumnLayout {
                    Label {
                        objectName: "profileDisplayName"
                        text: root.user ? (root.user.displayName || root.user.username || "") : ""
                        color: "white"; font.pixelSize: 16; font.bold: true
                    }
                    Label {
                        text: root.user ? "@" + (root.user.username || "") : ""
                        color: "#9aa0aa"
                    }
                }
            }

            Loader {
                Layout.fillWidth: true
                active: root.profileSection !== null
                sourceComponent: root.profileSection
            }
        }
    }

    Component {
        id: serverTab
        Loader {
            objectName: "serverTab"
            active: root.serverSection !== null
            sourceComponent: root.serverSection
        }
    }

    Component {
        id: audioTab
        ColumnLayout {
            objectName: "audioTab"
            spacing: 12
            Label { text: root.t("settings.audio.localeTitle"); color: "white"; font.pixelSize: 18; font.bold: true }
            Label {
                Layout.fillWidth: true
                text: root.t("settings.audio.localeSubtitle"); color: "#c4c7ce"; wrapMode: Text.Wrap
            }
            Label { text: root.t("settings.audio.localeLabel"); color: "#9aa0aa" }
            ComboBox {
                id: languageChoice
                objectName: "languageChoice"
                Layout.preferredWidth: 260
                // The model holds the preference values; labels are looked up so they
                // follow the language without rebuilding the model.
                model: ["system", "tr", "en"]
                currentIndex: model.indexOf(root.settings.localePreference)
                displayText: currentIndex >= 0 ? root.t("settings.audio.locale." + model[currentIndex]) : ""
                delegate: ItemDelegate {
                    required property string modelData
                    required property int index
                    width: languageChoice.width
                    text: root.t("settings.audio.locale." + modelData)
                    highlighted: languageChoice.highlightedIndex === index
                }
                onActivated: (index) => root.settings.setLocalePreference(model[index])
            }
            Loader {
                Layout.fillWidth: true
                active: root.audioSection !== null
                sourceComponent: root.audioSection
            }
        }
    }

    Component {
        id: appTab
        Loader {
            objectName: "appTab"
            active: root.appSection !== null
            sourceComponent: root.appSection
        }
    }
}
