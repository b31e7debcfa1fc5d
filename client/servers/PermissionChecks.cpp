/*
 * Answers client-side permission questions from the stored server and channel records. The owner
 * passes every check. In the two general checks, Administrator stands in for any permission. The
 * server check reads the server's granted list, while the channel check reads the channel's
 * effective list.
 */
#include "servers/PermissionChecks.h"

namespace {

bool isOwner(const Server &server, const QString &userId)
{
    // An empty user id never counts as the owner, even when ownerId is empty too.
    return !userId.isEmpty() && server.ownerId == userId;
}

} // namespace

bool hasServerPermission(const Server *server, const QString &userId, PermissionName name)
{
    if (!server)
        return false;
    if (isOwner(*server, userId))
        return true;
    const QList<PermissionName> &granted = server->currentUserPermissions;
    return granted.contains(PermissionName::Administrator) || granted.contains(name);
}

bool hasChannelPermission(const Server *server, const Channel *channel, const QString &userId,
                          PermissionName name)
{
    if (!server || !channel)
        return false;
    if (isOwner(*server, userId))
        return true;
    const QList<PermissionName> &granted = channel->effectivePermissions;
    return granted.contains(PermissionName::Administrator) || granted.contains(name);
}

// It takes a reference, so unlike the two checks above it has no case for a missing server.
bool canOpenServerSettingsFromDock(const Server &server, const QString &userId)
{
    if (isOwner(server, userId))
        return true;
    const QList<PermissionName> &granted = server.currentUserPermissions;
    return granted.contains(PermissionName::ManageServerSettings) ||
           granted.contains(PermissionName::ManageRoles);
}
