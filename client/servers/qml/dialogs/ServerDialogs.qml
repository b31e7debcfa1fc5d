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
// stored.
Item {
    id: dialogs
    objectName: "serverDialogs"
    property ServersModule module: null

    readonly property alias createOrJoinDialog: createOrJoin
    readonly property alias channelItemDialog: channelItem
    readonly property alias deleteItemDialog: deleteItem
    readonly property alias serverExitDialog: serverExit

    function openCreateOrJoin() {
        createOrJoin.start()
    }
    function openCreateChannel(serverId: string, kind: int, categoryId: string, targetCategoryId: string,
                               targetIndex: int) {
        channelItem.form.startCreate(serverId, kind, categoryId, targetCategoryId, targetIndex)
        channelItem.open()
    }
    function openEdit(serverId: string, kind: int, itemId: string): bool {
        if (!channelItem.form.startEdit(serverId, kind, itemId))
            return false
        channelItem.open()
        return true
    }
    function openDelete(serverId: string, kind: int, itemId: string): bool {
        if (!deleteItem.form.start(serverId, kind, itemId))
            return false
        deleteItem.open()
        return true
    }
    function openExit(serverId: string, isDelete: bool, origin: int): bool {
        if (!serverExit.form.start(serverId, isDelete, origin))
            return false
        serverExit.open()
        return true
    }

    CreateOrJoinDialog { id: createOrJoin; module: dialogs.module }
    ChannelItemDialog { id: channelItem; module: dialogs.module }
    DeleteItemDialog { id: deleteItem; module: dialogs.module }
    ServerExitDialog { id: serverExit; module: dialogs.module }
}
