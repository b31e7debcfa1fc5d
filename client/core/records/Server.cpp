/*
 * Builds server, channel category, channel, member and role records from parsed JSON through the
 * `recordjson` helpers. Each `fromJson` returns nullopt when given a non-object and otherwise
 * reads every field with a default for missing or mistyped values. Enum-valued fields go through
 * the wire conversions, so unknown permission names are dropped, and unknown channel types and
 * statuses fall back to a fixed value.
 */
#include "records/Server.h"
#include "records/JsonRead.h"

using namespace recordjson;
using namespace Qt::StringLiterals;

std::optional<Server> Server::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    Server s;
    s.id = string(o, "id"_L1);
    s.name = string(o, "name"_L1);
    s.iconUrl = optString(o, "iconUrl"_L1);
    s.backgroundUrl = optString(o, "backgroundUrl"_L1);
    s.ownerId = string(o, "ownerId"_L1);
    s.memberCount = integer(o, "memberCount"_L1);
    s.createdAt = string(o, "createdAt"_L1);
    // Only permission names recognised by `permissionNameFromWire` are kept.
    s.currentUserPermissions = readPermissionNames(o.value("currentUserPermissions"_L1));
    return s;
}

std::optional<ChannelCategory> ChannelCategory::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    ChannelCategory c;
    c.id = string(o, "id"_L1);
    c.serverId = string(o, "serverId"_L1);
    c.name = string(o, "name"_L1);
    // Position is read as 64-bit here and for channels, but `Role` reads it with `integer`.
    c.position = integer64(o, "position"_L1);
    return c;
}

std::optional<Channel> Channel::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    Channel c;
    c.id = string(o, "id"_L1);
    c.serverId = string(o, "serverId"_L1);
    c.name = string(o, "name"_L1);
    // An unknown or missing type reads as `Text`.
    c.type = channelTypeFromWire(string(o, "type"_L1)).value_or(ChannelType::Text);
    c.categoryId = optString(o, "categoryId"_L1);
    c.position = integer64(o, "position"_L1);
    c.topic = optString(o, "topic"_L1);
    c.effectivePermissions = readPermissionNames(o.value("effectivePermissions"_L1));
    return c;
}

std::optional<ServerMember> ServerMember::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    ServerMember m;
    // The shared user fields are filled from the same object before the member-specific ones.
    m.readUserRefFields(o);
    m.nickname = optString(o, "nickname"_L1);
    m.roleIds = stringList(o.value("roleIds"_L1));
    // A missing, non-string or unknown status reads as `Offline`.
    m.status = readPresenceStatus(o.value("status"_L1));
    m.isBot = boolean(o, "isBot"_L1);
    m.joinedAt = string(o, "joinedAt"_L1);
    m.isMuted = boolean(o, "isMuted"_L1);
    m.isTextMuted = boolean(o, "isTextMuted"_L1);
    m.timedOutUntil = optString(o, "timedOutUntil"_L1);
    m.mentionsEnabled = boolean(o, "mentionsEnabled"_L1);
    return m;
}

std::optional<Role> Role::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    Role r;
    r.id = string(o, "id"_L1);
    r.name = string(o, "name"_L1);
    r.colorHex = optString(o, "colorHex"_L1);
    r.position = integer(o, "position"_L1);
    // A non-array value gives no permissions, and unknown names are dropped.
    r.permissions = readPermissionNames(o.value("permissions"_L1));
    r.isSystemDefault = boolean(o, "isSystemDefault"_L1);
    r.displaySeparately = boolean(o, "displaySeparately"_L1);
    r.mentionable = boolean(o, "mentionable"_L1);
    return r;
}
