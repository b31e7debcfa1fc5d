import QtQuick
import QtQuick.Templates as T
import Parlora.Controls
import Parlora.Servers

// A context menu of MenuEntry items, declared as one column of them and made when the menu
// first opens. Opened at a pointer with `openAt`, pulled back from the window's right and
// bottom edges by the margins of `placement`. Closes on a press outside, Escape, a resize
// or blur of the window, and after an entry was chosen.
T.Popup {
    id: menu
    property int placement: MenuPlacement.ChannelRow
    property string title
    default property Component entries

    // `x`, `y` in the coordinates of `origin`.
    function openAt(origin: Item, x: real, y: real) {
        const area = T.Overlay.overlay
        const pointer = origin.mapToItem(area, x, y)
        const at = MenuPlacement.place(placement, pointer, Qt.size(area.width, area.height))
        const local = parent.mapFromItem(area, at.x, at.y)
        menu.x = local.x
        menu.y = local.y
        menu.open()
    }

    padding: 4
    focus: true
    modal: false
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside | T.Popup.CloseOnPressOutsideParent
    implicitWidth: Math.max(180, content.implicitWidth + leftPadding + rightPadding)
    implicitHeight: content.implicitHeight + topPadding + bottomPadding

    background: Rectangle {
        radius: Theme.radius
        color: Theme.surfaceRaised
        border.color: Theme.secondaryBorder
    }

    Item {
        id: content
        property Item column: null
        width: parent ? parent.width : implicitWidth
        implicitWidth: column ? column.implicitWidth : 0
        implicitHeight: column ? column.implicitHeight : 0
        Accessible.role: Accessible.PopupMenu
        Accessible.name: menu.title
    }

    onAboutToShow: {
        if (content.column || !menu.entries)
            return
        content.column = menu.entries.createObject(content, { width: Qt.binding(() => content.width) }) as Item
        if (!content.column)
            return
        for (let i = 0; i < content.column.children.length; ++i) {
            const entry = content.column.children[i] as MenuEntry
            if (entry)
                entry.chosen.connect(menu.close)
        }
    }

    Connections {
        target: menu.T.Overlay.overlay
        enabled: menu.opened
        function onWidthChanged() { menu.close() }
        function onHeightChanged() { menu.close() }
    }
    Connections {
        target: menu.parent ? menu.parent.Window.window : null
        enabled: menu.opened
        function onActiveChanged() { menu.close() }
    }
}
