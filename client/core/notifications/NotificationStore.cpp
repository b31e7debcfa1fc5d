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
    QHash<QString, int> conversations;
    for (const NotificationItem &item : std::as_const(m_notifications)) {
        if (!item.isRead && item.conversationId)
            ++conversations[*item.conversationId];
    }
    setConversationCounts(std::move(conversations));
    setUnreadCount(unreadCount);
}

void NotificationStore::applyCountsSnapshot(int unreadCount, const ChannelTagCounts &channelTagCounts,
                                            const std::optional<QHash<QString, int>> &conversationCounts)
{
    setUnreadCount(unreadCount);
    setChannelTagCounts(positiveOnly(channelTagCounts));
    if (conversationCounts)
        setConversationCounts(*conversationCounts);
}

void NotificationStore::upsertNotification(const NotificationItem &item)
{
    const auto it = std::find_if(m_notifications.begin(), m_notifications.end(),
                                 [&](const NotificationItem &n) { return n.id == item.id; });
    int delta = 0;
    if (it == m_notifications.end()) {
        delta = item.isRead ? 0 : 1;
        adjustConversationCount(item, delta);
        m_notifications.prepend(item);
    } else {
        if (*it == item)
            return;
        if (it->isRead && !item.isRead)
            delta = 1;
        else if (!it->isRead && item.isRead)
            delta = -1;
        if (!it->isRead)
            adjustConversationCount(*it, -1);
        if (!item.isRead)
            adjustConversationCount(item, 1);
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
    adjustConversationCount(*it, -1);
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
        if (item.channelId == channelId && markRead(item)) {
            adjustConversationCount(item, -1);
            ++changed;
        }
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
    // Items the list does not hold (beyond its newest ones) are read at the service as well.
    const int counted = m_conversationCounts.value(conversationId, 0);
    QHash<QString, int> conversations = m_conversationCounts;
    conversations.remove(conversationId);
    setConversationCounts(std::move(conversations));
    if (changed > 0)
        emit notificationsChanged();
    setUnreadCount(m_unreadCount - std::max(changed, counted));
}

void NotificationStore::markAllNotificationsAsRead()
{
    bool changed = false;
    for (NotificationItem &item : m_notifications)
        changed = markRead(item) || changed;
    if (changed)
        emit notificationsChanged();
    setChannelTagCounts({});
    setConversationCounts({});
    setUnreadCount(0);
}

void NotificationStore::reset()
{
    if (!m_notifications.isEmpty()) {
        m_notifications.clear();
        emit notificationsChanged();
    }
    setChannelTagCounts({});
    setConversationCounts({});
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

void NotificationStore::setConversationCounts(QHash<QString, int> counts)
{
    counts.removeIf([](const auto &entry) { return entry.value() <= 0; });
    if (counts == m_conversationCounts)
        return;
    m_conversationCounts = std::move(counts);
    emit conversationCountsChanged();
}

void NotificationStore::adjustConversationCount(const NotificationItem &item, int delta)
{
    if (!item.conversationId || delta == 0)
        return;
    QHash<QString, int> counts = m_conversationCounts;
    counts[*item.conversationId] += delta;
    setConversationCounts(std::move(counts));
}
