#include "friends/FriendsStore.h"

#include <algorithm>

FriendsStore::FriendsStore(QObject *parent) : QObject(parent) {}

const Friend *FriendsStore::findFriend(const QString &userId) const
{
    const auto it = std::find_if(m_friends.cbegin(), m_friends.cend(),
                                 [&userId](const Friend &f) { return f.userId == userId; });
    return it == m_friends.cend() ? nullptr : &*it;
}

bool FriendsStore::isBlockedEitherWay(const QString &userId) const
{
    const auto named = [&userId](const BlockedUser &b) { return b.userId == userId; };
    return std::any_of(m_blocked.cbegin(), m_blocked.cend(), named) ||
           std::any_of(m_blockedBy.cbegin(), m_blockedBy.cend(), named);
}

void FriendsStore::applyOverview(const FriendsOverview &overview)
{
    const bool friendsDiffer = m_friends != overview.friends;
    const bool requestsDiffer =
        m_incoming != overview.incomingRequests || m_outgoing != overview.outgoingRequests;
    const bool blocksDiffer = m_blocked != overview.blockedUsers || m_blockedBy != overview.blockedByUsers;
    const bool stateDiffers = !m_overviewLoaded || m_overviewLoading;
    m_friends = overview.friends;
    m_incoming = overview.incomingRequests;
    m_outgoing = overview.outgoingRequests;
    m_blocked = overview.blockedUsers;
    m_blockedBy = overview.blockedByUsers;
    m_overviewLoaded = true;
    m_overviewLoading = false;
    if (friendsDiffer)
        emit friendsChanged();
    if (requestsDiffer)
        emit requestsChanged();
    if (blocksDiffer)
        emit blocksChanged();
    if (stateDiffers)
        emit overviewStateChanged();
}

void FriendsStore::setOverviewLoading(bool loading)
{
    if (m_overviewLoading == loading)
        return;
    m_overviewLoading = loading;
    emit overviewStateChanged();
}

void FriendsStore::updateFriendStatus(const QString &userId, PresenceStatus status)
{
    for (Friend &f : m_friends) {
        if (f.userId != userId || f.status == status)
            continue;
        f.status = status;
        emit friendStatusChanged(userId, status);
    }
}

void FriendsStore::removeFriend(const QString &userId)
{
    if (m_friends.removeIf([&userId](const Friend &f) { return f.userId == userId; }) > 0)
        emit friendsChanged();
}

void FriendsStore::reset()
{
    const bool hadFriends = !m_friends.isEmpty();
    const bool hadRequests = !m_incoming.isEmpty() || !m_outgoing.isEmpty();
    const bool hadBlocks = !m_blocked.isEmpty() || !m_blockedBy.isEmpty();
    const bool hadState = m_overviewLoaded || m_overviewLoading;
    m_friends.clear();
    m_incoming.clear();
    m_outgoing.clear();
    m_blocked.clear();
    m_blockedBy.clear();
    m_overviewLoaded = false;
    m_overviewLoading = false;
    if (hadFriends)
        emit friendsChanged();
    if (hadRequests)
        emit requestsChanged();
    if (hadBlocks)
        emit blocksChanged();
    if (hadState)
        emit overviewStateChanged();
}
