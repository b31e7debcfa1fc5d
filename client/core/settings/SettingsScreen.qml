import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Parlora.Controls
import Parlora.Settings
import Parlora.I18n

// The settings screen: a modal with a side list of tabs (profile, server while a
// server is active, voice and video, application). The shell places it over the
// main layout and passes its stores; the feature modules fill the server, audio and
// application sections through the *Section components.
Item {
    id: root

    required property SettingsStore settings
    required property I18n i18n

    property string initialTab: "profile"
    property bool serverActive: false
    property var user: ({})          // the signed-in account: displayName, username, avatarUrl
    readonly property bool hasUser: !!user && !!(user.username || user.displayName)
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
        color: Theme.scrim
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
        color: Theme.surface
        border.color: Theme.border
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
                    BodyText { text: root.i18n.upperText(root.t("settings.kicker")); muted: true }
                    Heading { Layout.fillWidth: true; text: root.t("settings.title"); font.pixelSize: 22 }
                    BodyText {
                        Layout.fillWidth: true
                        text: root.t("settings.subtitle"); muted: true; wrapMode: Text.Wrap
                    }
                }
                PushButton {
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
                    Layout.minimumWidth: 200
                    Layout.maximumWidth: 200
                    Layout.alignment: Qt.AlignTop
                    Accessible.role: Accessible.PageTabList
                    // qmllint disable unqualified
                    Repeater {
                        model: navigation.tabs
                        delegate: PageTabButton {
                            required property string modelData
                            objectName: "tab_" + modelData
                            Layout.fillWidth: true
                            text: root.t(navigation.labelKey(modelData))
                            checked: navigation.currentTab === modelData
                            onClicked: navigation.requestedTab = modelData
                        }
                    }
                    // qmllint enable unqualified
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

    // The tabs reach the screen's ids from their components. Qt 6.4's Loader cannot build a
    // component bound to this file (pragma ComponentBehavior: Bound), so the linter is told
    // that these accesses are meant.
    // qmllint disable unqualified
    Component {
        id: profileTab
        ColumnLayout {
            objectName: "profileTab"
            spacing: 12
            BodyText { text: root.i18n.upperText(root.t("settings.profile.kicker")); muted: true }
            Heading { Layout.fillWidth: true; text: root.t("settings.profile.title") }
            BodyText {
                Layout.fillWidth: true
                text: root.t("settings.profile.subtitle"); muted: true; wrapMode: Text.Wrap
            }

            // Account card: avatar (or the first letter of the display name), name, @username.
            Rectangle {
                objectName: "accountCard"
                visible: root.hasUser
                Layout.fillWidth: true
                implicitHeight: cardRow.implicitHeight + 24
                radius: Theme.radius
                color: Theme.surfaceRaised
                RowLayout {
                    id: cardRow
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 12
                    Avatar {
                        size: 64
                        name: root.hasUser ? (root.user.displayName || root.user.username) : ""
                        source: root.hasUser && root.user.avatarUrl ? root.user.avatarUrl : ""
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Heading {
                            objectName: "profileDisplayName"
                            Layout.fillWidth: true
                            text: root.hasUser ? (root.user.displayName || root.user.username) : ""
                            font.pixelSize: 16
                        }
                        BodyText {
                            objectName: "profileUsername"
                            Layout.fillWidth: true
                            text: root.hasUser ? "@" + (root.user.username || "") : ""
                            muted: true
                        }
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
            Heading { Layout.fillWidth: true; text: root.t("settings.audio.localeTitle") }
            BodyText {
                Layout.fillWidth: true
                text: root.t("settings.audio.localeSubtitle"); muted: true; wrapMode: Text.Wrap
            }
            BodyText { text: root.t("settings.audio.localeLabel"); muted: true }
            ChoiceField {
                id: languageChoice
                objectName: "languageChoice"
                label: root.t("settings.audio.localeLabel")
                Layout.preferredWidth: 260
                // The model holds the preference values; labels are looked up so they
                // follow the language without rebuilding the model.
                model: ["system", "tr", "en"]
                currentIndex: model.indexOf(root.settings.localePreference)
                displayText: currentIndex >= 0 ? root.t("settings.audio.locale." + model[currentIndex]) : ""
                delegate: ChoiceEntry {
                    required property string modelData
                    required property int index
                    width: languageChoice.width - 8
                    text: root.t("settings.audio.locale." + modelData)
                    highlighted: languageChoice.highlightedIndex === index
                    current: languageChoice.currentIndex === index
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
    // qmllint enable unqualified
}
