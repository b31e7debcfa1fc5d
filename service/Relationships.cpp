#include "service/Relationships.h"

#include "service/Database.h"
#include "service/Statements.h"

namespace parlora::service::relationships {

using statements::run;

bool areFriends(const Database &db, const QString &userA, const QString &userB)
{
    QSqlQuery query = run(db,
                          "SELECT 1 FROM friendships WHERE status = 'accepted' AND ((requester_id = ? AND"
                          " addressee_id = ?) OR (requester_id = ? AND addressee_id = ?))",
                          userA, userB, userB, userA);
    return query.next();
}

bool blockedBetween(const Database &db, const QString &userA, const QString &userB)
{
    QSqlQuery query = run(db,
                          "SELECT 1 FROM user_blocks WHERE (blocker_id = ? AND blocked_id = ?)"
                          " OR (blocker_id = ? AND blocked_id = ?)",
                          userA, userB, userB, userA);
    return query.next();
}

QStringList friendIds(const Database &db, const QString &userId)
{
    QSqlQuery query =
        run(db,
            "SELECT CASE WHEN requester_id = ? THEN addressee_id ELSE requester_id END"
            " FROM friendships WHERE status = 'accepted' AND (requester_id = ? OR addressee_id = ?)",
            userId, userId, userId);
    QStringList ids;
    while (query.next())
        ids.append(query.value(0).toString());
    return ids;
}

} // namespace parlora::service::relationships
