#pragma once

namespace parlora::service {

class Router;
struct ServiceContext;

// /api/auth: register, login, refresh, handoff mint and exchange.
void registerAuthRoutes(Router &router, ServiceContext &context);

} // namespace parlora::service
