/*
 * Keeps the signed-in user's relationship lists and mirrors four of them into keyed list models
 * that the views read. Each mutator first compares or patches the plain lists, then rebuilds only
 * the models whose data changed, and emits the matching change signals last, so a listener always
 * finds the models already refreshed. Search rows take the direct conversation id from the friends
 * list, so a change to friends while results are shown also rebuilds the search model. Friend
 * presence is the one change that updates a single search row in place instead of rebuilding.
 */
#include "friends/FriendsStore.h"

#include <algorithm>

namespace {

// An unset optional becomes an invalid QVariant, which QML reads as null, instead of an empty
// string.
QVariant nullable(const std::optional<QString> &value)
{
    return value ? QVariant(*value) : QVariant();
}

// The columns every row shares; request, blocked and search rows insert their own keys on top.
QVariantMap personRow(const UserRef &person)
{
    return {{QStringLiteral("userId"), person.userId},
            {QStringLiteral("username"), person.username},
            {QStringLiteral("displayName"), person.displayName},
            {QStringLiteral("avatarUrl"), nullable(person.avatarUrl)}};
}

QList<QVariantMap> requestRows(const QList<FriendRequest> &requests)
{
    QList<QVariantMap> rows;
    rows.reserve(requests.size());
    for (const FriendRequest &request : requests) {
        QVariantMap row = personRow(request.user);
        row.insert(QStringLiteral("friendshipId"), request.friendshipId);
        // The request row's presence is the requesting or requested person's status.
        row.insert(QStringLiteral("status"), toWire(request.user.status));
        row.insert(QStringLiteral("createdAt"), request.createdAt);
        rows.append(std::move(row));
    }
    return rows;
}

// Applies the set fields of a profile change to one person entry.
template <typename Person> bool patchPerson(Person &person, const ProfileChange &change)
{
    if (person.userId != change.userId)
        return false;
    // The copy taken before patching lets the final comparison report real changes only.
    const Person before = person;
    if (change.displayName)
        person.displayName = *change.displayName;
    if (change.avatarUrl)
        person.avatarUrl = *change.avatarUrl;
    if (change.username)
        person.username = *change.username;
    return !(before == person);
}

// The role names of each model; each matches a key inserted by the row builders above.
QList<QByteArray> requestRoles()
{
    return {"friendshipId", "userId", "username", "displayName", "avatarUrl", "status", "createdAt"};
}
QList<QByteArray> blockedRoles()
{
    return {"userId", "username", "displayName", "avatarUrl", "blockedAt"};
}
QList<QByteArray> searchRoles()
{
    return {"userId", "username",          "displayName",  "avatarUrl",
            "status", "relationshipState", "friendshipId", "directConversationId"};
}

} // namespace

FriendsStore::FriendsStore(QObject *parent)
    : QObject(parent), m_incomingModel(std::make_unique<KeyedListModel>(requestRoles())),
      m_outgoingModel(std::make_unique<KeyedListModel>(requestRoles())),
      m_blockedModel(std::make_unique<KeyedListModel>(blockedRoles())),
      m_searchModel(std::make_unique<KeyedListModel>(searchRoles()))
{
}

// Checks only the people the user blocked, not those who blocked the user; isBlockedEitherWay
// covers both.
bool FriendsStore::hasBlocked(const QString &userId) const
{
    return std::any_of(m_blocked.cbegin(), m_blocked.cend(),
                       [&userId](const BlockedUser &b) { return b.userId == userId; });
}

void FriendsStore::refreshRequestModels()
{
    m_incomingModel->setRows(requestRows(m_incoming));
    m_outgoingModel->setRows(requestRows(m_outgoing));
}

void FriendsStore::refreshBlockedModel()
{
    QList<QVariantMap> rows;
    rows.reserve(m_blocked.size());
    for (const BlockedUser &blocked : std::as_const(m_blocked)) {
        QVariantMap row = personRow(blocked);
        row.insert(QStringLiteral("blockedAt"), blocked.blockedAt);
        rows.append(std::move(row));
    }
    m_blockedModel->setRows(rows);
}

