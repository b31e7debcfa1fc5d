/*
 * Declares the functions that turn community records into API JSON; the server and channel forms
 * also take the requesting user's permission set, so one record can serialise differently for each
 * caller.
 */
#pragma once

#include "service/Communities.h"
#include "service/Invites.h"
#include "service/Permissions.h"

#include <QJsonObject>

namespace parlora::service {

// The API records of servers and what they hold.
QJsonObject serverJson(const ServerRecord &server, PermissionSet currentUserPermissions);
QJsonObject categoryJson(const CategoryRecord &category);
QJsonObject channelJson(const ChannelRecord &channel, PermissionSet effectivePermissions);
QJsonObject memberJson(const MemberRecord &member);
QJsonObject roleJson(const RoleRecord &role);
QJsonObject inviteJson(const InviteRecord &invite);
QJsonObject invitePreviewJson(const InviteRecord &invite, const ServerRecord &server);

} // namespace parlora::service
