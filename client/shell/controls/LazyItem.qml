import QtQuick

// Makes the item of `sourceComponent` while `active` and drops it after, sized by its item
// as a Loader is. Qt 6.4's Loader refuses components declared in files with bound component
// behaviour (it makes them in a context of its own); createObject makes them in theirs.
Item {
    id: lazy
    property bool active: false
    property Component sourceComponent: null
    property Item item: null

    implicitWidth: lazy.item ? lazy.item.width : 0
    implicitHeight: lazy.item ? lazy.item.height : 0

    function sync() {
        if (lazy.active && !lazy.item && lazy.sourceComponent) {
            lazy.item = lazy.sourceComponent.createObject(lazy) as Item
        } else if (!lazy.active && lazy.item) {
            lazy.item.destroy()
            lazy.item = null
        }
    }
    onActiveChanged: lazy.sync()
    Component.onCompleted: lazy.sync()
}
