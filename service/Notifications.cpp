#include "service/Notifications.h"

#include "service/Database.h"
#include "service/Statements.h"

namespace parlora::service::notifications {

using statements::nullable;
using statements::run;

QJsonObject create(const Database &db, const NewNotification &notification)
{
    const QString id = statements::newId();
    const QString createdAt = statements::now();
    run(db,
        "INSERT INTO notifications (id, user_id, type, actor_id, friendship_id, created_at)"
        " VALUES (?, ?, ?, ?, ?, ?)",
        id, notification.userId, notification.type, nullable(notification.actorId),
        nullable(notification.friendshipId), createdAt);

    QJsonValue actor = QJsonValue::Null;
    if (!notification.actorId.isEmpty()) {
        QSqlQuery query =
            run(db, "SELECT display_name, avatar_url FROM users WHERE id = ?", notification.actorId);
        if (query.next()) {
            actor = QJsonObject{
                {QStringLiteral("userId"), notification.actorId},
                {QStringLiteral("displayName"), query.value(0).toString()},
                {QStringLiteral("avatarUrl"), query.value(1).isNull()
                                                  ? QJsonValue(QJsonValue::Null)
                                                  : QJsonValue(query.value(1).toString())},
            };
        }
    }
    const auto nullOr = [](const QString &value) {
        return value.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
    };
    QJsonObject item{
        {QStringLiteral("id"), id},
        {QStringLiteral("type"), notification.type},
        {QStringLiteral("friendshipId"), nullOr(notification.friendshipId)},
        {QStringLiteral("actor"), actor},
        {QStringLiteral("isRead"), false},
        {QStringLiteral("createdAt"), createdAt},
        {QStringLiteral("readAt"), QJsonValue::Null},
    };
    for (const char *field : {"serverId", "serverName", "channelId", "channelName", "messageId",
                              "conversationId", "conversationName", "conversationMessageId", "title", "body"})
        item.insert(QLatin1String(field), QJsonValue::Null);
    return item;
}

} // namespace parlora::service::notifications
