#pragma once

#include "friends/KeyedListModel.h"
#include "realtime/RealtimeSinks.h"
#include "records/Friends.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

// The signed-in user's relationships: accepted friends, pending requests in both
// directions and blocks in both directions, as the last friends overview gave them and the
// hub's events changed them since.
class FriendsStore : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the friends module")
    Q_PROPERTY(bool overviewLoaded READ overviewLoaded NOTIFY overviewStateChanged)
    Q_PROPERTY(bool overviewLoading READ overviewLoading NOTIFY overviewStateChanged)
    Q_PROPERTY(int friendCount READ friendCount NOTIFY friendsChanged)
    Q_PROPERTY(QString searchQuery READ searchQuery NOTIFY searchChanged)
    Q_PROPERTY(bool searchLoading READ searchLoading NOTIFY searchChanged)
    // The views' lists: incoming and outgoing requests, the people the user blocked and the
    // search results.
    Q_PROPERTY(KeyedListModel *incomingModel READ incomingModel CONSTANT)
    Q_PROPERTY(KeyedListModel *outgoingModel READ outgoingModel CONSTANT)
    Q_PROPERTY(KeyedListModel *blockedModel READ blockedModel CONSTANT)
    Q_PROPERTY(KeyedListModel *searchModel READ searchModel CONSTANT)

public:
    explicit FriendsStore(QObject *parent = nullptr);

    const QList<Friend> &friends() const { return m_friends; }
    const QList<FriendRequest> &incomingRequests() const { return m_incoming; }
    const QList<FriendRequest> &outgoingRequests() const { return m_outgoing; }
    const QList<BlockedUser> &blockedUsers() const { return m_blocked; }
    const QList<BlockedUser> &blockedByUsers() const { return m_blockedBy; }
    bool overviewLoaded() const { return m_overviewLoaded; }
    bool overviewLoading() const { return m_overviewLoading; }
    int friendCount() const { return int(m_friends.size()); }
    const QString &searchQuery() const { return m_searchQuery; }
    const QList<FriendSearchResult> &searchResults() const { return m_searchResults; }
    bool searchLoading() const { return m_searchLoading; }
    KeyedListModel *incomingModel() const { return m_incomingModel.get(); }
    KeyedListModel *outgoingModel() const { return m_outgoingModel.get(); }
    KeyedListModel *blockedModel() const { return m_blockedModel.get(); }
    KeyedListModel *searchModel() const { return m_searchModel.get(); }

    // The friend with that id, or null.
    const Friend *findFriend(const QString &userId) const;
    // Whether a block stands between the user and that person (either direction).
    bool isBlockedEitherWay(const QString &userId) const;
    // Whether the user blocked that person.
    Q_INVOKABLE bool hasBlocked(const QString &userId) const;

    // Replaces the five lists; the overview counts as loaded and no longer loading.
    void applyOverview(const FriendsOverview &overview);
    void setOverviewLoading(bool loading);
    void updateFriendStatus(const QString &userId, PresenceStatus status);
    void removeFriend(const QString &userId);
    // The person's entries in every list (friends, both request lists, both block lists and
    // the search results) take the fields the change sets.
    void updateUserProfile(const ProfileChange &change);
    void setSearchQuery(const QString &query);
    void setSearchResults(const QList<FriendSearchResult> &results);
    void setSearchLoading(bool loading);
    void clearSearch();
    // Back to the initial values (sign-out).
    void reset();

signals:
    void friendsChanged();
    void requestsChanged();
    void blocksChanged();
    void overviewStateChanged();
    // One friend's presence changed (friendsChanged is not emitted for it).
    void friendStatusChanged(const QString &userId, PresenceStatus status);
    void searchChanged();

private:
    void refreshRequestModels();
    void refreshBlockedModel();
    void refreshSearchModel();

    QList<Friend> m_friends;
    QList<FriendRequest> m_incoming;
    QList<FriendRequest> m_outgoing;
    QList<BlockedUser> m_blocked;
    QList<BlockedUser> m_blockedBy;
    bool m_overviewLoaded = false;
    bool m_overviewLoading = false;
    QString m_searchQuery;
    QList<FriendSearchResult> m_searchResults;
    bool m_searchLoading = false;
    std::unique_ptr<KeyedListModel> m_incomingModel;
    std::unique_ptr<KeyedListModel> m_outgoingModel;
    std::unique_ptr<KeyedListModel> m_blockedModel;
    std::unique_ptr<KeyedListModel> m_searchModel;
};
