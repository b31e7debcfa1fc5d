#pragma once

#include "records/Timestamp.h"

#include <QJsonValue>
#include <QString>

#include <optional>

// An invite code of a server. maxUses null or 0 means unlimited.
struct Invite
{
    QString id;
    QString code;
    QString createdAt;
    std::optional<QString> expiresAt; // null = never
    std::optional<int> maxUses;
    int useCount = 0;
    QString creatorDisplayName;

    bool isUsedUp() const { return maxUses && *maxUses > 0 && useCount >= *maxUses; }

    static std::optional<Invite> fromJson(const QJsonValue &value);
    bool operator==(const Invite &) const = default;
};

// Answer of GET /invites/{code}.
struct InvitePreview
{
    QString serverId;
    QString serverName;
    std::optional<QString> serverIconUrl;
    int memberCount = 0;
    std::optional<QString> expiresAt;
    std::optional<int> maxUses;
    int useCount = 0;

    // Usable unless expiresAt is at or before `now`, or a use limit (above 0) is
    // reached. An expiry that cannot be read does not block: the service decides.
    bool isUsable(const Timestamp &now) const;

    static std::optional<InvitePreview> fromJson(const QJsonValue &value);
    bool operator==(const InvitePreview &) const = default;
};
