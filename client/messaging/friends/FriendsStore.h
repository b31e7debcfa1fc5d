#pragma once

#include "records/Friends.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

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

    // The friend with that id, or null.
    const Friend *findFriend(const QString &userId) const;
    // Whether a block stands between the user and that person (either direction).
    bool isBlockedEitherWay(const QString &userId) const;

    // Replaces the five lists; the overview counts as loaded and no longer loading.
    void applyOverview(const FriendsOverview &overview);
    void setOverviewLoading(bool loading);
    void updateFriendStatus(const QString &userId, PresenceStatus status);
    void removeFriend(const QString &userId);
    // Back to the initial values (sign-out).
    void reset();

signals:
    void friendsChanged();
    void requestsChanged();
    void blocksChanged();
    void overviewStateChanged();
    // One friend's presence changed (friendsChanged is not emitted for it).
    void friendStatusChanged(const QString &userId, PresenceStatus status);

private:
    QList<Friend> m_friends;
    QList<FriendRequest> m_incoming;
    QList<FriendRequest> m_outgoing;
    QList<BlockedUser> m_blocked;
    QList<BlockedUser> m_blockedBy;
    bool m_overviewLoaded = false;
    bool m_overviewLoading = false;
};
