#pragma once

namespace parlora::service {

class Router;
struct ServiceContext;

// /api/servers: the user's servers, membership, members, roles and the server snapshot's
// remaining lists (commands, voice state; read states are the messages area's).
void registerServersRoutes(Router &router, ServiceContext &context);

} // namespace parlora::service
