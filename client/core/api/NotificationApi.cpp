/*
 * Implements NotificationApi. Three reads fetch the item list, the per-channel tag counts and the
 * unread count, and getCenter runs them together and combines them. Each mark method builds a body
 * that says what to mark (one notification id in an array, a channelId, a conversationId or
 * markAll true) and sends it through markRead's single POST.
 */
#include "api/NotificationApi.h"

using namespace apimodule;
using namespace recordjson;

ApiTask<QList<NotificationItem>> NotificationApi::getNotifications()
{
    ApiRequest request_ = req("GET", "/notifications");
    co_return apiread::list<NotificationItem>(co_await m_client.send(std::move(request_)));
}

ApiTask<int> NotificationApi::getUnreadCount()
{
    ApiRequest request_ = req("GET", "/notifications/unread-count");
    const ApiResult<QJsonValue> raw = co_await m_client.send(std::move(request_));
    if (!raw)
        co_return ApiResult<int>::fail(raw.error());
    // An answer that is not an object turns into an empty QJsonObject, so the count then falls
    // back to the default 0.
    co_return ApiResult<int>::ok(integer(raw.value().toObject(), QLatin1String("unreadCount"), 0));
}

ApiTask<ChannelTagCounts> NotificationApi::getChannelTagCounts()
{
    ApiRequest request_ = req("GET", "/notifications/channel-tag-counts");
    const ApiResult<QJsonValue> raw = co_await m_client.send(std::move(request_));
    if (!raw)
        co_return ApiResult<ChannelTagCounts>::fail(raw.error());
    // ChannelTagCounts::fromJson receives the whole raw answer.
    co_return ApiResult<ChannelTagCounts>::ok(ChannelTagCounts::fromJson(raw.value()));
}

ApiTask<NotificationCenter> NotificationApi::getCenter()
{
    // Tasks start when created: the three requests are in flight together.
    auto notifications = getNotifications();
    auto counts = getChannelTagCounts();
    auto unread = getUnreadCount();
    // All three tasks are awaited before any result is checked, so none is left running when an
    // early failure returns.
    ApiResult<QList<NotificationItem>> n = co_await notifications;
    ApiResult<ChannelTagCounts> c = co_await counts;
    ApiResult<int> u = co_await unread;
    // Failures are checked in a fixed order: notifications, then counts, then unread. When several
    // fail, only the first in that order is reported.
    if (!n)
        co_return ApiResult<NotificationCenter>::fail(n.error());
    if (!c)
        co_return ApiResult<NotificationCenter>::fail(c.error());
    if (!u)
        co_return ApiResult<NotificationCenter>::fail(u.error());
    co_return ApiResult<NotificationCenter>::ok(NotificationCenter{n.value(), c.value(), u.value()});
}

ApiTask<void> NotificationApi::markRead(QJsonObject body)
{
    ApiRequest request_ = req("POST", "/notifications/read", body);
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<void> NotificationApi::markAsRead(QString notificationId)
{
    // Example: markAsRead("n1") posts {"notificationIds": ["n1"]}.
    QJsonObject body = QJsonObject{{"notificationIds", QJsonArray{notificationId}}};
    co_return co_await markRead(std::move(body));
}

ApiTask<void> NotificationApi::markChannelAsRead(QString channelId)
{
    QJsonObject body = QJsonObject{{"channelId", channelId}};
    co_return co_await markRead(std::move(body));
}

ApiTask<void> NotificationApi::markConversationAsRead(QString conversationId)
{
    QJsonObject body = QJsonObject{{"conversationId", conversationId}};
    co_return co_await markRead(std::move(body));
}

ApiTask<void> NotificationApi::markAllAsRead()
{
    // markAll is the only body that names nothing specific.
    QJsonObject body = QJsonObject{{"markAll", true}};
    co_return co_await markRead(std::move(body));
}
