/*
 * Answers what one user may do in one server. find() loads the user's grant first and then the
 * server, and the constructor reads the server's permission rules once. Every permission query
 * afterwards combines that grant with the category and channel rules through
 * permissions::channelPermissions or permissions::serverPermissions. The require, channel and
 * category checks throw ApiError: a 404 hides servers the user is not a member of, missing objects
 * and channels the user cannot view, and a 403 names the missing permission. The free functions at
 * the end apply the same rules to every member, or to one user, without a request-held
 * ServerAccess.
 */
#include "service/ServerAccess.h"

#include "service/ApiError.h"

namespace parlora::service {

namespace {

ApiError serverNotFound()
{
    return ApiError::notFound(QLatin1String(codes::serverNotFound), QStringLiteral("Server not found."));
}

// The 403 body carries the permission's name, so a client can see which permission it lacked.
ApiError missing(Permission permission)
{
    return ApiError(403, QLatin1String(codes::operationForbidden),
                    QStringLiteral("You do not have permission for this action."),
                    QJsonObject{{QStringLiteral("permission"), permissionName(permission)}});
}

} // namespace

// The rules are read only here, so changes made while this object lives are not seen. The Database
// is held by pointer and must outlive the object.
ServerAccess::ServerAccess(const Database &db, ServerRecord server, MemberGrant grant)
    : m_db(&db), m_server(std::move(server)), m_grant(std::move(grant)),
      m_rules(communities::rules(db, m_server.id))
{
}

std::optional<ServerAccess> ServerAccess::find(const Database &db, const QString &serverId,
                                               const QString &userId)
{
    // The membership is checked before the server is loaded. A non-member and a missing server
    // both give nullopt and cannot be told apart.
    auto grant = communities::memberGrant(db, serverId, userId);
    if (!grant)
        return std::nullopt;
    auto server = communities::findServer(db, serverId);
    if (!server)
        return std::nullopt;
    return ServerAccess(db, std::move(*server), std::move(*grant));
}

// Both "no such server" and "not a member" become the same 404.
ServerAccess ServerAccess::require(const Database &db, const QString &serverId, const QString &userId)
{
    auto access = find(db, serverId, userId);
    if (!access)
        throw serverNotFound();
    return std::move(*access);
}

PermissionSet ServerAccess::serverPermissions() const
{
    return permissions::serverPermissions(m_grant);
}

PermissionSet ServerAccess::categoryPermissions(const QString &categoryId) const
{
    // A category is evaluated like a channel that has no rules of its own; a category id with no
    // rules gives the grant's result with empty rule lists.
    return permissions::channelPermissions(m_grant, m_rules.byCategory.value(categoryId), {});
}

PermissionSet ServerAccess::channelPermissions(const ChannelRecord &channel) const
{
    // A channel without a category gets only its own rules layered on the grant.
    const QList<PermissionRule> categoryRules =
        channel.categoryId.isNull() ? QList<PermissionRule>() : m_rules.byCategory.value(channel.categoryId);
    return permissions::channelPermissions(m_grant, categoryRules, m_rules.byChannel.value(channel.id));
}

bool ServerAccess::canView(const ChannelRecord &channel) const
{
    return channelPermissions(channel).has(Permission::ViewChannel);
}

void ServerAccess::require(Permission permission) const
{
    if (!serverPermissions().has(permission))
        throw missing(permission);
}

void ServerAccess::requireInCategory(const QString &categoryId, Permission permission) const
{
    if (!categoryPermissions(categoryId).has(permission))
        throw missing(permission);
}

ChannelRecord ServerAccess::channel(const QString &channelId, std::optional<Permission> permission) const
{
    auto channel = communities::findChannel(*m_db, channelId);
    // A channel from another server, or one the member cannot view, gives the same 404 as a
    // missing id, so its existence is not revealed.
    if (!channel || channel->serverId != m_server.id || !canView(*channel))
        throw ApiError::notFound(QLatin1String(codes::channelNotFound), QStringLiteral("Channel not found."));
    // This check comes after visibility, so a hidden channel answers 404 rather than 403.
    if (permission && !channelPermissions(*channel).has(*permission))
        throw missing(*permission);
    return std::move(*channel);
}

CategoryRecord ServerAccess::category(const QString &categoryId) const
{
    auto category = communities::findCategory(*m_db, categoryId);
    // Only server membership is checked here; category visibility is not considered.
    if (!category || category->serverId != m_server.id)
        throw ApiError::notFound(QLatin1String(codes::categoryNotFound),
                                 QStringLiteral("Category not found."));
    return std::move(*category);
}

// The rules are loaded once and then evaluated against every member's grant, so the cost grows
// with the member count.
QStringList channelViewers(const Database &db, const ChannelRecord &channel)
{
    const ServerRules rules = communities::rules(db, channel.serverId);
    const QList<PermissionRule> categoryRules =
        channel.categoryId.isNull() ? QList<PermissionRule>() : rules.byCategory.value(channel.categoryId);
    const QList<PermissionRule> channelRules = rules.byChannel.value(channel.id);
    QStringList viewers;
    for (const MemberGrant &grant : communities::memberGrants(db, channel.serverId)) {
        if (permissions::channelPermissions(grant, categoryRules, channelRules).has(Permission::ViewChannel))
            viewers.append(grant.userId);
    }
    return viewers;
}

// A non-member, or a server that does not exist, gives false.
bool canViewChannel(const Database &db, const ChannelRecord &channel, const QString &userId)
{
    const auto access = ServerAccess::find(db, channel.serverId, userId);
    return access && access->canView(channel);
}

} // namespace parlora::service
