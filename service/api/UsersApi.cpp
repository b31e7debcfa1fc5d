#include "service/api/UsersApi.h"

#include "service/Accounts.h"
#include "service/ApiError.h"
#include "service/Router.h"
#include "service/ServiceContext.h"

namespace parlora::service {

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
                   const QString name = displayName ? displayName->trimmed() : QString();
                   if (displayName && (name.isEmpty() || name.size() > 64))
                       throw ApiError::invalidField(QStringLiteral("displayName"),
                                                    QStringLiteral("a text of 1 to 64 characters"));

                   const QString &userId = request.user->id;
                   if (status)
                       accounts::setStatus(context.db, userId, *status);
                   if (displayName)
                       accounts::setDisplayName(context.db, userId, name);
                   if (allowDms)
                       accounts::setAllowDirectMessagesFromNonFriends(context.db, userId, *allowDms);
                   return Reply::json(userJson(*accounts::findById(context.db, userId)));
               });
}

} // namespace parlora::service
