/*
 * Registers the /api/servers routes: listing, creating, renaming and deleting servers, leaving
 * one, the mention setting, two member listings, roles and voice state. Each server route first
 * resolves the caller's ServerAccess through require and answers from it or from the communities
 * store. Changes are then announced through serverevents and the hub's group calls. Both member
 * listings page by (joinedAt, userId). The plain list takes a member id as `after` and looks up
 * that member's join time. The directory hands out an opaque base64url cursor and fetches one
 * extra row to learn whether a next page exists.
 */
#include "service/api/ServersApi.h"

#include "service/Accounts.h"
#include "service/ApiError.h"
#include "service/ChatHub.h"
#include "service/Communities.h"
#include "service/JsonBody.h"
#include "service/RateLimiter.h"
#include "service/Router.h"
#include "service/ServerAccess.h"
#include "service/ServiceContext.h"
#include "service/api/CommunityJson.h"
#include "service/api/ServerEvents.h"

#include <QDateTime>
#include <QJsonArray>
#include <QUrlQuery>

namespace parlora::service {

namespace {

constexpr int maxServerNameLength = 100;
constexpr int defaultDirectoryLimit = 120;
constexpr int maxDirectoryLimit = 200;
// The members one GET of the whole list answers at most.
constexpr int maxMemberListPage = 1000;
constexpr QLatin1String firstTextChannelName("general");

using Method = Router::Method;

QString serverName(const JsonBody &body)
{
    // Trimmed before checking, so "  Team  " is stored as "Team" and a name of only spaces is
    // rejected as empty.
    const QString name = body.string(QStringLiteral("name")).trimmed();
    if (name.isEmpty())
        throw ApiError::badRequest(QLatin1String(codes::serverNameRequired),
                                   QStringLiteral("The server name cannot be empty."));
    // size() counts UTF-16 code units, so characters outside the Basic Multilingual Plane count
    // twice toward the 100.
    if (name.size() > maxServerNameLength || !isShownText(name))
        throw ApiError::invalidField(QStringLiteral("name"),
                                     QStringLiteral("one line of at most 100 characters"));
    return name;
}

QJsonObject serverOf(const ServerAccess &access)
{
    return serverJson(access.server(), access.serverPermissions());
}

// The directory's cursor: the last member's (joinedAt, userId), opaque to clients.
QString encodeCursor(const MemberRecord &member)
{
    // joinedAt T and userId u become the base64url encoding of "T\nu" without padding;
    // decodeCursor reverses exactly this layout.
    return QString::fromLatin1((member.joinedAt + QLatin1Char('\n') + member.userId)
                                   .toUtf8()
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::pair<QString, QString> decodeCursor(const QString &cursor)
{
    // The length cap bounds decoding work before any is done; an empty cursor falls through to the
    // error.
    if (!cursor.isEmpty() && cursor.size() <= 512) {
        // AbortOnBase64DecodingErrors makes any character outside the url alphabet fail the
        // decode, which leaves parts empty.
        const auto decoded = QByteArray::fromBase64Encoding(
            cursor.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals |
                                   QByteArray::AbortOnBase64DecodingErrors);
        const QStringList parts =
            decoded ? QString::fromUtf8(*decoded).split(QLatin1Char('\n')) : QStringList();
        // Exactly two parts are required, so a decoded text with an extra newline fails. The first
        // part must parse as an ISO date with milliseconds, and the user id must be non-empty.
        if (parts.size() == 2 && !parts.at(1).isEmpty() &&
            QDateTime::fromString(parts.at(0), Qt::ISODateWithMs).isValid())
            return {parts.at(0), parts.at(1)};
    }
    // Every malformed cursor ends here with the same error, whatever part of it was wrong.
    throw ApiError::badRequest(QLatin1String(codes::memberListCursorInvalid),
                               QStringLiteral("The member list pagination cursor is invalid."));
}

int directoryLimit(const QUrlQuery &query)
{
    // No limit gives 120.
    if (!query.hasQueryItem(QStringLiteral("limit")))
        return defaultDirectoryLimit;
    bool ok = false;
    const int limit = query.queryItemValue(QStringLiteral("limit")).toInt(&ok);
    // "0", "-3" and "abc" are rejected; "500" is accepted and capped to 200 below.
    if (!ok || limit < 1)
        throw ApiError::invalidField(QStringLiteral("limit"), QStringLiteral("a positive integer"));
    return std::min(limit, maxDirectoryLimit);
}

QJsonArray membersJson(const QList<MemberRecord> &members)
{
    QJsonArray array;
    for (const MemberRecord &member : members)
        array.append(memberJson(member));
    return array;
}

} // namespace

void registerServersRoutes(Router &router, ServiceContext &context)
{

    router.add(Method::Get, QStringLiteral("/api/servers"), Access::Authenticated,
               [&db = context.db](RequestContext &request) {
                   QJsonArray servers;
                   // A server that serversOf returns but ServerAccess::find does not resolve is
                   // skipped instead of failing the whole list.
                   for (const ServerRecord &server : communities::serversOf(db, request.user->id)) {
                       if (const auto access = ServerAccess::find(db, server.id, request.user->id))
                           servers.append(serverOf(*access));
                   }
                   return Reply::json(servers);
               });

    router.add(Method::Post, QStringLiteral("/api/servers"), Access::Authenticated,
               [&context, &db = context.db](RequestContext &request) {
                   // The rate limit is checked before the body is read or validated.
                   requireWithinLimit(context.limits->servers, request.user->id);
                   const QString name = serverName(request.body());
                   const QString id =
                       communities::createServer(db, request.user->id, name, firstTextChannelName);
                   // Read back through ServerAccess so the reply carries the creator's
                   // permissions, with status 201.
                   return Reply::json(serverOf(ServerAccess::require(db, id, request.user->id)), 201);
               });

    router.add(Method::Get, QStringLiteral("/api/servers/{serverId}"), Access::Authenticated,
               [&db = context.db](RequestContext &request) {
                   return Reply::json(serverOf(ServerAccess::require(
                       db, request.param(QStringLiteral("serverId")), request.user->id)));
               });

    router.add(Method::Patch, QStringLiteral("/api/servers/{serverId}"), Access::Authenticated,
               [&context](RequestContext &request) {
                   const QString serverId = request.param(QStringLiteral("serverId"));
                   // The permission is required before the body is read, so a caller without
                   // ManageServerSettings is refused even with an empty body.
                   ServerAccess::require(context.db, serverId, request.user->id)
                       .require(Permission::ManageServerSettings);
                   const JsonBody body = request.body();
                   // Only `name` is acted on. A body without it changes nothing, sends no event
                   // and still answers with the current server.
                   if (body.object().contains(QStringLiteral("name"))) {
                       communities::renameServer(context.db, serverId, serverName(body));
                       serverevents::serverUpdated(context, serverId);
                   }
                   // Read again after the rename so the reply shows the stored name.
                   return Reply::json(
                       serverOf(ServerAccess::require(context.db, serverId, request.user->id)));
               });

    router.add(Method::Delete, QStringLiteral("/api/servers/{serverId}"), Access::Authenticated,
               [&context](RequestContext &request) {
                   const QString serverId = request.param(QStringLiteral("serverId"));
                   // Being a member is not enough; only the owner passes.
                   if (!ServerAccess::require(context.db, serverId, request.user->id).isOwner())
                       throw ApiError::forbidden(QLatin1String(codes::operationForbidden),
                                                 QStringLiteral("Only the owner can delete the server."));
                   // Captured before deleteServer so serverRemoved can still address every former
                   // member.
                   const QStringList members = communities::memberIds(context.db, serverId);
                   // While the channels still exist, so that their groups are found.
                   if (context.hub) {
                       for (const QString &userId : members)
                           context.hub->removeUserFromServerGroups(userId, serverId);
                   }
                   communities::deleteServer(context.db, serverId);
                   // Sent after the deletion to the captured list, including the owner's own other
                   // connections.
                   serverevents::serverRemoved(context, serverId, members);
                   return Reply::noContent();
               });

    router.add(Method::Delete, QStringLiteral("/api/servers/{serverId}/membership"), Access::Authenticated,
               [&context](RequestContext &request) {
                   const QString serverId = request.param(QStringLiteral("serverId"));
                   const QString &userId = request.user->id;
                   // The owner is refused with a conflict: a server must keep its owner.
                   if (ServerAccess::require(context.db, serverId, userId).isOwner())
                       throw ApiError::conflict(QLatin1String(codes::ownerCannotLeave),
                                                QStringLiteral("The server owner cannot leave the server."));
                   // Groups are left before the membership row is removed, the same order the
                   // delete route keeps.
                   if (context.hub)
                       context.hub->removeUserFromServerGroups(userId, serverId);
                   communities::removeMember(context.db, serverId, userId);
                   // Remaining members hear that the list changed, and the leaver's connections
                   // hear that the server is gone.
                   serverevents::membersChanged(context, serverId);
                   serverevents::serverRemoved(context, serverId, {userId}); // the user's other devices
                   return Reply::noContent();
               });

    // The member's own choice of hearing about mentions in this server.
    router.add(Method::Put, QStringLiteral("/api/servers/{serverId}/membership/mentions"),
               Access::Authenticated, [&db = context.db](RequestContext &request) {
                   const QString serverId = request.param(QStringLiteral("serverId"));
                   const QString &userId = request.user->id;
                   // Membership alone is checked; no permission is needed to change one's own
                   // mention setting.
                   ServerAccess::require(db, serverId, userId);
                   const auto enabled = request.body().optionalBool(QStringLiteral("mentionsEnabled"));
                   // A missing value is rejected. false is valid and is stored as the new setting.
                   if (!enabled)
                       throw ApiError::invalidField(QStringLiteral("mentionsEnabled"),
                                                    QStringLiteral("true or false"));
                   communities::setMentionsEnabled(db, serverId, userId, *enabled);
                   return Reply::json(QJsonObject{{QStringLiteral("userId"), userId},
                                                  {QStringLiteral("mentionsEnabled"), *enabled}});
               });

    router.add(Method::Get, QStringLiteral("/api/servers/{serverId}/members"), Access::Authenticated,
               [&db = context.db](RequestContext &request) {
                   const QString serverId = request.param(QStringLiteral("serverId"));
                   ServerAccess::require(db, serverId, request.user->id);
                   // A page at a time: a full page may have more after its last member (`after`).
                   const QUrlQuery query = request.request.query();
                   // Without `limit` a page holds up to 1000 members; a larger limit is capped to
                   // 1000.
                   int limit = maxMemberListPage;
                   if (query.hasQueryItem(QStringLiteral("limit"))) {
                       bool ok = false;
                       limit = query.queryItemValue(QStringLiteral("limit")).toInt(&ok);
                       if (!ok || limit < 1)
                           throw ApiError::invalidField(QStringLiteral("limit"),
                                                        QStringLiteral("a positive integer"));
                       limit = std::min(limit, maxMemberListPage);
                   }
                   QString afterJoinedAt, afterUserId;
                   if (query.hasQueryItem(QStringLiteral("after"))) {
                       afterUserId = query.queryItemValue(QStringLiteral("after"), QUrl::FullyDecoded);
                       // `after` is a member's user id. An id with no join time in this server,
                       // such as a user who left, is rejected with the cursor error instead of
                       // restarting the list.
                       const auto joined = communities::joinedAt(db, serverId, afterUserId);
                       if (!joined)
                           throw ApiError::badRequest(
                               QLatin1String(codes::memberListCursorInvalid),
                               QStringLiteral("The member list pagination cursor is invalid."));
                       afterJoinedAt = *joined;
                   }
                   return Reply::json(
                       membersJson(communities::memberPage(db, serverId, afterJoinedAt, afterUserId, limit)));
               });

    router.add(Method::Get, QStringLiteral("/api/servers/{serverId}/members/directory"),
               Access::Authenticated, [&db = context.db](RequestContext &request) {
                   const QString serverId = request.param(QStringLiteral("serverId"));
                   ServerAccess::require(db, serverId, request.user->id);
                   const QUrlQuery query = request.request.query();
                   const int limit = directoryLimit(query);
                   QString afterJoinedAt, afterUserId;
                   if (query.hasQueryItem(QStringLiteral("cursor"))) {
                       std::tie(afterJoinedAt, afterUserId) =
                           decodeCursor(query.queryItemValue(QStringLiteral("cursor"), QUrl::FullyDecoded));
                   }
                   QList<MemberRecord> page =
                       communities::memberPage(db, serverId, afterJoinedAt, afterUserId, limit + 1);
                   QJsonValue nextCursor = QJsonValue::Null;
                   if (page.size() > limit) {
                       page.resize(limit);
                       nextCursor = encodeCursor(page.last());
                   }
                   return Reply::json(QJsonObject{{QStringLiteral("members"), membersJson(page)},
                                                  {QStringLiteral("nextCursor"), nextCursor}});
               });

    router.add(Method::Get, QStringLiteral("/api/servers/{serverId}/roles"), Access::Authenticated,
               [&db = context.db](RequestContext &request) {
                   const QString serverId = request.param(QStringLiteral("serverId"));
                   ServerAccess::require(db, serverId, request.user->id);
                   QJsonArray roles;
                   for (const RoleRecord &role : communities::roles(db, serverId))
                       roles.append(roleJson(role));
                   return Reply::json(roles);
               });

    // Voice rooms do not exist yet: empty rooms.
    router.add(Method::Get, QStringLiteral("/api/servers/{serverId}/voice-state"), Access::Authenticated,
               [&db = context.db](RequestContext &request) {
                   const QString serverId = request.param(QStringLiteral("serverId"));
                   const ServerAccess access = ServerAccess::require(db, serverId, request.user->id);
                   QJsonArray rooms;
                   for (const ChannelRecord &channel : communities::channels(db, serverId)) {
                       // Only voice channels the caller may view are listed, each with an empty
                       // participants array.
                       if (channel.type == QLatin1String(communities::voiceChannel) &&
                           access.canView(channel))
                           rooms.append(QJsonObject{{QStringLiteral("channelId"), channel.id},
                                                    {QStringLiteral("participants"), QJsonArray()}});
                   }
                   return Reply::json(rooms);
               });
}

} // namespace parlora::service
