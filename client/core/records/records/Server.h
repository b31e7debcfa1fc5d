#pragma once

#include "records/Enums.h"
#include "records/User.h"

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// A community the user belongs to.
struct Server
{
    QString id;
    QString name;
    std::optional<QString> iconUrl;
    std::optional<QString> backgroundUrl;
    QString ownerId;
    int memberCount = 0;
    QString createdAt;
    QList<PermissionName> currentUserPermissions;

    static std::optional<Server> fromJson(const QJsonValue &value);
    bool operator==(const Server &) const = default;
};

// A named group of channels.
struct ChannelCategory
{
    QString id;
    QString serverId;
    QString name;
    qint64 position = 0;

    static std::optional<ChannelCategory> fromJson(const QJsonValue &value);
    bool operator==(const ChannelCategory &) const = default;
};

// A text or voice channel. categoryId null = a top-level channel.
struct Channel
{
    QString id;
    QString serverId;
    QString name;
    ChannelType type = ChannelType::Text;
    std::optional<QString> categoryId;
    qint64 position = 0; // wide enough for the 2^53 - 1 that places a new item last
    std::optional<QString> topic;
    QList<PermissionName> effectivePermissions; // missing = none

    static std::optional<Channel> fromJson(const QJsonValue &value);
    bool operator==(const Channel &) const = default;
};

// A user's membership in a server.
struct ServerMember : UserRef
{
    std::optional<QString> nickname;
    QList<QString> roleIds;
    PresenceStatus status = PresenceStatus::Offline;
    bool isBot = false;
    QString joinedAt;
    bool isMuted = false;
    bool isTextMuted = false;
    std::optional<QString> timedOutUntil;
    bool mentionsEnabled = false;

    // The label shown for the member: the nickname when present, else the display name.
    QString shownName() const { return nickname && !nickname->isEmpty() ? *nickname : displayName; }

    static std::optional<ServerMember> fromJson(const QJsonValue &value);
    bool operator==(const ServerMember &) const = default;
};

// A server role.
struct Role
{
    QString id;
    QString name;
    std::optional<QString> colorHex;
    int position = 0;
    QList<PermissionName> permissions;
    bool isSystemDefault = false;
    bool displaySeparately = false;
    bool mentionable = false;

    static std::optional<Role> fromJson(const QJsonValue &value);
    bool operator==(const Role &) const = default;
};
