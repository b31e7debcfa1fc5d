#include "notifications/NotificationStore.h"

#include "records/Timestamp.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

ChannelTagCounts positiveOnly(const ChannelTagCounts &counts)
{
    ChannelTagCounts out;
    for (auto it = counts.counts.cbegin(); it != counts.counts.cend(); ++it) {
        if (it.value() > 0)
            out.counts.insert(it.key(), it.value());
    }
    return out;
}

// Newest first; equal (or unreadable) times keep their relative order.
void sortNewestFirst(QList<NotificationItem> &items)
{
    std::vector<std::pair<Timestamp, NotificationItem>> keyed;
    keyed.reserve(size_t(items.size()));
    for (NotificationItem &item : items)
        keyed.emplace_back(Timestamp::parse(item.createdAt), std::move(item));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &a, const auto &b) { return b.first < a.first; });
    items.clear();
    for (auto &entry : keyed)
        items.append(std::move(entry.second));
}

} // namespace

void NotificationStore::applyCenterSnapshot(QList<NotificationItem> notifications,
                                            const ChannelTagCounts &channelTagCounts, int unreadCount)
{
    sortNewestFirst(notifications);
    if (notifications != m_notifications) {
        m_notifications = std::move(notifications);
        emit notificationsChanged();
    }
    setChannelTagCounts(positiveOnly(channelTagCounts));
    setUnreadCount(unreadCount);
}

void NotificationStore::applyCountsSnapshot(int unreadCount, const ChannelTagCounts &channelTagCounts)
{
    setUnreadCount(unreadCount);
    setChannelTagCounts(positiveOnly(channelTagCounts));
}

void NotificationStore::upsertNotification(const NotificationItem &item)
{
    const auto it = std::find_if(m_notifications.begin(), m_notifications.end(),
                                 [&](const NotificationItem &n) { return n.id == item.id; });
    int delta = 0;
    if (it == m_notifications.end()) {
        delta = item.isRead ? 0 : 1;
        m_notifications.prepend(item);
    } else {
        if (*it == item)
            return;
        if (it->isRead && !item.isRead)
            delta = 1;
        else if (!it->isRead && item.isRead)
            delta = -1;
        *it = item;
    }
    sortNewestFirst(m_notifications);
    emit notificationsChanged();
    setUnreadCount(m_unreadCount + delta);
}

bool NotificationStore::markRead(NotificationItem &item)
{
    if (item.isRead)
        return false;
    item.isRead = true;
    if (!item.readAt)
        item.readAt = Timestamp::now().toIsoString();
    return true;
}

void NotificationStore::markNotificationAsRead(const QString &id)
{
    const auto it = std::find_if(m_notifications.begin(), m_notifications.end(),
                                 [&](const NotificationItem &n) { return n.id == id; });
    if (it == m_notifications.end() || !markRead(*it))
        return;
    emit notificationsChanged();
    if (it->channelId) {
        ChannelTagCounts counts = m_channelTagCounts;
        const QString &channelId = *it->channelId;
        if (counts.counts.contains(channelId)) {
            const int left = counts.counts.value(channelId) - 1;
            if (left > 0)
                counts.counts.insert(channelId, left);
            else
                counts.counts.remove(channelId);
        }
        setChannelTagCounts(counts);
    }
    setUnreadCount(m_unreadCount - 1);
}

void NotificationStore::markChannelNotificationsAsRead(const QString &channelId)
{
    int changed = 0;
    for (NotificationItem &item : m_notifications) {
        if (item.channelId == channelId && markRead(item))
            ++changed;
    }
    if (changed > 0)
        emit notificationsChanged();
    ChannelTagCounts counts = m_channelTagCounts;
    counts.counts.remove(channelId);
    setChannelTagCounts(counts);
    setUnreadCount(m_unreadCount - changed);
}

void NotificationStore::markConversationNotificationsAsRead(const QString &conversationId)
{
    int changed = 0;
    for (NotificationItem &item : m_notifications) {
        if (item.conversationId == conversationId && markRead(item))
            ++changed;
    }
    if (changed == 0)
        return;
    emit notificationsChanged();
    setUnreadCount(m_unreadCount - changed);
}

void NotificationStore::markAllNotificationsAsRead()
{
    bool changed = false;
    for (NotificationItem &item : m_notifications)
        changed = markRead(item) || changed;
    if (changed)
        emit notificationsChanged();
    setChannelTagCounts({});
    setUnreadCount(0);
}

void NotificationStore::reset()
{
    if (!m_notifications.isEmpty()) {
        m_notifications.clear();
        emit notificationsChanged();
    }
    setChannelTagCounts({});
    setUnreadCount(0);
}

void NotificationStore::setUnreadCount(int count)
{
    count = std::max(0, count);
    if (count == m_unreadCount)
        return;
    m_unreadCount = count;
    emit unreadCountChanged();
}

void NotificationStore::setChannelTagCounts(const ChannelTagCounts &counts)
{
    if (counts == m_channelTagCounts)
        return;
    m_channelTagCounts = counts;
    emit channelTagCountsChanged();
}