// A friend's direct conversation is part of a "friends" result's row: its action reads
// "Open" when there is one.
void FriendsStore::refreshSearchModel()
{
    QList<QVariantMap> rows;
    rows.reserve(m_searchResults.size());
    for (const FriendSearchResult &result : std::as_const(m_searchResults)) {
        QVariantMap row = personRow(result);
        row.insert(QStringLiteral("status"), toWire(result.status));
        row.insert(QStringLiteral("relationshipState"), toWire(result.relationshipState));
        row.insert(QStringLiteral("friendshipId"), nullable(result.friendshipId));
        // A linear lookup in the friends list for every result, so the rebuild grows with results
        // times friends.
        const Friend *f = findFriend(result.userId);
        row.insert(QStringLiteral("directConversationId"),
                   f ? nullable(f->directConversationId) : QVariant());
        rows.append(std::move(row));
    }
    m_searchModel->setRows(rows);
}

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
    // The differences are taken before the lists are replaced, since comparing afterwards would
    // always find them equal.
    const bool friendsDiffer = m_friends != overview.friends;
    const bool requestsDiffer =
        m_incoming != overview.incomingRequests || m_outgoing != overview.outgoingRequests;
    const bool blocksDiffer = m_blocked != overview.blockedUsers || m_blockedBy != overview.blockedByUsers;
    // True on the first load or when a loading flag is being cleared; a second identical overview
    // after loading emits nothing at all.
    const bool stateDiffers = !m_overviewLoaded || m_overviewLoading;
    m_friends = overview.friends;
    m_incoming = overview.incomingRequests;
    m_outgoing = overview.outgoingRequests;
    m_blocked = overview.blockedUsers;
    m_blockedBy = overview.blockedByUsers;
    m_overviewLoaded = true;
    m_overviewLoading = false;
    if (requestsDiffer)
        refreshRequestModels();
    if (blocksDiffer)
        refreshBlockedModel();
    // Only the search rows depend on friends (their directConversationId), and there is nothing to
    // rebuild while no results are shown.
    if (friendsDiffer && !m_searchResults.isEmpty())
        refreshSearchModel();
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
    // Setting the same value emits nothing.
    if (m_overviewLoading == loading)
        return;
    m_overviewLoading = loading;
    emit overviewStateChanged();
}

void FriendsStore::updateFriendStatus(const QString &userId, PresenceStatus status)
{
    // The loop does not stop at the first match, so each matching entry whose status differs gets
    // its own friendStatusChanged; friendsChanged is not emitted.
    for (Friend &f : m_friends) {
        if (f.userId != userId || f.status == status)
            continue;
        f.status = status;
        emit friendStatusChanged(userId, status);
    }
    for (FriendSearchResult &result : m_searchResults) {
        // Only results currently in the Friends state show presence; the row is found by userId
        // and just its status role is updated, without a full rebuild.
        if (result.userId == userId && result.relationshipState == RelationshipState::Friends) {
            result.status = status;
            m_searchModel->updateRow(userId, {{QStringLiteral("status"), toWire(status)}});
        }
    }
}

void FriendsStore::removeFriend(const QString &userId)
{
    // removeIf returns how many entries went; a user who was not a friend changes nothing and
    // emits nothing.
    if (m_friends.removeIf([&userId](const Friend &f) { return f.userId == userId; }) > 0) {
        // A removed friend takes its direct conversation id out of any search row that showed it.
        if (!m_searchResults.isEmpty())
            refreshSearchModel();
        emit friendsChanged();
    }
}

void FriendsStore::updateUserProfile(const ProfileChange &change)
{
    // Each list is patched in full (|= does not short-circuit), so every copy of the person
    // changes even after an earlier list matched.
    bool friends = false;
    for (Friend &f : m_friends)
        friends |= patchPerson(f, change);
    bool requests = false;
    for (FriendRequest &request : m_incoming)
        requests |= patchPerson(request.user, change);
    for (FriendRequest &request : m_outgoing)
        requests |= patchPerson(request.user, change);
    bool blocks = false;
    for (BlockedUser &blocked : m_blocked)
        blocks |= patchPerson(blocked, change);
    for (BlockedUser &blocked : m_blockedBy)
        blocks |= patchPerson(blocked, change);
    bool search = false;
    for (FriendSearchResult &result : m_searchResults)
        search |= patchPerson(result, change);
    // No overviewStateChanged here; a profile change never touches the loaded or loading flags.
    if (requests)
        refreshRequestModels();
    if (blocks)
        refreshBlockedModel();
    if (search)
        refreshSearchModel();
    if (friends)
        emit friendsChanged();
    if (requests)
        emit requestsChanged();
    if (blocks)
        emit blocksChanged();
}

void FriendsStore::setSearchQuery(const QString &query)
{
    if (m_searchQuery == query)
        return;
    m_searchQuery = query;
    emit searchChanged();
}

void FriendsStore::setSearchResults(const QList<FriendSearchResult> &results)
{
    // Unlike the flag setters, this always rebuilds and emits, even for identical results.
    m_searchResults = results;
    refreshSearchModel();
    emit searchChanged();
}

void FriendsStore::setSearchLoading(bool loading)
{
    if (m_searchLoading == loading)
        return;
    m_searchLoading = loading;
    emit searchChanged();
}

void FriendsStore::clearSearch()
{
    // Clearing always emits searchChanged, even when the search was already empty.
    m_searchQuery.clear();
    m_searchLoading = false;
    m_searchResults.clear();
    refreshSearchModel();
    emit searchChanged();
}

void FriendsStore::reset()
{
    // Captured before clearing so that each signal fires only for lists that held something; the
    // models are rebuilt regardless.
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
    refreshRequestModels();
    refreshBlockedModel();
    // Clears the query, loading flag and results too, and always emits searchChanged.
    clearSearch();
    if (hadFriends)
        emit friendsChanged();
    if (hadRequests)
        emit requestsChanged();
    if (hadBlocks)
        emit blocksChanged();
    if (hadState)
        emit overviewStateChanged();
}
