/*
 * Registers the invite routes: create, list and revoke per server, plus preview and join by code.
 * Creation checks server access and CreateInvites, applies the per-user rate limit, then parses
 * the body. Permanent invites also need ManageInvites, and any lifetime becomes an absolute expiry
 * in milliseconds. Listing and revoking need ManageInvites. Joining hands the code and the current
 * time to invites::join, maps its outcome to an HTTP error or success, then announces the member
 * change and returns the server with the joiner's permissions.
 */
#include "service/api/InvitesApi.h"

#include "service/Accounts.h"
#include "service/ApiError.h"
#include "service/Invites.h"
#include "service/RateLimiter.h"
#include "service/Router.h"
#include "service/ServerAccess.h"
#include "service/ServiceContext.h"
#include "service/api/CommunityJson.h"
#include "service/api/ServerEvents.h"

#include <QDateTime>
#include <QJsonArray>

#include <cmath>

namespace parlora::service {

namespace {

using Method = Router::Method;

// Lifetime used when expiresInHours is absent or null and the invite is not permanent.
constexpr int defaultLifetimeHours = 24;
// 168 hours, one week: the longest expiry accepted.
constexpr int maxLifetimeHours = 24 * 7;
// Upper bound for maxUses; the lower bound is 0.
constexpr int maxUsesLimit = 1000;

// A whole number in [min, max] from a JSON value; nullopt otherwise.
std::optional<int> boundedInt(const QJsonValue &value, int min, int max)
{
    // Non-numbers read as NaN, but the isDouble test below rejects them. Example: 24 passes, 2.5
    // fails on trunc, the string "24" fails isDouble, and 169 fails for hours.
    const double number = value.toDouble(std::nan(""));
    if (!value.isDouble() || number != std::trunc(number) || number < min || number > max)
        return std::nullopt;
    return int(number);
}

ApiError inviteNotFound()
{
    return ApiError::notFound(QLatin1String(codes::inviteNotFound), QStringLiteral("Invite not found."));
}

// The body of an invite creation: a lifetime (none for a permanent invite) and a use limit.
struct InviteRequest
{
    // Empty means the invite never expires.
    std::optional<int> lifetimeHours;
    // Empty when the body gives no maxUses or gives null.
    std::optional<int> maxUses;
};

InviteRequest readInviteRequest(const JsonBody &body)
{
    const bool permanent = body.optionalBool(QStringLiteral("isUnlimited")).value_or(false);
    const QJsonValue hours = body.object().value(QStringLiteral("expiresInHours"));
    // An explicit JSON null counts the same as an absent field.
    const bool hoursGiven = !hours.isNull() && !hours.isUndefined();
    InviteRequest request;
    // isUnlimited together with an expiry is contradictory and rejected, not resolved in favour of
    // either.
    if (permanent && hoursGiven)
        throw ApiError::badRequest(QLatin1String(codes::inviteExpiryInvalid),
                                   QStringLiteral("A permanent invite has no expiry."));
    if (!permanent) {
        // With no hours given the default applies. Example: {} yields 24 hours, {"expiresInHours":
        // 0} fails because the minimum is 1.
        request.lifetimeHours = hoursGiven ? boundedInt(hours, 1, maxLifetimeHours) : defaultLifetimeHours;
        if (!request.lifetimeHours)
            throw ApiError::badRequest(QLatin1String(codes::inviteExpiryInvalid),
                                       QStringLiteral("The invite expiry is invalid."));
    }
    const QJsonValue uses = body.object().value(QStringLiteral("maxUses"));
    if (!uses.isNull() && !uses.isUndefined()) {
        // 0 passes the bound, as does 1000; 1001 or a fraction fails.
        request.maxUses = boundedInt(uses, 0, maxUsesLimit);
        if (!request.maxUses)
            throw ApiError::badRequest(QLatin1String(codes::inviteMaxUsesInvalid),
                                       QStringLiteral("The invite usage limit is invalid."));
    }
    return request;
}

} // namespace

void registerInvitesRoutes(Router &router, ServiceContext &context)
{
    router.add(Method::Post, QStringLiteral("/api/servers/{serverId}/invites"), Access::Authenticated,
               [&context, &db = context.db](RequestContext &request) {
                   const QString serverId = request.param(QStringLiteral("serverId"));
                   const ServerAccess access = ServerAccess::require(db, serverId, request.user->id);
                   // Creating any invite needs CreateInvites; permanence adds a second check once
                   // the body is parsed.
                   access.require(Permission::CreateInvites);
                   // Rate limited per user across all servers, checked before the body is read.
                   requireWithinLimit(context.limits->invites, request.user->id);
                   const InviteRequest invite = readInviteRequest(request.body());
                   // An empty lifetime means a permanent invite, which needs ManageInvites as
                   // well.
                   if (!invite.lifetimeHours)
                       access.require(Permission::ManageInvites);
                   std::optional<qint64> expiresAtMs;
                   // Hours become absolute milliseconds from now, multiplied in 64 bits. Example:
                   // 24 hours adds 86,400,000 ms.
                   if (invite.lifetimeHours)
                       expiresAtMs =
                           QDateTime::currentMSecsSinceEpoch() + qint64(*invite.lifetimeHours) * 3600 * 1000;
                   return Reply::json(inviteJson(invites::create(db, serverId, request.user->id, expiresAtMs,
                                                                 invite.maxUses)),
                                      201);
               });

    router.add(Method::Get, QStringLiteral("/api/servers/{serverId}/invites"), Access::Authenticated,
               [&db = context.db](RequestContext &request) {
                   const QString serverId = request.param(QStringLiteral("serverId"));
                   // Listing is limited to ManageInvites, not CreateInvites, so creators cannot
                   // browse other invites.
                   ServerAccess::require(db, serverId, request.user->id).require(Permission::ManageInvites);
                   QJsonArray list;
                   for (const InviteRecord &invite : invites::ofServer(db, serverId))
                       list.append(inviteJson(invite));
                   return Reply::json(list);
               });

    router.add(Method::Delete, QStringLiteral("/api/servers/{serverId}/invites/{inviteId}"),
               Access::Authenticated, [&db = context.db](RequestContext &request) {
                   const QString serverId = request.param(QStringLiteral("serverId"));
                   ServerAccess::require(db, serverId, request.user->id).require(Permission::ManageInvites);
                   // serverId is passed together with inviteId; a false result becomes a 404.
                   if (!invites::remove(db, serverId, request.param(QStringLiteral("inviteId"))))
                       throw inviteNotFound();
                   return Reply::noContent();
               });

    router.add(Method::Get, QStringLiteral("/api/invites/{code}"), Access::Authenticated,
               [&db = context.db](RequestContext &request) {
                   // A preview needs only a signed-in user, not membership of the server.
                   const auto invite = invites::findByCode(db, request.param(QStringLiteral("code")));
                   if (!invite)
                       throw inviteNotFound();
                   const auto server = communities::findServer(db, invite->serverId);
                   // An invite whose server lookup fails gets its own 404 code, distinct from an
                   // unknown code.
                   if (!server)
                       throw ApiError::notFound(
                           QLatin1String(codes::inviteServerNotFound),
                           QStringLiteral("The server behind this invite could not be found."));
                   return Reply::json(invitePreviewJson(*invite, *server));
               });

    router.add(Method::Post, QStringLiteral("/api/invites/{code}/join"), Access::Authenticated,
               [&context](RequestContext &request) {
                   QString serverId;
                   // Expiry and use limits are judged inside invites::join against the time passed
                   // here. serverId is filled only through the out pointer.
                   const InviteJoin outcome =
                       invites::join(context.db, request.param(QStringLiteral("code")), request.user->id,
                                     QDateTime::currentMSecsSinceEpoch(), &serverId);
                   switch (outcome) {
                   case InviteJoin::NotFound:
                       throw inviteNotFound();
                   case InviteJoin::Banned:
                       throw ApiError::forbidden(QLatin1String(codes::inviteServerBanned),
                                                 QStringLiteral("You are not allowed to join this server."));
                   case InviteJoin::AlreadyMember:
                       throw ApiError::conflict(QLatin1String(codes::inviteAlreadyMember),
                                                QStringLiteral("You are already a member of this server."));
                   // Expired and used-up invites answer 410 Gone, with separate codes so the
                   // client can tell them apart.
                   case InviteJoin::Expired:
                       throw ApiError(410, QLatin1String(codes::inviteExpired),
                                      QStringLiteral("This invite has expired."));
                   case InviteJoin::UsedUp:
                       throw ApiError(410, QLatin1String(codes::inviteUsedUp),
                                      QStringLiteral("This invite can no longer be used."));
                   case InviteJoin::Joined:
                       break;
                   }
                   // Other members learn of the join before the reply is built.
                   serverevents::membersChanged(context, serverId);
                   // Access is loaded again now that the caller is a member, so the reply carries
                   // their new server permissions.
                   const ServerAccess access = ServerAccess::require(context.db, serverId, request.user->id);
                   return Reply::json(serverJson(access.server(), access.serverPermissions()));
               });
}

} // namespace parlora::service
