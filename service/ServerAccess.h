#pragma once

#include "service/Communities.h"
#include "service/Permissions.h"

#include <QString>

#include <optional>

namespace parlora::service {

class Database;

// What one member may do in one server: the server, the member's grant and the server's
// permission rules, read once per request. The checks throw ApiError: a server the
// user is no member of does not exist for them (404), a missing permission is a 403,
// and a channel without ViewChannel does not exist for them either.
class ServerAccess
{
public:
    // The member's access, or a 404 when the server does not exist or the user is no
    // member of it.
    static ServerAccess require(const Database &db, const QString &serverId, const QString &userId);
    static std::optional<ServerAccess> find(const Database &db, const QString &serverId,
                                            const QString &userId);

    const ServerRecord &server() const { return m_server; }
    bool isOwner() const { return m_grant.isOwner; }
    PermissionSet serverPermissions() const;
    PermissionSet categoryPermissions(const QString &categoryId) const;
    PermissionSet channelPermissions(const ChannelRecord &channel) const;
    bool canView(const ChannelRecord &channel) const;

    // 403 unless the member holds the permission server-wide.
    void require(Permission permission) const;
    // 403 unless the member holds the permission in the category.
    void requireInCategory(const QString &categoryId, Permission permission) const;
    // The server's channel, visible to the member (404 otherwise), on which the member
    // holds `permission` (403 otherwise; none checked when nullopt).
    ChannelRecord channel(const QString &channelId,
                          std::optional<Permission> permission = std::nullopt) const;
    // The server's category (404 otherwise).
    CategoryRecord category(const QString &categoryId) const;

private:
    ServerAccess(const Database &db, ServerRecord server, MemberGrant grant);

    const Database *m_db;
    ServerRecord m_server;
    MemberGrant m_grant;
    ServerRules m_rules;
};

// The members of the channel's server who may see it (ViewChannel there).
QStringList channelViewers(const Database &db, const ChannelRecord &channel);

// Whether the user may see the channel (a member of its server with ViewChannel there).
bool canViewChannel(const Database &db, const ChannelRecord &channel, const QString &userId);

} // namespace parlora::service
