#pragma once

namespace parlora::service {

class Router;
struct ServiceContext;

// Invite codes: /api/servers/{serverId}/invites for members, /api/invites/{code} to
// look at and join through one.
void registerInvitesRoutes(Router &router, ServiceContext &context);

} // namespace parlora::service
