#pragma once

#include "records/Enums.h"
#include "records/User.h"

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// An entry of the friends list. A status outside the four values reads as Offline.
struct Friend : UserRef
{
    PresenceStatus status = PresenceStatus::Offline;
    std::optional<QString> directConversationId;
    QString friendsSince;

    static std::optional<Friend> fromJson(const QJsonValue &value);
    bool operator==(const Friend &) const = default;
};

// The other party of a friend request.
struct FriendRequestUser : UserRef
{
    PresenceStatus status = PresenceStatus::Offline;

    static std::optional<FriendRequestUser> fromJson(const QJsonValue &value);
    bool operator==(const FriendRequestUser &) const = default;
};

struct FriendRequest
{
    QString friendshipId;
    FriendRequestUser user;
    QString createdAt;

    static std::optional<FriendRequest> fromJson(const QJsonValue &value);
    bool operator==(const FriendRequest &) const = default;
};

struct BlockedUser : UserRef
{
    QString blockedAt;

    static std::optional<BlockedUser> fromJson(const QJsonValue &value);
    bool operator==(const BlockedUser &) const = default;
};

// Answer of GET /friends.
struct FriendsOverview
{
    QList<Friend> friends;
    QList<FriendRequest> incomingRequests;
    QList<FriendRequest> outgoingRequests;
    QList<BlockedUser> blockedUsers;   // users the signed-in user blocked
    QList<BlockedUser> blockedByUsers; // users who blocked the signed-in user

    static std::optional<FriendsOverview> fromJson(const QJsonValue &value);
    bool operator==(const FriendsOverview &) const = default;
};

// How the signed-in user stands to a person the user search found.
enum class RelationshipState
{
    None,     // no relationship: a request can be sent
    Incoming, // the person asked the user
    Outgoing, // the user asked the person
    Rejected, // an earlier request was rejected: a request can be sent again
    Friends,
    Blocked, // a block stands between the two
};
std::optional<RelationshipState> relationshipStateFromWire(QStringView wire);
QString toWire(RelationshipState state);

// An element of GET /friends/search. An unknown state reads as None.
struct FriendSearchResult : UserRef
{
    PresenceStatus status = PresenceStatus::Offline;
    RelationshipState relationshipState = RelationshipState::None;
    std::optional<QString> friendshipId; // the pending request, when there is one

    static std::optional<FriendSearchResult> fromJson(const QJsonValue &value);
    bool operator==(const FriendSearchResult &) const = default;
};

// A server the signed-in user shares with a person (their own servers on their own profile).
struct MutualServer
{
    QString serverId;
    QString name;
    std::optional<QString> iconUrl;
    int memberCount = 0;

    static std::optional<MutualServer> fromJson(const QJsonValue &value);
    bool operator==(const MutualServer &) const = default;
};

// Answer of GET /users/{id}/profile.
struct ProfileSummary : UserRef
{
    PresenceStatus status = PresenceStatus::Offline;
    bool isCurrentUser = false;
    bool isBot = false;
    bool isFriend = false;
    std::optional<QString> friendsSince;
    std::optional<QString> directConversationId;
    QList<MutualServer> mutualServers;
    QList<UserRef> mutualFriends;

    static std::optional<ProfileSummary> fromJson(const QJsonValue &value);
    bool operator==(const ProfileSummary &) const = default;
};
