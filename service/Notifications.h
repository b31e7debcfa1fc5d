#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace parlora::service {

class Database;

// What a new notification concerns; empty fields are stored as null.
struct NewNotification
{
    QString userId; // the recipient
    QString type;   // wire kind: "friend_request_received", "user_tagged", ...
    QString actorId;
    QString friendshipId;
    QString serverId;
    QString channelId;
    QString messageId;
    QString body;
    QString conversationId;
    QString conversationMessageId;
};

// Which of the recipient's items a read report names: exactly one of the four.
struct ReadSelection
{
    QStringList notificationIds;
    QString channelId;
    QString conversationId;
    bool all = false;
};

// The recipients' notification items. All functions throw DatabaseError on storage failures.
namespace notifications {

// The items the list shows, newest first.
inline constexpr int listLimit = 100;

// Stores the item and returns it in its wire form (the `NotificationItem` of the API).
QJsonObject create(const Database &db, const NewNotification &notification);

// The recipient's newest items in their wire form.
QJsonArray list(const Database &db, const QString &userId);
int unreadCount(const Database &db, const QString &userId);
// Unread mention items per channel: {channelId: count}, counts above 0 only.
QJsonObject channelTagCounts(const Database &db, const QString &userId);
// Unread items per conversation: {conversationId: count}, counts above 0 only.
QJsonObject conversationCounts(const Database &db, const QString &userId);
// Marks the recipient's unread items of one friendship and kind read; returns how many changed.
int markFriendshipRead(const Database &db, const QString &userId, const QString &friendshipId,
                       const QString &type);
// Marks the selected unread items of the recipient read; returns how many changed.
int markRead(const Database &db, const QString &userId, const ReadSelection &selection);

} // namespace notifications

} // namespace parlora::service
