#pragma once

#include "records/Notification.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The notification center: its items (newest first), the unread mention count per
// text channel and the number of unread notifications.
class NotificationStore : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the client")
    Q_PROPERTY(int unreadCount READ unreadCount NOTIFY unreadCountChanged)

public:
    using QObject::QObject;

    const QList<NotificationItem> &notifications() const { return m_notifications; }
    const ChannelTagCounts &channelTagCounts() const { return m_channelTagCounts; }
    Q_INVOKABLE int channelTagCount(const QString &channelId) const
    {
        return m_channelTagCounts.count(channelId);
    }
    int unreadCount() const { return m_unreadCount; }
    // Unread items that name the conversation, as the inbox shows them.
    int conversationUnreadCount(const QString &conversationId) const
    {
        return m_conversationCounts.value(conversationId, 0);
    }

    // Replaces the items, the mention counts (entries above 0 only) and the unread count
    // (at least 0).
    void applyCenterSnapshot(QList<NotificationItem> notifications, const ChannelTagCounts &channelTagCounts,
                             int unreadCount);
    // Replaces the two counts, and the per-conversation counts when given; the items stay.
    void applyCountsSnapshot(int unreadCount, const ChannelTagCounts &channelTagCounts,
                             const std::optional<QHash<QString, int>> &conversationCounts = std::nullopt);
    // Replaces the item with the same id or puts it in front; the unread count follows
    // the item's read flag. Mention counts stay.
    void upsertNotification(const NotificationItem &item);
    void markNotificationAsRead(const QString &id);
    // Marks the channel's items read and drops its mention count.
    void markChannelNotificationsAsRead(const QString &channelId);
    // Marks the conversation's items read; mention counts stay.
    void markConversationNotificationsAsRead(const QString &conversationId);
    void markAllNotificationsAsRead();
    void reset();

signals:
    void notificationsChanged();
    void channelTagCountsChanged();
    void unreadCountChanged();
    void conversationCountsChanged();

private:
    void setUnreadCount(int count);
    void setChannelTagCounts(const ChannelTagCounts &counts);
    void setConversationCounts(QHash<QString, int> counts);
    // Moves the count of the item's conversation, if it names one.
    void adjustConversationCount(const NotificationItem &item, int delta);
    // Marks one item read (readAt kept when set, else now); false when it was read already.
    static bool markRead(NotificationItem &item);

    QList<NotificationItem> m_notifications;
    ChannelTagCounts m_channelTagCounts;
    int m_unreadCount = 0;
    // Entries above 0 only.
    QHash<QString, int> m_conversationCounts;
};
