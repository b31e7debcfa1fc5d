#include "presence/PresenceAppearance.h"

namespace presence {

PresenceStatus normalizeStatus(QStringView value)
{
    return presenceStatusFromWire(value).value_or(PresenceStatus::Offline);
}

PresenceStatus preferenceFromText(QStringView value)
{
    return presenceStatusFromWire(value).value_or(PresenceStatus::Online);
}

} // namespace presence

PresenceAppearance presenceAppearance(PresenceStatus status)
{
    switch (status) {
    case PresenceStatus::Online:
        return {QStringLiteral("presence.online"), QColor(0x7b, 0xd3, 0xff)};
    case PresenceStatus::Idle:
        return {QStringLiteral("presence.idle"), QColor(0xf6, 0xc7, 0x60)};
    case PresenceStatus::Dnd:
        return {QStringLiteral("presence.dnd"), QColor(0xff, 0x8f, 0x8f)};
    case PresenceStatus::Offline:
        break;
    }
    return {QStringLiteral("presence.offline"), QColor(0x8e, 0x97, 0xab)};
}

PresenceAppearance presenceAppearance(QStringView status)
{
    return presenceAppearance(presence::normalizeStatus(status));
}
