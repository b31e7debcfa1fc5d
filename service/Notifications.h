#pragma once

#include <QJsonObject>
#include <QString>

namespace parlora::service {

class Database;

// What a new notification concerns; empty fields are stored as null.
struct NewNotification
{
    QString userId; // the recipient
    QString type;   // wire kind: "friend_request_received", "friend_request_accepted", ...
    QString actorId;
    QString friendshipId;
};

// The recipients' notification items. All functions throw DatabaseError on storage failures.
namespace notifications {

// Stores the item and returns it in its wire form (the `NotificationItem` of the API).
QJsonObject create(const Database &db, const NewNotification &notification);

} // namespace notifications

} // namespace parlora::service
