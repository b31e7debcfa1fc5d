/*
 * Registers the HTTP handlers for the friend list, user search, friend requests, blocks, friend
 * removal, profiles and private notes. Each handler takes the caller from request.user and
 * validates through helpers that throw ApiError. It then reads or changes state through the
 * relationships, bots, communities and notifications functions on context.db, and answers with
 * JSON built on personJson. After a change it pushes FriendshipUpdated, FriendshipRemoved or
 * UserBlockUpdated to the users involved. The hub pushes written in this file first check
 * context.hub, so without a hub only those pushes are skipped.
 */
#include "service/api/FriendsApi.h"

#include "service/Accounts.h"
#include "service/ApiError.h"
#include "service/Bots.h"
#include "service/ChatHub.h"
#include "service/Communities.h"
#include "service/Notifications.h"
#include "service/RateLimiter.h"
#include "service/Relationships.h"
#include "service/Router.h"
#include "service/ServiceContext.h"
#include "service/api/NotificationsApi.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrlQuery>

namespace parlora::service {

namespace {

// A null QString becomes JSON null, while an empty but non-null string stays "", so callers keep
// that distinction.
QJsonValue nullable(const QString &value)
{
    return value.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

// The public shape of a user. withStatus is false for block lists, mutual friends and the block
// reply, which carry no presence.
QJsonObject personJson(const PersonRecord &person, bool withStatus = true)
{
    QJsonObject json{
        {QStringLiteral("userId"), person.id},
        {QStringLiteral("username"), person.username},
        {QStringLiteral("displayName"), person.displayName},
        {QStringLiteral("avatarUrl"), nullable(person.avatarUrl)},
    };
    if (withStatus)
        json.insert(QStringLiteral("status"), person.status);
    return json;
}

// A pending request as listed in the overview, with the other person's full record including
// status.
QJsonObject requestJson(const RequestEntry &request)
{
    return {{QStringLiteral("friendshipId"), request.friendshipId},
            {QStringLiteral("user"), personJson(request.person)},
            {QStringLiteral("createdAt"), request.createdAt}};
}

// Blocks omit status and add blockedAt. The same builder serves the caller's own blocks and the
// users who blocked the caller.
QJsonArray blocksJson(const QList<BlockEntry> &blocks)
{
    QJsonArray array;
    for (const BlockEntry &entry : blocks) {
        QJsonObject json = personJson(entry.person, false);
        json.insert(QStringLiteral("blockedAt"), entry.blockedAt);
        array.append(json);
    }
    return array;
}

// The caller's whole friend state in one object: friends, both directions of pending requests, and
// both directions of blocks.
QJsonObject overviewJson(const Overview &overview)
{
    QJsonArray friends;
    for (const FriendEntry &entry : overview.friends) {
        QJsonObject json = personJson(entry.person);
        // Null when relationships::directConversationId has no direct conversation for this pair.
        json.insert(QStringLiteral("directConversationId"), nullable(entry.directConversationId));
        json.insert(QStringLiteral("friendsSince"), entry.friendsSince);
        friends.append(json);
    }
    QJsonArray incoming;
    for (const RequestEntry &request : overview.incoming)
        incoming.append(requestJson(request));
    QJsonArray outgoing;
    for (const RequestEntry &request : overview.outgoing)
        outgoing.append(requestJson(request));
    return {{QStringLiteral("friends"), friends},
            {QStringLiteral("incomingRequests"), incoming},
            {QStringLiteral("outgoingRequests"), outgoing},
            {QStringLiteral("blockedUsers"), blocksJson(overview.blocked)},
            {QStringLiteral("blockedByUsers"), blocksJson(overview.blockedBy)}};
}

ApiError userUnavailable()
{
    // One 404 for a missing id, the caller's own id being rejected elsewhere, and bots (see
    // targetUser), so these cases look alike to the client.
    return ApiError::notFound(QLatin1String(codes::userUnavailable), QStringLiteral("No such user."));
}

ApiError friendshipNotFound()
{
    // Uses the generic routeNotFound code with its own message. The pending-request and
    // friend-removal routes raise it for every case they reject.
    return ApiError::notFound(QLatin1String(codes::routeNotFound), QStringLiteral("No such friend request."));
}

// 403 for any block in either direction, raised before a request is created or accepted.
ApiError blockedError()
{
    return ApiError::forbidden(QLatin1String(codes::directMessageBlocked),
                               QStringLiteral("A block stands between the two users."));
}

// The other user a request names: someone else, existing and not a bot.
PersonRecord targetUser(const ServiceContext &context, const QString &callerId, const QString &targetId)
{
    // Empty or self ids are a field error, while unknown ids and bots share userUnavailable.
    // Example: caller U1 sending targetUserId "U1" gets invalidField, not a 404.
    if (targetId.isEmpty() || targetId == callerId)
        throw ApiError::invalidField(QStringLiteral("targetUserId"),
                                     QStringLiteral("the id of another user"));
    auto person = relationships::findPerson(context.db, targetId);
    if (!person || bots::isBot(context.db, targetId))
        throw userUnavailable();
    return *person;
}

void sendToBoth(const ServiceContext &context, const QString &a, const QString &b, const QString &event,
                const QJsonObject &payload)
{
    // Both users receive the same payload in one call.
    if (context.hub)
        context.hub->sendToUsers({a, b}, event, QJsonArray{payload});
}

void announceFriendship(const ServiceContext &context, const FriendshipRecord &friendship)
{
    // The pushed payload holds only ids; the directConversationId key is left out, not set to
    // null, when no conversation exists.
    QJsonObject payload{{QStringLiteral("friendshipId"), friendship.id}};
    // Looked up at announce time, so callers run this after the database change it reports.
    const QString conversationId =
        relationships::directConversationId(context.db, friendship.requesterId, friendship.addresseeId);
    if (!conversationId.isNull())
        payload.insert(QStringLiteral("directConversationId"), conversationId);
    sendToBoth(context, friendship.requesterId, friendship.addresseeId, QStringLiteral("FriendshipUpdated"),
               payload);
}

// Each side hears that the other is no longer a friend.
void announceRemoval(const ServiceContext &context, const QString &a, const QString &b)
{
    if (!context.hub)
        return;
    // Two sends are needed because each side's payload names the other user.
    const QString field = QStringLiteral("userId");
    context.hub->sendToUser(a, QStringLiteral("FriendshipRemoved"), QJsonArray{QJsonObject{{field, b}}});
    context.hub->sendToUser(b, QStringLiteral("FriendshipRemoved"), QJsonArray{QJsonObject{{field, a}}});
}

// A request that is answered or withdrawn no longer waits for the addressee: its item stops
// counting as unread.
void settleRequestNotification(const ServiceContext &context, const FriendshipRecord &request)
{
    // Only the addressee ever received friend_request_received, so only their item is marked.
    // Counts are pushed only when at least one row changed, so settling twice sends nothing the
    // second time.
    if (notifications::markFriendshipRead(context.db, request.addresseeId, request.id,
                                          QStringLiteral("friend_request_received")) > 0)
        sendNotificationCounts(context, request.addresseeId);
}

// Turns the pending request into a friendship and tells both sides.
void acceptRequest(const ServiceContext &context, const FriendshipRecord &request)
{
    // The stored change comes first so the notification cleanup, the event and the conversation
    // lookup in announceFriendship all see the accepted state.
    relationships::accept(context.db, request.id);
    settleRequestNotification(context, request);
    announceFriendship(context, request);
    // A friend_request_accepted notification carrying the requester, the addressee and the request
    // id.
    notify(context,
           {request.requesterId, QStringLiteral("friend_request_accepted"), request.addresseeId, request.id});
}

// The pending request `friendshipId` in which the caller has the given role, or 404.
FriendshipRecord pendingRequest(const ServiceContext &context, const QString &friendshipId,
                                const QString &callerId, bool callerIsAddressee)
{
    const auto request = relationships::findFriendship(context.db, friendshipId);
    // A wrong status, a missing row and the wrong role all give the same 404. Example: requester
    // U1 calling accept on their own pending F1 fails because accept checks the addressee, not the
    // requester.
    if (!request || request->status != QLatin1String("pending") ||
        (callerIsAddressee ? request->addresseeId : request->requesterId) != callerId)
        throw friendshipNotFound();
    return *request;
}

QJsonObject profileJson(const ServiceContext &context, const QString &callerId, const PersonRecord &person)
{
    const Database &db = context.db;
    // Viewing oneself skips the friendship lookup, so isFriend and friendsSince are false and
    // null.
    const bool self = callerId == person.id;
    std::optional<FriendshipRecord> friendship;
    if (!self)
        friendship = relationships::friendshipBetween(db, callerId, person.id);
    // Only an accepted friendship counts; a pending request leaves isFriend false.
    const bool isFriend = friendship && friendship->status == QLatin1String("accepted");

    QJsonArray servers;
    // Mutual servers are taken from the caller's own servers and filtered by the viewed user's
    // membership. For self, every server of the caller is listed.
    const QList<ServerRecord> mine = communities::serversOf(db, callerId);
    for (const ServerRecord &server : mine) {
        if (!self && !communities::isMember(db, server.id, person.id))
            continue;
        servers.append(QJsonObject{{QStringLiteral("serverId"), server.id},
                                   {QStringLiteral("name"), server.name},
                                   {QStringLiteral("iconUrl"), nullable(server.iconUrl)},
                                   {QStringLiteral("memberCount"), server.memberCount}});
    }
    QJsonArray friends;
    for (const PersonRecord &mutual : relationships::mutualFriends(db, callerId, person.id))
        friends.append(personJson(mutual, false));

    QJsonObject json = personJson(person);
    // Someone who blocked the caller is offline to them, here as everywhere else.
    if (!self && relationships::hasBlocked(db, person.id, callerId))
        json.insert(QStringLiteral("status"), QStringLiteral("offline"));
    json.insert(QStringLiteral("isCurrentUser"), self);
    json.insert(QStringLiteral("isBot"), bots::isBot(db, person.id));
    json.insert(QStringLiteral("isFriend"), isFriend);
    // friendsSince prefers respondedAt and falls back to createdAt when respondedAt is null.
    json.insert(QStringLiteral("friendsSince"),
                isFriend ? nullable(friendship->respondedAt.isNull() ? friendship->createdAt
                                                                     : friendship->respondedAt)
                         : QJsonValue(QJsonValue::Null));
    // Self never has a direct conversation; otherwise null when none exists for the pair.
    json.insert(QStringLiteral("directConversationId"),
                self ? QJsonValue(QJsonValue::Null)
                     : nullable(relationships::directConversationId(db, callerId, person.id)));
    json.insert(QStringLiteral("mutualServers"), servers);
    json.insert(QStringLiteral("mutualFriends"), friends);
    return json;
}

// Unlike targetUser, this accepts the caller's own id and bots; it only requires the user to
// exist.
PersonRecord existingUser(const ServiceContext &context, const QString &userId)
{
    auto person = relationships::findPerson(context.db, userId);
    if (!person)
        throw userUnavailable();
    return *person;
}

} // namespace

void registerFriendsRoutes(Router &router, ServiceContext &context)
{
    using Method = Router::Method;

    router.add(Method::Get, QStringLiteral("/api/friends"), Access::Authenticated,
               [&context](RequestContext &request) {
                   // Read-only: one call builds the whole overview for the caller.
                   return Reply::json(overviewJson(relationships::overview(context.db, request.user->id)));
               });

    router.add(
        Method::Get, QStringLiteral("/api/friends/search"), Access::Authenticated,
        [&context](RequestContext &request) {
            // The q parameter is fully decoded, so %20 and similar escapes count as their
            // characters.
            const QString query =
                QUrlQuery(request.request.url()).queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
            // Trimming applies only to this length check; the untrimmed query goes to
            // relationships::search. Example: "  a " trims to "a", which is too short.
            if (query.trimmed().size() < relationships::searchMinimumLength)
                throw ApiError::badRequest(QLatin1String(codes::searchQueryTooShort),
                                           QStringLiteral("Type at least two characters."));
            QJsonArray results;
            for (const SearchHit &hit : relationships::search(context.db, request.user->id, query)) {
                QJsonObject json = personJson(hit.person);
                // Each hit carries its relationship state and, when one exists, the friendship id,
                // so the client can offer accept or withdraw directly.
                json.insert(QStringLiteral("relationshipState"), hit.relationshipState);
                json.insert(QStringLiteral("friendshipId"), nullable(hit.friendshipId));
                results.append(json);
            }
            return Reply::json(results);
        });

    router.add(
        Method::Post, QStringLiteral("/api/friends/requests"), Access::Authenticated,
        [&context](RequestContext &request) {
            const QString callerId = request.user->id;
            // The caller's overall request limit is checked first, before the target or body are
            // validated.
            requireWithinLimit(context.limits->friendRequests, callerId);
            const PersonRecord target =
                targetUser(context, callerId, request.body().string(QStringLiteral("targetUserId")));
            // A block from either side stops the request before any friendship row is read or
            // written.
            if (relationships::blockedBetween(context.db, callerId, target.id))
                throw blockedError();
            // Defaults describe re-sending one's own pending request: 200 and state "outgoing".
            // Only a newly created row turns the status into 201.
            QString state = QStringLiteral("outgoing");
            int status = 200;
            FriendshipRecord friendship;
            // A request that another one for the same two people (from either side, on
            // any instance) overtook is answered as if it came second.
            for (int attempt = 0; attempt < 2 && friendship.id.isEmpty(); ++attempt) {
                // Re-read on each attempt, so a row inserted by the other side between attempts is
                // seen on the second pass.
                const auto existing = relationships::friendshipBetween(context.db, callerId, target.id);
                // Already being friends is a 409, not a silent success.
                if (existing && existing->status == QLatin1String("accepted")) {
                    throw ApiError::conflict(QLatin1String(codes::requestInvalid),
                                             QStringLiteral("Already friends."));
                } else if (existing && existing->status == QLatin1String("pending") &&
                           existing->requesterId == callerId) {
                    // No event or notification is sent again, so repeating a request cannot spam
                    // the addressee.
                    friendship = *existing; // asked before: nothing new
                } else if (existing && existing->status == QLatin1String("pending")) {
                    // The other side asked already: asking back is agreeing.
                    friendship = *existing;
                    // Accepts through the same path as the accept route. A block was ruled out
                    // above, so no block check is repeated here.
                    acceptRequest(context, friendship);
                    state = QStringLiteral("friends");
                } else {
                    // Asking the same person again (after a refusal or a withdrawal)
                    // notifies them at most once per cool-down.
                    if (attempt == 0)
                        requireWithinLimit(context.limits->friendRequestPairs,
                                           callerId + QLatin1Char('\n') + target.id);
                    // An empty result means the insert did not happen. friendship.id stays empty
                    // and the loop runs its second attempt, which skips the pair limit so the
                    // caller is not counted twice.
                    if (const auto created = relationships::createRequest(context.db, callerId, target.id)) {
                        friendship = *created;
                        status = 201;
                        // Both sides get FriendshipUpdated with only the id; the addressee also
                        // gets a friend_request_received notification.
                        sendToBoth(context, callerId, target.id, QStringLiteral("FriendshipUpdated"),
                                   QJsonObject{{QStringLiteral("friendshipId"), friendship.id}});
                        notify(context, {target.id, QStringLiteral("friend_request_received"), callerId,
                                         friendship.id});
                    }
                }
            }
            // Two attempts without a usable row end in a 409 asking the client to retry.
            if (friendship.id.isEmpty())
                throw ApiError::conflict(QLatin1String(codes::requestInvalid),
                                         QStringLiteral("The request changed meanwhile; try again."));
            return Reply::json(QJsonObject{{QStringLiteral("friendshipId"), friendship.id},
                                           {QStringLiteral("relationshipState"), state}},
                               status);
        });

    router.add(
        Method::Post, QStringLiteral("/api/friends/requests/{friendshipId}/accept"), Access::Authenticated,
        [&context](RequestContext &request) {
            // Only the addressee of a still-pending request may accept it.
            const FriendshipRecord friendship = pendingRequest(
                context, request.param(QStringLiteral("friendshipId")), request.user->id, true);
            // A block added after the request was sent still prevents accepting it.
            if (relationships::blockedBetween(context.db, friendship.requesterId, friendship.addresseeId))
                throw blockedError();
            acceptRequest(context, friendship);
            // directConversationId is looked up after acceptRequest and returns null when none
            // exists.
            return Reply::json(
                QJsonObject{{QStringLiteral("friendshipId"), friendship.id},
                            {QStringLiteral("directConversationId"),
                             nullable(relationships::directConversationId(context.db, friendship.requesterId,
                                                                          friendship.addresseeId))}});
        });

    router.add(Method::Post, QStringLiteral("/api/friends/requests/{friendshipId}/reject"),
               Access::Authenticated, [&context](RequestContext &request) {
                   // Same addressee-only rule as accept.
                   const FriendshipRecord friendship = pendingRequest(
                       context, request.param(QStringLiteral("friendshipId")), request.user->id, true);
                   relationships::reject(context.db, friendship.id);
                   settleRequestNotification(context, friendship);
                   // FriendshipUpdated is pushed for a rejection too, so the requester's outgoing
                   // list can refresh.
                   announceFriendship(context, friendship);
                   return Reply::noContent();
               });

    router.add(Method::Delete, QStringLiteral("/api/friends/requests/{friendshipId}"), Access::Authenticated,
               [&context](RequestContext &request) {
                   // callerIsAddressee false: only the requester may withdraw their pending
                   // request.
                   const FriendshipRecord friendship = pendingRequest(
                       context, request.param(QStringLiteral("friendshipId")), request.user->id, false);
                   // A withdrawal removes the row rather than marking it, then cleans the
                   // addressee's notification and informs both sides.
                   relationships::removeFriendship(context.db, friendship.id);
                   settleRequestNotification(context, friendship);
                   announceFriendship(context, friendship);
                   return Reply::noContent();
               });

    router.add(Method::Post, QStringLiteral("/api/friends/blocks"), Access::Authenticated,
               [&context](RequestContext &request) {
                   const QString callerId = request.user->id;
                   const PersonRecord target =
                       targetUser(context, callerId, request.body().string(QStringLiteral("targetUserId")));
                   bool created = false;
                   // block returns the friendship or request it ended, if any, and sets created
                   // only when a new block row was written.
                   const auto ended = relationships::block(context.db, callerId, target.id, &created);
                   // An ended accepted friendship is announced as a removal to both sides.
                   if (ended && ended->status == QLatin1String("accepted"))
                       announceRemoval(context, callerId, target.id);
                   // An ended pending request, in either direction, clears the addressee's unread
                   // item.
                   if (ended && ended->status == QLatin1String("pending"))
                       settleRequestNotification(context, *ended);
                   // UserBlockUpdated, with an empty payload, goes out only if something changed.
                   // Blocking an already blocked user with nothing to end sends no event.
                   if (created || ended)
                       sendToBoth(context, callerId, target.id, QStringLiteral("UserBlockUpdated"), {});
                   // 201 for a new block, 200 when the block already existed.
                   return Reply::json(personJson(target, false), created ? 201 : 200);
               });

    router.add(Method::Delete, QStringLiteral("/api/friends/blocks/{userId}"), Access::Authenticated,
               [&context](RequestContext &request) {
                   const QString callerId = request.user->id;
                   const PersonRecord target = existingUser(context, request.param(QStringLiteral("userId")));
                   // Unblocking is idempotent: always 204, with an event only when unblock reports
                   // a removed block.
                   if (relationships::unblock(context.db, callerId, target.id))
                       sendToBoth(context, callerId, target.id, QStringLiteral("UserBlockUpdated"), {});
                   return Reply::noContent();
               });

    // After the fixed /friends/... routes: a user id never equals "search", "requests" or "blocks".
    router.add(Method::Delete, QStringLiteral("/api/friends/{userId}"), Access::Authenticated,
               [&context](RequestContext &request) {
                   const QString callerId = request.user->id;
                   const QString otherId = request.param(QStringLiteral("userId"));
                   // The other user's existence is not checked separately; any id without an
                   // accepted friendship gives the same 404.
                   const auto friendship = relationships::friendshipBetween(context.db, callerId, otherId);
                   if (!friendship || friendship->status != QLatin1String("accepted"))
                       throw friendshipNotFound();
                   // The friendship row is removed, then each side hears about the other through
                   // announceRemoval.
                   relationships::removeFriendship(context.db, friendship->id);
                   announceRemoval(context, callerId, otherId);
                   return Reply::noContent();
               });

    router.add(Method::Get, QStringLiteral("/api/users/{userId}/profile"), Access::Authenticated,
               [&context](RequestContext &request) {
                   // Bots and the caller themself can be viewed; profileJson handles both.
                   const PersonRecord person = existingUser(context, request.param(QStringLiteral("userId")));
                   return Reply::json(profileJson(context, request.user->id, person));
               });

    router.add(Method::Get, QStringLiteral("/api/users/{userId}/note"), Access::Authenticated,
               [&context](RequestContext &request) {
                   const PersonRecord person = existingUser(context, request.param(QStringLiteral("userId")));
                   // The note is private to the caller; null when relationships::note returns a
                   // null string.
                   return Reply::json(
                       QJsonObject{{QStringLiteral("content"),
                                    nullable(relationships::note(context.db, request.user->id, person.id))}});
               });

    router.add(Method::Put, QStringLiteral("/api/users/{userId}/note"), Access::Authenticated,
               [&context](RequestContext &request) {
                   const JsonBody body = request.body();
                   const PersonRecord person = existingUser(context, request.param(QStringLiteral("userId")));
                   // A missing or null content becomes an empty string, and surrounding whitespace
                   // is dropped before measuring.
                   const QString content =
                       body.optionalString(QStringLiteral("content")).value_or(QString()).trimmed();
                   // Counted in Unicode code points via toUcs4, so a character outside the BMP
                   // counts once, not as two UTF-16 units.
                   if (content.toUcs4().size() > relationships::noteMaximumLength)
                       throw ApiError::invalidField(QStringLiteral("content"),
                                                    QStringLiteral("a text of at most 512 characters"));
                   relationships::setNote(context.db, request.user->id, person.id, content);
                   // An empty note is echoed as null, matching what the GET route returns when
                   // nothing is stored.
                   return Reply::json(
                       QJsonObject{{QStringLiteral("content"),
                                    content.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(content)}});
               });
}

} // namespace parlora::service
