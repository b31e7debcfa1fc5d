/*
 * Turns the service's community records (servers, categories, channels, members, roles and
 * invites) into the JSON objects the API returns. Each function maps one record to a fixed set of
 * keys and reads no database. Servers and channels also take a permission set that the caller
 * computes for the requesting user. Optional text and number fields go through the two `nullable`
 * helpers, so unset values appear as JSON null instead of being dropped or becoming "" or 0. The
 * invite preview merges an invite with its server under one object.
 */
#include "service/api/CommunityJson.h"

#include <QJsonArray>

namespace parlora::service {

namespace {

// A null QString becomes JSON null, while an empty but non-null one stays "", so the record's
// distinction between the two survives into the output.
QJsonValue nullable(const QString &value)
{
    return value.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

// An empty optional becomes null, while a present 0 stays the number 0.
QJsonValue nullable(const std::optional<int> &value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

} // namespace

// The permission set depends on who asks, so it is passed in rather than read from the record, and
// it is serialised with the set's own toJson next to the stored server fields.
QJsonObject serverJson(const ServerRecord &server, PermissionSet currentUserPermissions)
{
    return {{QStringLiteral("id"), server.id},
            {QStringLiteral("name"), server.name},
            {QStringLiteral("iconUrl"), nullable(server.iconUrl)},
            {QStringLiteral("backgroundUrl"), nullable(server.backgroundUrl)},
            {QStringLiteral("ownerId"), server.ownerId},
            {QStringLiteral("memberCount"), server.memberCount},
            {QStringLiteral("createdAt"), server.createdAt},
            {QStringLiteral("currentUserPermissions"), currentUserPermissions.toJson()}};
}

QJsonObject categoryJson(const CategoryRecord &category)
{
    return {{QStringLiteral("id"), category.id},
            {QStringLiteral("serverId"), category.serverId},
            {QStringLiteral("name"), category.name},
            {QStringLiteral("position"), category.position}};
}

// The effective permissions come from the caller for this user and channel; categoryId and topic
// come out null when unset.
QJsonObject channelJson(const ChannelRecord &channel, PermissionSet effectivePermissions)
{
    return {{QStringLiteral("id"), channel.id},
            {QStringLiteral("serverId"), channel.serverId},
            {QStringLiteral("name"), channel.name},
            {QStringLiteral("type"), channel.type},
            {QStringLiteral("categoryId"), nullable(channel.categoryId)},
            {QStringLiteral("position"), channel.position},
            {QStringLiteral("topic"), nullable(channel.topic)},
            {QStringLiteral("effectivePermissions"), effectivePermissions.toJson()}};
}

// roleIds is copied as a string array in the record's order; avatarUrl, nickname and timedOutUntil
// are null when unset, while every boolean flag is written whatever its value.
QJsonObject memberJson(const MemberRecord &member)
{
    return {{QStringLiteral("userId"), member.userId},
            {QStringLiteral("username"), member.username},
            {QStringLiteral("displayName"), member.displayName},
            {QStringLiteral("avatarUrl"), nullable(member.avatarUrl)},
            {QStringLiteral("nickname"), nullable(member.nickname)},
            {QStringLiteral("roleIds"), QJsonArray::fromStringList(member.roleIds)},
            {QStringLiteral("status"), member.status},
            {QStringLiteral("isBot"), member.isBot},
            {QStringLiteral("joinedAt"), member.joinedAt},
            {QStringLiteral("isMuted"), member.isMuted},
            {QStringLiteral("isTextMuted"), member.isTextMuted},
            {QStringLiteral("timedOutUntil"), nullable(member.timedOutUntil)},
            {QStringLiteral("mentionsEnabled"), member.mentionsEnabled}};
}

// The role's own permission set goes through its toJson; colorHex is null when the role has none.
QJsonObject roleJson(const RoleRecord &role)
{
    return {{QStringLiteral("id"), role.id},
            {QStringLiteral("name"), role.name},
            {QStringLiteral("colorHex"), nullable(role.colorHex)},
            {QStringLiteral("position"), role.position},
            {QStringLiteral("permissions"), role.permissions.toJson()},
            {QStringLiteral("isSystemDefault"), role.isSystemDefault},
            {QStringLiteral("displaySeparately"), role.displaySeparately},
            {QStringLiteral("mentionable"), role.mentionable}};
}

// The expiry is read through the record's expiresAt() accessor rather than a field; it and maxUses
// become null when unset.
QJsonObject inviteJson(const InviteRecord &invite)
{
    return {{QStringLiteral("id"), invite.id},
            {QStringLiteral("code"), invite.code},
            {QStringLiteral("createdAt"), invite.createdAt},
            {QStringLiteral("expiresAt"), nullable(invite.expiresAt())},
            {QStringLiteral("maxUses"), nullable(invite.maxUses)},
            {QStringLiteral("useCount"), invite.useCount},
            {QStringLiteral("creatorDisplayName"), invite.creatorDisplayName}};
}

// Only server facts and invite limits are included: the invite's id, code and creator, and the
// server's owner and permissions, are not part of this object.
QJsonObject invitePreviewJson(const InviteRecord &invite, const ServerRecord &server)
{
    return {{QStringLiteral("serverId"), server.id},
            {QStringLiteral("serverName"), server.name},
            {QStringLiteral("serverIconUrl"), nullable(server.iconUrl)},
            {QStringLiteral("memberCount"), server.memberCount},
            {QStringLiteral("expiresAt"), nullable(invite.expiresAt())},
            {QStringLiteral("maxUses"), nullable(invite.maxUses)},
            {QStringLiteral("useCount"), invite.useCount}};
}

} // namespace parlora::service
