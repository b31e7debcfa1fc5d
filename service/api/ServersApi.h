#pragma once

namespace parlora::service {

class Router;
struct ServiceContext;

// /api/servers: the user's servers, membership, members, roles and the server snapshot's
// remaining lists (read states, commands, voice state).
void registerServersRoutes(Router &router, ServiceContext &context);

} // namespace parlora::service
