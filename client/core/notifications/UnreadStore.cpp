#include "notifications/UnreadStore.h"

#include <algorithm>

namespace {

// Sets the marker from a value, or removes it when the value is empty or null; true on change.
bool setMarker(QHash<QString, QString> &map, const QString &channelId, const std::optional<QString> &value)
{
    if (value && !value->isEmpty()) {
        const auto it = map.constFind(channelId);
        if (it != map.cend() && it.value() == *value)
            return false;
        map.insert(channelId, *value);
        return true;
    }
    return map.remove(channelId) > 0;
}

} // namespace

std::optional<QString> UnreadStore::marker(const QHash<QString, QString> &map, const QString &channelId)
{
    const auto it = map.constFind(channelId);
    if (it == map.cend())
        return std::nullopt;
    return it.value();
}

void UnreadStore::setServerSnapshots(const QStringList &channelIds, const QList<ReadState> &readStates)
{
    QHash<QString, const ReadState *> byChannel;
    for (const ReadState &state : readStates)
        byChannel.insert(state.channelId, &state);
    for (const QString &channelId : channelIds)
        apply(channelId, byChannel.value(channelId, nullptr));
}

void UnreadStore::applySnapshot(const ReadState &readState)
{
    apply(readState.channelId, &readState);
}

void UnreadStore::apply(const QString &channelId, const ReadState *state)
{
    const std::optional<QString> none;
    bool markers = false;
    markers = setMarker(m_firstUnreadAt, channelId, state ? state->firstUnreadAt : none) || markers;
    markers =
        setMarker(m_firstUnreadMessageId, channelId, state ? state->firstUnreadMessageId : none) || markers;
    markers = setMarker(m_lastReadAt, channelId, state ? state->lastReadAt : none) || markers;
    markers = setMarker(m_lastReadMessageId, channelId, state ? state->lastReadMessageId : none) || markers;
    setCount(channelId, state ? std::max(0, state->unreadCount) : 0);
    if (markers)
        emit markersChanged(channelId);
}

void UnreadStore::incrementFromMessage(const QString &channelId, const QString &messageId,
                                       const QString &createdAt)
{
    if (!m_firstUnreadAt.contains(channelId) && !m_firstUnreadMessageId.contains(channelId)) {
        setMarker(m_firstUnreadAt, channelId, createdAt);
        setMarker(m_firstUnreadMessageId, channelId, messageId);
        emit markersChanged(channelId);
    }
    setCount(channelId, count(channelId) + 1);
}

void UnreadStore::clearCount(const QString &channelId)
{
    setCount(channelId, 0);
}

void UnreadStore::setViewportState(const QString &channelId, bool atBottom)
{
    if (channelId == m_viewportChannelId && atBottom == m_viewportAtBottom)
        return;
    m_viewportChannelId = channelId;
    m_viewportAtBottom = atBottom;
    emit viewportChanged();
}

void UnreadStore::reset()
{
    const bool hadCounts = !m_counts.isEmpty();
    m_counts.clear();
    m_firstUnreadAt.clear();
    m_firstUnreadMessageId.clear();
    m_lastReadAt.clear();
    m_lastReadMessageId.clear();
    if (hadCounts)
        emit countsReset();
    recomputeTotal();
    setViewportState({}, false);
}

void UnreadStore::setCount(const QString &channelId, int count)
{
    const auto it = m_counts.constFind(channelId);
    if (it != m_counts.cend() && it.value() == count)
        return;
    if (it == m_counts.cend() && count == 0) {
        // A channel without an entry already reads as 0: record it without a change.
        m_counts.insert(channelId, 0);
        return;
    }
    m_counts.insert(channelId, count);
    emit countChanged(channelId);
    recomputeTotal();
}

void UnreadStore::recomputeTotal()
{
    int total = 0;
    for (const int value : std::as_const(m_counts))
        total += std::max(0, value);
    if (total == m_totalCount)
        return;
    m_totalCount = total;
    emit totalCountChanged();
}
