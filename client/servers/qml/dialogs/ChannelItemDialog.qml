pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Parlora.Controls
import Parlora.Shell
import Parlora.Servers

// Creating a channel or category, or changing one's settings: the name, and for a
// channel its short description with the "length/120" counter and, when created, its
// type. Enter in the name field saves a category.
DialogFrame {
    id: dialog
    objectName: "channelItemDialog"
    property ServersModule module: null
    readonly property alias form: form
    readonly property bool isChannel: form.itemKind === ChannelItemForm.ChannelItem
    readonly property bool creating: form.mode === ChannelItemForm.Create

    kicker: Tr.t(isChannel ? "channelSidebar.modal.channelKicker" : "channelSidebar.modal.categoryKicker")
    title: !creating ? Tr.t("common.settings")
         : Tr.t(isChannel ? "channelSidebar.modal.createChannelTitle" : "channelSidebar.modal.createCategoryTitle")
    body: !creating ? Tr.t(isChannel ? "channelSidebar.modal.editBodyChannel" : "channelSidebar.modal.editBodyCategory")
        : !isChannel ? Tr.t("channelSidebar.modal.createCategoryBody")
        : form.categoryName.length > 0
          ? Tr.t("channelSidebar.modal.createChannelInCategoryBody", { name: form.categoryName })
          : Tr.t("channelSidebar.modal.createChannelBody")

    onOpened: nameField.forceActiveFocus()

    ChannelItemForm {
        id: form
        module: dialog.module
        onDone: dialog.close()
    }

    InputField {
        id: nameField
        objectName: "itemNameField"
        Layout.fillWidth: true
        label: Tr.t("channelSidebar.modal.nameLabel")
        placeholderText: Tr.t(dialog.isChannel ? "channelSidebar.modal.channelNamePlaceholder"
                                               : "channelSidebar.modal.categoryNamePlaceholder")
        text: form.name
        onTextEdited: form.name = text
        onAccepted: if (!dialog.isChannel) form.submit()
    }

    ChoiceField {
        id: typeField
        objectName: "channelTypeField"
        Layout.fillWidth: true
        visible: dialog.isChannel && dialog.creating
        label: Tr.t("channelSidebar.modal.typeLabel")
        model: [Tr.t("channelSidebar.modal.typeText"), Tr.t("channelSidebar.modal.typeVoice")]
        currentIndex: form.channelKind === ChannelItemForm.VoiceChannel ? 1 : 0
        displayText: currentIndex === 1 ? Tr.t("channelSidebar.modal.typeVoice") : Tr.t("channelSidebar.modal.typeText")
        // The chosen type reaches assistive technology with the field.
        Accessible.description: displayText
        onActivated: (index) => form.channelKind = index === 1 ? ChannelItemForm.VoiceChannel : ChannelItemForm.TextChannel
        delegate: ChoiceEntry {
            required property int index
            required property string modelData
            width: typeField.width - 8
            text: modelData
            current: typeField.currentIndex === index
            highlighted: typeField.highlightedIndex === index
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        visible: dialog.isChannel
        spacing: 4
        InputField {
            id: topicField
            objectName: "topicField"
            Layout.fillWidth: true
            label: Tr.t("channelSidebar.modal.topicLabel")
            placeholderText: Tr.t("channelSidebar.modal.topicPlaceholder")
            maximumLength: form.topicMax
            text: form.topic
            onTextEdited: form.topic = text
        }
        BodyText {
            objectName: "topicCounter"
            Layout.alignment: Qt.AlignRight
            text: form.topicCounter
            muted: true
            font.pixelSize: 11
        }
    }

    DialogButtons {
        cancelText: Tr.t("common.cancel")
        confirmText: dialog.creating ? Tr.t(form.busy ? "common.creating" : "common.create")
                                     : Tr.t(form.busy ? "common.processing" : "common.save")
        confirmEnabled: form.canSubmit
        onCancel: dialog.close()
        onConfirm: form.submit()
    }
}
