/*
 * Serves the signed-in user's own record and applies partial updates to status, display name and
 * the direct-message setting. The patch route validates every field first. It then writes the
 * changes inside one transaction, rereads the row and commits. Only after the commit does it call
 * announceProfile, which sends profile events to the profile audience and hands the status to
 * presence. Nothing is announced when only the direct-message setting changes, or when there is no
 * hub.
 */
#include "service/api/UsersApi.h"

#include "service/Accounts.h"
#include "service/ApiError.h"
#include "service/ChatHub.h"
#include "service/Communities.h"
#include "service/Database.h"
#include "service/JsonBody.h"
#include "service/Presence.h"
#include "service/Router.h"
#include "service/ServiceContext.h"

#include <QJsonArray>
#include <QJsonObject>

namespace parlora::service {

namespace {

// Everyone who sees the user's entries (the user's own other devices included) hears of a
// changed name or status; friends hear of the status too. The status announced is the one
// others see: `offline` while the user holds no live hub connection.
void announceProfile(const ServiceContext &context, const UserRecord &user, bool statusChanged,
                     bool profileChanged)
{
    if (!context.hub)
        return;
    // The audience is computed once and used for the profile event; the status goes through
    // presence.
    const QStringList audience = communities::profileAudience(context.db, user.id);
    if (profileChanged) {
        const QJsonObject profile{
            {QStringLiteral("userId"), user.id},
            {QStringLiteral("username"), user.username},
            {QStringLiteral("displayName"), user.displayName},
            {QStringLiteral("avatarUrl"),
             user.avatarUrl.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(user.avatarUrl)},
        };
        context.hub->sendToUsers(audience, QStringLiteral("UserProfileUpdated"), QJsonArray{profile});
    }
    if (statusChanged)
        presence::announce(context.db, *context.hub, user.id,
                           presence::visibleStatus(context.db, user.id, user.status));
}

} // namespace

void registerUsersRoutes(Router &router, ServiceContext &context)
{
    router.add(Router::Method::Get, QStringLiteral("/api/users/me"), Access::Authenticated,
               [](RequestContext &request) { return Reply::json(userJson(*request.user)); });

    router.add(Router::Method::Patch, QStringLiteral("/api/users/me"), Access::Authenticated,
               [&context](RequestContext &request) {
                   const JsonBody body = request.body();
                   const auto status = body.optionalString(QStringLiteral("status"));
                   const auto displayName = body.optionalString(QStringLiteral("displayName"));
                   const auto allowDms =
                       body.optionalBool(QStringLiteral("allowDirectMessagesFromNonFriends"));

                   // Validate everything before changing anything.
                   if (status && !accounts::isPresenceStatus(*status))
                       throw ApiError::invalidField(QStringLiteral("status"),
                                                    QStringLiteral("one of online, idle, dnd, offline"));
                   // Trimmed before checking, so " Ann " is stored as "Ann" and a name of only
                   // spaces fails. size() counts UTF-16 code units.
                   const QString name = displayName ? displayName->trimmed() : QString();
                   if (displayName && (name.isEmpty() || name.size() > 64 || !isShownText(name)))
                       throw ApiError::invalidField(QStringLiteral("displayName"),
                                                    QStringLiteral("a text of 1 to 64 characters"));

                   const QString &userId = request.user->id;
                   // All of the change or none of it; the answer is the row as committed.
                   Transaction transaction(context.db);
                   if (status)
                       accounts::setStatus(context.db, userId, *status);
                   if (displayName)
                       accounts::setDisplayName(context.db, userId, name);
                   if (allowDms)
                       accounts::setAllowDirectMessagesFromNonFriends(context.db, userId, *allowDms);
                   const UserRecord user = *accounts::findById(context.db, userId);
                   transaction.commit();
                   // The flags reflect which fields were sent, not whether the values differ.
                   // {"status":"online"} from a user already online is still announced.
                   if (status || displayName)
                       announceProfile(context, user, status.has_value(), displayName.has_value());
                   return Reply::json(userJson(user));
               });
}

} // namespace parlora::service
