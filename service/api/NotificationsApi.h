#pragma once

namespace parlora::service {

class Router;
struct NewNotification;
struct ServiceContext;

// /api/notifications: the signed-in user's notification center, its counts and read reports.
void registerNotificationsRoutes(Router &router, ServiceContext &context);

// Stores the notification and sends it to its recipient's connections (NotificationCreated).
void notify(const ServiceContext &context, const NewNotification &notification);

} // namespace parlora::service
