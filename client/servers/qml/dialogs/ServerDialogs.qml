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
    readonly property QtObject createOrJoinDialog: createOrJoin.item
    readonly property QtObject channelItemDialog: channelItem.item
    readonly property QtObject deleteItemDialog: deleteItem.item
    readonly property QtObject serverExitDialog: serverExit.item

    function built(loader: Loader): QtObject {
        loader.active = true
        return loader.item
    }
    function openCreateOrJoin() {
        built(createOrJoin).start()
    }
    function openCreateChannel(serverId: string, kind: int, categoryId: string, targetCategoryId: string,
                               targetIndex: int) {
        const dialog = built(channelItem)
        dialog.form.startCreate(serverId, kind, categoryId, targetCategoryId, targetIndex)
        dialog.open()
    }
    function openEdit(serverId: string, kind: int, itemId: string): bool {
        const dialog = built(channelItem)
        if (!dialog.form.startEdit(serverId, kind, itemId))
            return false
        dialog.open()
        return true
    }
    function openDelete(serverId: string, kind: int, itemId: string): bool {
        const dialog = built(deleteItem)
        if (!dialog.form.start(serverId, kind, itemId))
            return false
        dialog.open()
        return true
    }
    function openExit(serverId: string, isDelete: bool, origin: int): bool {
        const dialog = built(serverExit)
        if (!dialog.form.start(serverId, isDelete, origin))
            return false
        dialog.open()
        return true
    }

    Loader {
        id: createOrJoin
        active: false
        sourceComponent: CreateOrJoinDialog { module: dialogs.module }
    }
    Loader {
        id: channelItem
        active: false
        sourceComponent: ChannelItemDialog { module: dialogs.module }
    }
    Loader {
        id: deleteItem
        active: false
        sourceComponent: DeleteItemDialog { module: dialogs.module }
    }
    Loader {
        id: serverExit
        active: false
        sourceComponent: ServerExitDialog { module: dialogs.module }
    }
}
