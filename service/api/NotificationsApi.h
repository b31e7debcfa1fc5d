#pragma once

namespace parlora::service {

class Router;
struct ServiceContext;

// /api/notifications: the signed-in user's notification center, its counts and read reports.
void registerNotificationsRoutes(Router &router, ServiceContext &context);

} // namespace parlora::service
