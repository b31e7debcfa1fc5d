#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// The signed-in user's read marker in one text channel.
struct ReadState
{
    QString channelId;
    int unreadCount = 0; // never negative
    std::optional<QString> firstUnreadAt;
    std::optional<QString> firstUnreadMessageId;
    std::optional<QString> lastReadAt;
    std::optional<QString> lastReadMessageId;

    static std::optional<ReadState> fromJson(const QJsonValue &value);
    bool operator==(const ReadState &) const = default;
};
