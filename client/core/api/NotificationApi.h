/*
 * Declares NotificationCenter, which holds the three results getCenter fetches together, and the
 * NotificationApi module. NotificationCenter's unreadCount starts at 0.
 */
#pragma once

#include "api/ApiModule.h"

struct NotificationCenter
{
    QList<NotificationItem> notifications;
    ChannelTagCounts channelTagCounts;
    int unreadCount = 0;
};

// The notification centre: items, unread counts and marking read (/notifications).
class NotificationApi : public ApiModule
{
public:
    using ApiModule::ApiModule;
    ApiTask<QList<NotificationItem>> getNotifications();
    ApiTask<int> getUnreadCount();
    ApiTask<ChannelTagCounts> getChannelTagCounts();
    ApiTask<NotificationCenter> getCenter();
    ApiTask<void> markRead(QJsonObject body);
    ApiTask<void> markAsRead(QString notificationId);
    ApiTask<void> markChannelAsRead(QString channelId);
    ApiTask<void> markConversationAsRead(QString conversationId);
    ApiTask<void> markAllAsRead();
};
