import QtQuick
import Parlora.Servers

// The server dialogs, opened by the views (dock, channel list, their menus, the empty
// state). Place one in the main layout with `module` set; each dialog is modal and
// centred over the window.
//
//   openCreateOrJoin()
//       the create-or-join dialog, on its "Create" tab.
//   openCreateChannel(serverId, kind, categoryId, targetCategoryId, targetIndex)
//       a new channel (kind ChannelItemForm.ChannelItem) in categoryId ("" = the top
//       level), or a new category (ChannelItemForm.CategoryItem, categoryId ignored);
//       once created it moves to slot targetIndex of targetCategoryId's channels
//       ("" = the top-level list; a negative index = the end of that list).
//   openEdit(serverId, kind, itemId)      the settings of a stored channel or category
//   openDelete(serverId, kind, itemId)    deleting a stored channel or category
//   openExit(serverId, isDelete, origin)  leaving (isDelete false) or deleting a stored
//       server; origin ServerActions.ChannelList or ServerActions.Dock
// openEdit, openDelete and openExit return false, opening nothing, when the item is not
// stored. Each dialog is built when it first opens and kept afterwards.
Item {
    id: dialogs
    objectName: "serverDialogs"
    property ServersModule module: null

    // Null until the dialog first opens.
    readonly property CreateOrJoinDialog createOrJoinDialog: createOrJoin.item as CreateOrJoinDialog
    readonly property ChannelItemDialog channelItemDialog: channelItem.item as ChannelItemDialog
    readonly property DeleteItemDialog deleteItemDialog: deleteItem.item as DeleteItemDialog
    readonly property ServerExitDialog serverExitDialog: serverExit.item as ServerExitDialog

    // Builds a dialog from its file, with the module from the start.
    function build(loader: Loader, file: string) {
        if (!loader.item)
            loader.setSource(file, { module: dialogs.module })
    }
    function openCreateOrJoin() {
        dialogs.build(createOrJoin, "CreateOrJoinDialog.qml")
        dialogs.createOrJoinDialog.start()
    }
    function openCreateChannel(serverId: string, kind: int, categoryId: string, targetCategoryId: string,
                               targetIndex: int) {
        dialogs.build(channelItem, "ChannelItemDialog.qml")
        dialogs.channelItemDialog.form.startCreate(serverId, kind, categoryId, targetCategoryId, targetIndex)
        dialogs.channelItemDialog.open()
    }
    function openEdit(serverId: string, kind: int, itemId: string): bool {
        dialogs.build(channelItem, "ChannelItemDialog.qml")
        if (!dialogs.channelItemDialog.form.startEdit(serverId, kind, itemId))
            return false
        dialogs.channelItemDialog.open()
        return true
    }
    function openDelete(serverId: string, kind: int, itemId: string): bool {
        dialogs.build(deleteItem, "DeleteItemDialog.qml")
        if (!dialogs.deleteItemDialog.form.start(serverId, kind, itemId))
            return false
        dialogs.deleteItemDialog.open()
        return true
    }
    function openExit(serverId: string, isDelete: bool, origin: int): bool {
        dialogs.build(serverExit, "ServerExitDialog.qml")
        if (!dialogs.serverExitDialog.form.start(serverId, isDelete, origin))
            return false
        dialogs.serverExitDialog.open()
        return true
    }

    Loader { id: createOrJoin }
    Loader { id: channelItem }
    Loader { id: deleteItem }
    Loader { id: serverExit }
}
