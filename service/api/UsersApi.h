#pragma once

namespace parlora::service {

class Router;
struct ServiceContext;

// /api/users: the signed-in account.
void registerUsersRoutes(Router &router, ServiceContext &context);

} // namespace parlora::service
