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
