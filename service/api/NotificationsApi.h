#pragma once

class QString;

namespace parlora::service {

class Router;
struct NewNotification;
struct ServiceContext;

// /api/notifications: the signed-in user's notification center, its counts and read reports.
void registerNotificationsRoutes(Router &router, ServiceContext &context);

// Stores the notification and sends it to its recipient's connections (NotificationCreated),
// then the recipient's new counts (NotificationCountsUpdated).
void notify(const ServiceContext &context, const NewNotification &notification);

// Sends the user's connections their unread counts (NotificationCountsUpdated).
void sendNotificationCounts(const ServiceContext &context, const QString &userId);

} // namespace parlora::service
