#pragma once

#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

// Where a context menu opens: at the pointer, pulled back so that it keeps `margin` from the
// right and bottom edges of `area`, and never above or left of the area's origin.
QPointF placeMenu(QPointF pointer, QSizeF area, QSizeF margin);

// The menus of the dock and the channel list and their edge margins, for QML as
// MenuPlacement.place(MenuPlacement.Dock, pointer, area).
class MenuPlacement : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    enum Menu
    {
        Dock,       // a server's menu in the dock: 212 x 96
        ChannelRow, // a channel's or category's menu: 196 x 96
        CreateHere  // the one-entry "Create channel" menu of a slot or the empty area: 220 x 72
    };
    Q_ENUM(Menu)

    using QObject::QObject;

    static QSizeF margin(Menu menu);
    Q_INVOKABLE static QPointF place(MenuPlacement::Menu menu, QPointF pointer, QSizeF area)
    {
        return placeMenu(pointer, area, margin(menu));
    }
};
