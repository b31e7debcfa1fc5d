#pragma once

#include "records/Enums.h"

#include <QColor>
#include <QString>
#include <QStringView>

// How a presence status is named and coloured wherever a person is drawn: member lists,
// friends, conversation members, the user panel. Every status dot goes through
// presenceAppearance(); QML reaches it through the Appearance singleton of the controls.
struct PresenceAppearance
{
    QString labelKey; // dictionary key: presence.online, .idle, .dnd or .offline
    QColor color;
};

namespace presence {

// The status when `value` is one of online, idle, dnd, offline; anything else is offline.
PresenceStatus normalizeStatus(QStringView value);
// The status as read from the stored preference: a missing or unknown value is online.
PresenceStatus preferenceFromText(QStringView value);

} // namespace presence

PresenceAppearance presenceAppearance(PresenceStatus status);
// Any text, normalised first: an unknown status looks offline.
PresenceAppearance presenceAppearance(QStringView status);
