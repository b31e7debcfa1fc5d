/*
 * Exposes the signed-in user's notification center over HTTP and pushes new notifications and
 * count changes to that user's live connections through the hub. notify stores the notification
 * first, then sends the stored item, then fresh counts. sendNotificationCounts recomputes all
 * three counts from the database on every call. The read route validates a single selection before
 * marking anything, and pushes counts only when markRead returns a positive number. Each push is
 * skipped when the context has no hub, while storing, listing and marking still work.
 */
#include "service/api/NotificationsApi.h"

#include "service/Accounts.h"
#include "service/ApiError.h"
#include "service/ChatHub.h"
#include "service/JsonBody.h"
#include "service/Notifications.h"
#include "service/Router.h"
#include "service/ServiceContext.h"

#include <QJsonArray>
#include <QJsonObject>

namespace parlora::service {

namespace {

// The inbox's unread items per conversation ride along, so its badges follow without the items.
QJsonObject countsJson(const ServiceContext &context, const QString &userId)
{
    // Each count is a separate query, so one call costs three database reads; the object goes out
    // as the single argument of NotificationCountsUpdated.
    return {{QStringLiteral("unreadCount"), notifications::unreadCount(context.db, userId)},
            {QStringLiteral("channelTagCounts"), notifications::channelTagCounts(context.db, userId)},
            {QStringLiteral("conversationCounts"), notifications::conversationCounts(context.db, userId)}};
}

// The body names exactly one selection: `notificationIds` (ids), `channelId`, `conversationId`
// or `markAll` true.
ReadSelection readSelection(const JsonBody &body)
{
    ReadSelection selection;
    // Counts how many selectors the body carries, so that exactly one can be required at the end.
    int named = 0;
    if (const auto ids = body.optionalArray(QStringLiteral("notificationIds"))) {
        ++named;
        for (const QJsonValue &id : *ids) {
            // One bad element rejects the whole body. An empty array is still a selection:
            // {"notificationIds": []} counts as one and passes with no ids.
            if (!id.isString() || id.toString().isEmpty())
                throw ApiError::invalidField(QStringLiteral("notificationIds"),
                                             QStringLiteral("an array of ids"));
            selection.notificationIds.append(id.toString());
        }
    }
    if (const auto channelId = body.optionalString(QStringLiteral("channelId"))) {
        ++named;
        selection.channelId = *channelId;
        // An empty string is present, so it counts as named, but it is rejected here before the
        // count matters.
        if (channelId->isEmpty())
            throw ApiError::invalidField(QStringLiteral("channelId"), QStringLiteral("a channel id"));
    }
    if (const auto conversationId = body.optionalString(QStringLiteral("conversationId"))) {
        ++named;
        selection.conversationId = *conversationId;
        if (conversationId->isEmpty())
            throw ApiError::invalidField(QStringLiteral("conversationId"),
                                         QStringLiteral("a conversation id"));
    }
    // Only a true markAll counts. {"markAll": false, "channelId": "c"} names one selector and
    // passes, while {"markAll": false} alone names none and fails.
    if (const auto all = body.optionalBool(QStringLiteral("markAll")); all && *all) {
        ++named;
        selection.all = true;
    }
    // No selector fails, and so do two or more: channelId plus conversationId gives named 2. The
    // error names notificationIds whichever fields were sent.
    if (named != 1)
        throw ApiError::invalidField(
            QStringLiteral("notificationIds"),
            QStringLiteral("one of notificationIds, channelId, conversationId or markAll"));
    return selection;
}

} // namespace

void notify(const ServiceContext &context, const NewNotification &notification)
{
    // Stored before the hub check, so without a hub the notification still exists and shows up in
    // the list route.
    const QJsonObject item = notifications::create(context.db, notification);
    if (!context.hub)
        return;
    // The item is wrapped as the event's single argument; the counts follow so the recipient's
    // badges change without a refetch.
    context.hub->sendToUser(notification.userId, QStringLiteral("NotificationCreated"), QJsonArray{item});
    sendNotificationCounts(context, notification.userId);
}

void sendNotificationCounts(const ServiceContext &context, const QString &userId)
{
    if (context.hub)
        context.hub->sendToUser(userId, QStringLiteral("NotificationCountsUpdated"),
                                QJsonArray{countsJson(context, userId)});
}

void registerNotificationsRoutes(Router &router, ServiceContext &context)
{
    using Method = Router::Method;

    router.add(Method::Get, QStringLiteral("/api/notifications"), Access::Authenticated,
               [&context](RequestContext &request) {
                   return Reply::json(notifications::list(context.db, request.user->id));
               });

    router.add(
        Method::Get, QStringLiteral("/api/notifications/unread-count"), Access::Authenticated,
        [&context](RequestContext &request) {
            return Reply::json(QJsonObject{
                {QStringLiteral("unreadCount"), notifications::unreadCount(context.db, request.user->id)}});
        });

    router.add(Method::Get, QStringLiteral("/api/notifications/channel-tag-counts"), Access::Authenticated,
               [&context](RequestContext &request) {
                   return Reply::json(notifications::channelTagCounts(context.db, request.user->id));
               });

    // The user's other clients hear the new counts.
    router.add(Method::Post, QStringLiteral("/api/notifications/read"), Access::Authenticated,
               [&context](RequestContext &request) {
                   const QString userId = request.user->id;
                   const ReadSelection selection = readSelection(request.body());
                   // Counts are pushed only when markRead returns a positive number. A repeated
                   // request that returns 0 sends nothing.
                   if (notifications::markRead(context.db, userId, selection) > 0)
                       sendNotificationCounts(context, userId);
                   // The reply is an empty 204 whether or not anything was marked.
                   return Reply::noContent();
               });
}

} // namespace parlora::service
