#pragma once

#include "records/Enums.h"

#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// A notification center entry in its client form: the service's `type` becomes
// `type` (a NotificationKind) plus `rawType` (the service's string, kept as is);
// the `actor` object becomes the three actor fields (each null when absent);
// `preview` equals `body`.
struct NotificationItem
{
    QString id;
    NotificationKind type = NotificationKind::System;
    QString rawType;
    std::optional<QString> friendshipId;
    std::optional<QString> serverId;
    std::optional<QString> serverName;
    std::optional<QString> channelId;
    std::optional<QString> channelName;
    std::optional<QString> messageId;
    std::optional<QString> conversationId;
    std::optional<QString> conversationName;
    std::optional<QString> conversationMessageId;
    std::optional<QString> actorId;
    std::optional<QString> actorDisplayName;
    std::optional<QString> actorAvatarUrl;
    std::optional<QString> title;
    std::optional<QString> body;
    std::optional<QString> preview;
    bool isRead = false;
    QString createdAt;
    std::optional<QString> readAt;

    // Converts the service's form.
    static std::optional<NotificationItem> fromJson(const QJsonValue &value);
    // A notification list: an array, or an object's `notifications` array;
    // anything else is empty.
    static QList<NotificationItem> listFromJson(const QJsonValue &value);
    bool operator==(const NotificationItem &) const = default;
};

// Unread mention notifications per channel id; only counts above 0 are kept.
struct ChannelTagCounts
{
    QHash<QString, int> counts;

    // Accepts: an array of {channelId: string, count: number} (other elements
    // dropped); an object with a `channelTagCounts` field (read from that field);
    // any other object as a map of channel id to number (non-numbers dropped).
    // Anything else is empty.
    static ChannelTagCounts fromJson(const QJsonValue &value);

    int count(const QString &channelId) const { return counts.value(channelId, 0); }
    bool isEmpty() const { return counts.isEmpty(); }
    bool operator==(const ChannelTagCounts &) const = default;
};
