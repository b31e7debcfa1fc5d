/*
 * Clamps a context menu's opening point into its area and maps each menu kind to the margins it
 * keeps from the edges.
 */
#include "servers/MenuPlacement.h"

#include <algorithm>

QPointF placeMenu(QPointF pointer, QSizeF area, QSizeF margin)
{
    // With pointer (300, 50), area 400 x 300 and margin 212 x 96, the result is (188, 50). An area
    // narrower than the margin gives a negative bound, which max pulls back to 0.
    return {std::max(0.0, std::min(pointer.x(), area.width() - margin.width())),
            std::max(0.0, std::min(pointer.y(), area.height() - margin.height()))};
}

QSizeF MenuPlacement::margin(Menu menu)
{
    switch (menu) {
    case Dock:
        return {212, 96};
    case ChannelRow:
        return {196, 96};
    case CreateHere:
        return {220, 72};
    }
    return {};
}
