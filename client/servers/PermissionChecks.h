#pragma once

#include "records/Enums.h"
#include "records/Server.h"

#include <QString>

// The client's permission tests over the stored records; they only decide what is
// shown, the service enforces the rest.

// False without a server; true for the owner or with Administrator; else whether the
// server grants the permission.
bool hasServerPermission(const Server *server, const QString &userId, PermissionName name);
// False without a server or channel; true for the owner; else whether the channel's
// effective permissions hold Administrator or the permission.
bool hasChannelPermission(const Server *server, const Channel *channel, const QString &userId,
                          PermissionName name);
// The dock menu's settings entry: the owner, or a grant of ManageServerSettings or
// ManageRoles as listed (Administrator alone does not open it).
bool canOpenServerSettingsFromDock(const Server &server, const QString &userId);
