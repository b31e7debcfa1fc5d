/*
 * Serves the /api/conversations routes: listing and reading a user's direct and group
 * conversations, opening direct ones, creating groups, adding people, renaming groups, and paging,
 * reading around and posting messages. Every route that names a conversation first goes through
 * requireConversation, so a non-member gets the same not-found answer as for an unknown id. Write
 * routes validate the body and check friendship and blocks between the people involved. They then
 * change the database through the conversations functions, reload the result with
 * conversationReply, and tell every participant's connections through the hub when one is
 * configured. Posting a message also pushes the message itself and creates notifications for the
 * other participants.
 */
#include "service/api/ConversationsApi.h"

#include "service/Accounts.h"
#include "service/ApiError.h"
#include "service/ChatHub.h"
#include "service/Database.h"
#include "service/JsonBody.h"
#include "service/Notifications.h"
#include "service/RateLimiter.h"
#include "service/Relationships.h"
#include "service/Router.h"
#include "service/ServiceContext.h"
#include "service/api/MessagesApi.h"
#include "service/api/NotificationsApi.h"

#include <QJsonArray>
#include <QSet>
#include <QUrlQuery>

#include <algorithm>

namespace parlora::service {

namespace {

using Method = Router::Method;

// These are the default and the cap for a message page; intParam clamps larger requests to the cap
// instead of refusing them.
constexpr int defaultPageSize = 50;
constexpr int maxPageSize = 100;
// This is how many messages the context route returns on each side of the target, by default and
// at most.
constexpr int defaultContextSize = 25;
constexpr int maxContextSize = 100;
// Notification bodies keep at most this many leading characters of the message.
constexpr qsizetype conversationExcerptLength = 200;

QJsonValue nullable(const QString &value)
{
    return value.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

// A conversation that does not exist and one the caller is not in answer alike.
ApiError conversationNotFound()
{
    return ApiError::notFound(QStringLiteral("voice.conversation_not_found"),
                              QStringLiteral("Conversation not found."));
}

// The bad request names the offending field, so the client can tell which input failed.
ApiError requestInvalid(const QString &field)
{
    return ApiError::badRequest(QLatin1String(codes::requestInvalid),
                                QStringLiteral("The message request is invalid."),
                                QJsonObject{{QStringLiteral("field"), field}});
}

// Block and privacy refusals share one answer: the caller learns that the person does not
// take messages from them, not which of the two it is.
ApiError directMessageBlocked()
{
    return ApiError(403, QStringLiteral("messages.direct_message_blocked"),
                    QStringLiteral("This user is not accepting messages from you."));
}

ApiError userUnavailable()
{
    return ApiError::notFound(QStringLiteral("messages.user_unavailable"),
                              QStringLiteral("The user information could not be loaded."));
}

// Membership is checked before loading, so an empty id or one the user is not in is refused
// without reading the conversation. A participant whose conversation then cannot be found gets the
// same not-found error.
ConversationRecord requireConversation(const Database &db, const QString &conversationId,
                                       const QString &userId)
{
    if (conversationId.isEmpty() || !conversations::isParticipant(db, conversationId, userId))
        throw conversationNotFound();
    auto conversation = conversations::find(db, conversationId);
    if (!conversation)
        throw conversationNotFound();
    return std::move(*conversation);
}

// Whether `senderId` may write to `targetId` one to one: no block either way, and the target
// takes messages from people who are not friends or the two are friends. The setting holds
// for conversations opened before it was switched off too.
void requireMayMessage(const Database &db, const QString &senderId, const UserRecord &target)
{
    if (relationships::directMessageRefusal(db, senderId, target.id, false))
        throw directMessageBlocked();
}

// A group name as stored: trimmed, at most 64 characters, null when empty.
QString nameOf(const QJsonValue &value)
{
    // A missing or null name means no name, but any other non-string type is rejected.
    if (value.isUndefined() || value.isNull())
        return {};
    if (!value.isString())
        throw requestInvalid(QStringLiteral("name"));
    const QString name = value.toString().trimmed();
    // The length is checked after trimming, so surrounding spaces do not count, and isShownText
    // must also accept the text.
    if (name.size() > conversations::maxNameLength || !isShownText(name))
        throw requestInvalid(QStringLiteral("name"));
    // A name of only spaces trims to empty and is stored as null: "   " gives a null name.
    return name.isEmpty() ? QString() : name;
}

// Ids of a body array, each once, without the caller; every one an accepted friend of the
// caller with no block between them.
QStringList friendIdsOf(const Database &db, const QJsonValue &value, const QString &field,
                        const QString &callerId)
{
    // The whole array is validated before any lookup, and a non-string or empty entry fails the
    // request with this field named.
    if (!value.isArray())
        throw requestInvalid(field);
    QStringList ids;
    QSet<QString> seen;
    const QJsonArray items = value.toArray();
    for (const QJsonValue &item : items) {
        if (!item.isString() || item.toString().isEmpty())
            throw requestInvalid(field);
        const QString id = item.toString();
        // The caller's own id and repeats are dropped silently, so ["a", "a", <caller>] yields
        // ["a"].
        if (id == callerId || seen.contains(id))
            continue;
        seen.insert(id);
        ids.append(id);
    }
    // The caller joins as well, so at most maxMembers - 1 others fit. An empty result, such as a
    // list naming only the caller, is also refused.
    if (ids.isEmpty() || ids.size() >= conversations::maxMembers)
        throw requestInvalid(field);
    // The checks run per id in list order and stop at the first failure. An unknown account gives
    // 404, a block in either direction gives the shared blocked answer, and a missing friendship
    // gives the generic forbidden error.
    for (const QString &id : std::as_const(ids)) {
        if (!accounts::findById(db, id))
            throw userUnavailable();
        if (relationships::blockedBetween(db, callerId, id))
            throw directMessageBlocked();
        if (!relationships::areFriends(db, callerId, id))
            throw operationForbidden();
    }
    return ids;
}

// Nobody joins a conversation with someone they blocked or who blocked them: each added
// person against everyone present and every other added person.
void refuseBlocksAmong(const Database &db, const QStringList &present, const QStringList &added)
{
    // Starting j after i checks each pair of added people once. The other != added[i] test keeps a
    // person from being checked against themselves when present already holds them.
    for (qsizetype i = 0; i < added.size(); ++i) {
        for (const QString &other : present) {
            if (other != added[i] && relationships::blockedBetween(db, added[i], other))
                throw directMessageBlocked();
        }
        for (qsizetype j = i + 1; j < added.size(); ++j) {
            if (relationships::blockedBetween(db, added[i], added[j]))
                throw directMessageBlocked();
        }
    }
}

// A missing or empty item gives the fallback; non-numeric, overflowing or below-minimum text is an
// error; a value above the maximum is clamped, not refused. For limit, absent gives 50, "0" is an
// error and "500" gives 100. The value is parsed as qlonglong and clamped before the int cast, so
// huge inputs cannot wrap.
int intParam(const QUrlQuery &query, const QString &name, int fallback, int minimum, int maximum)
{
    if (!query.hasQueryItem(name) || query.queryItemValue(name).isEmpty())
        return fallback;
    bool ok = false;
    const qlonglong value = query.queryItemValue(name).toLongLong(&ok);
    if (!ok || value < minimum)
        throw ApiError::invalidField(name, QStringLiteral("a whole number from %1").arg(minimum));
    return int(std::min<qlonglong>(value, maximum));
}

// Each message is serialised in its conversation form, in the slice's order.
QJsonArray messagesJson(const ServiceContext &context, const QList<MessageRecord> &list)
{
    QJsonArray array;
    for (const MessageRecord &message : list)
        array.append(conversationMessageJson(context, message));
    return array;
}

// Every connection of every participant hears of the change, joined to the conversation's
// group or not (a new conversation has no one in its group yet).
void announceUpdated(const ServiceContext &context, const QString &conversationId)
{
    // Without a hub the change is stored but nobody is told live; the payload carries only the
    // conversation id.
    if (context.hub)
        context.hub->sendToUsers(conversations::participantIds(context.db, conversationId),
                                 QStringLiteral("ConversationUpdated"),
                                 QJsonArray{QJsonObject{{QStringLiteral("conversationId"), conversationId}}});
}

// Every other participant gets an item for a new message, except those who blocked its author.
void notifyParticipants(const ServiceContext &context, const QStringList &participants,
                        const MessageRecord &message)
{
    // The author never gets an item for their own message, and a participant who has blocked the
    // author is skipped.
    for (const QString &userId : participants) {
        if (userId == message.authorId || relationships::hasBlocked(context.db, userId, message.authorId))
            continue;
        NewNotification item;
        item.userId = userId;
        item.type = QStringLiteral("conversation_message_received");
        item.actorId = message.authorId;
        // Conversation messages keep their conversation id in channelId, so that value is what
        // identifies the conversation here.
        item.conversationId = message.channelId;
        item.conversationMessageId = message.id;
        // left() cuts the content to the excerpt length and keeps shorter content whole.
        item.body = message.content.left(conversationExcerptLength);
        notify(context, item);
    }
}

// The conversation is reloaded after the change, so the reply shows the stored state. Group
// creation passes 201, and the other callers use the default 200.
Reply conversationReply(const ServiceContext &context, const QString &conversationId, int status = 200)
{
    const auto conversation = conversations::find(context.db, conversationId);
    if (!conversation)
        throw conversationNotFound();
    return Reply::json(conversationJson(*conversation), status);
}

} // namespace

QJsonObject conversationJson(const ConversationRecord &conversation)
{
    // Members are written in the record's order, and each carries its isOwner flag.
    QJsonArray members;
    for (const ConversationMemberRecord &member : conversation.members) {
        members.append(QJsonObject{{QStringLiteral("userId"), member.userId},
                                   {QStringLiteral("username"), member.username},
                                   {QStringLiteral("displayName"), member.displayName},
                                   {QStringLiteral("avatarUrl"), nullable(member.avatarUrl)},
                                   {QStringLiteral("status"), member.status},
                                   {QStringLiteral("isOwner"), member.isOwner}});
    }
    // Without a last message, both lastMessage and lastMessageAt stay null. Otherwise
    // lastMessageAt is that message's createdAt.
    QJsonValue last(QJsonValue::Null);
    QJsonValue lastAt(QJsonValue::Null);
    if (conversation.lastMessage) {
        last = QJsonObject{{QStringLiteral("id"), conversation.lastMessage->id},
                           {QStringLiteral("authorId"), conversation.lastMessage->authorId},
                           {QStringLiteral("authorDisplayName"), conversation.lastMessage->authorDisplayName},
                           {QStringLiteral("content"), conversation.lastMessage->content}};
        lastAt = conversation.lastMessage->createdAt;
    }
    return {{QStringLiteral("id"), conversation.id},
            {QStringLiteral("type"), conversation.type},
            {QStringLiteral("name"), nullable(conversation.name)},
            {QStringLiteral("ownerId"), nullable(conversation.ownerId)},
            {QStringLiteral("members"), members},
            {QStringLiteral("lastMessage"), last},
            {QStringLiteral("lastMessageAt"), lastAt},
            {QStringLiteral("createdAt"), conversation.createdAt},
            {QStringLiteral("updatedAt"), conversation.updatedAt}};
}

QJsonObject conversationMessageJson(const ServiceContext &context, const MessageRecord &message)
{
    // Starting from the channel message form keeps one message shape. Only the channelId key is
    // swapped for conversationId, with the same value.
    QJsonObject json = messageJson(context, message);
    json.remove(QStringLiteral("channelId"));
    json.insert(QStringLiteral("conversationId"), message.channelId);
    return json;
}

void registerConversationsRoutes(Router &router, ServiceContext &context)
{
    const QString base = QStringLiteral("/api/conversations");
    const QString one = base + QStringLiteral("/{conversationId}");

    // Every conversation that forUser returns for the caller is listed, in that order.
    router.add(Method::Get, base, Access::Authenticated, [&db = context.db](RequestContext &request) {
        QJsonArray list;
        for (const ConversationRecord &conversation : conversations::forUser(db, request.user->id))
            list.append(conversationJson(conversation));
        return Reply::json(list);
    });

    // Reading one conversation goes through requireConversation, so a non-member learns nothing
    // about it.
    router.add(Method::Get, one, Access::Authenticated, [&db = context.db](RequestContext &request) {
        return Reply::json(conversationJson(
            requireConversation(db, request.param(QStringLiteral("conversationId")), request.user->id)));
    });

    router.add(Method::Post, base + QStringLiteral("/direct/{userId}"), Access::Authenticated,
               [&context](RequestContext &request) {
                   const QString targetId = request.param(QStringLiteral("userId"));
                   // Opening a conversation with oneself is a bad request on userId.
                   if (targetId == request.user->id)
                       throw requestInvalid(QStringLiteral("userId"));
                   const auto target = accounts::findById(context.db, targetId);
                   // A missing user and a platform-banned one get the same unavailable answer.
                   if (!target || target->platformBanned)
                       throw userUnavailable();
                   requireMayMessage(context.db, request.user->id, *target);
                   // The reply uses the id that ensureDirect returns, with status 200.
                   const QString id = conversations::ensureDirect(context.db, request.user->id, target->id);
                   announceUpdated(context, id);
                   return conversationReply(context, id);
               });

    router.add(Method::Post, base + QStringLiteral("/group"), Access::Authenticated,
               [&context](RequestContext &request) {
                   const JsonBody body = readMessageRequest([&] { return request.body(); });
                   // The name is optional. memberUserIds must name the caller's friends, and
                   // createGroup makes the caller the owner.
                   const QString name = nameOf(body.object().value(QStringLiteral("name")));
                   const QStringList members =
                       friendIdsOf(context.db, body.object().value(QStringLiteral("memberUserIds")),
                                   QStringLiteral("memberUserIds"), request.user->id);
                   // friendIdsOf has already tested the caller against each member; this call adds
                   // the checks between every pair of new members.
                   refuseBlocksAmong(context.db, {request.user->id}, members);
                   const QString id = conversations::createGroup(context.db, request.user->id, members, name);
                   announceUpdated(context, id);
                   return conversationReply(context, id, 201);
               });

    router.add(Method::Post, one + QStringLiteral("/members"), Access::Authenticated,
               [&context](RequestContext &request) {
                   const ConversationRecord conversation = requireConversation(
                       context.db, request.param(QStringLiteral("conversationId")), request.user->id);
                   // Either party may add people to a direct conversation (a new group); a group
                   // grows only by its owner.
                   if (conversation.type == QLatin1String("group") &&
                       conversation.ownerId != request.user->id)
                       throw operationForbidden();
                   const JsonBody body = readMessageRequest([&] { return request.body(); });
                   // The name is read here as well and handed to whichever conversation receives
                   // the new people.
                   const QString name = nameOf(body.object().value(QStringLiteral("name")));
                   QStringList added = friendIdsOf(context.db, body.object().value(QStringLiteral("userIds")),
                                                   QStringLiteral("userIds"), request.user->id);
                   const QStringList present = conversations::participantIds(context.db, conversation.id);
                   // People already present are dropped after the friend checks, so re-adding only
                   // current members leaves nothing and fails as invalid. The size limit counts
                   // present plus new: 3 present and 2 added make 5.
                   added.removeIf([&](const QString &id) { return present.contains(id); });
                   if (added.isEmpty() || present.size() + added.size() > conversations::maxMembers)
                       throw requestInvalid(QStringLiteral("userIds"));
                   // Each newcomer is checked against everyone present, the caller included, and
                   // against the other newcomers.
                   refuseBlocksAmong(context.db, present, added);
                   if (conversation.type == QLatin1String("group")) {
                       conversations::addMembers(context.db, conversation.id, added, name);
                       announceUpdated(context, conversation.id);
                       return conversationReply(context, conversation.id);
                   }
                   // A direct conversation's history belongs to its two people: adding someone
                   // starts a new group of the three, owned by the caller; the direct line stays.
                   QStringList members = present;
                   // The caller is removed because createGroup takes them separately as owner:
                   // present [caller, b] with added [c] gives members [b, c]. The reply for this
                   // new group is 200.
                   members.removeAll(request.user->id);
                   const QString id =
                       conversations::createGroup(context.db, request.user->id, members + added, name);
                   announceUpdated(context, id);
                   return conversationReply(context, id);
               });

    router.add(Method::Patch, one, Access::Authenticated, [&context](RequestContext &request) {
        const ConversationRecord conversation = requireConversation(
            context.db, request.param(QStringLiteral("conversationId")), request.user->id);
        // Direct conversations cannot be renamed. Any participant of a group may rename it, unlike
        // adding people, which needs the owner.
        if (conversation.type != QLatin1String("group"))
            throw operationForbidden();
        const JsonBody body = readMessageRequest([&] { return request.body(); });
        // The key must be present, but a null, empty or blank value clears the name: {} is
        // refused, while {"name": ""} stores null.
        if (!body.object().contains(QStringLiteral("name")))
            throw requestInvalid(QStringLiteral("name"));
        conversations::rename(context.db, conversation.id,
                              nameOf(body.object().value(QStringLiteral("name"))));
        announceUpdated(context, conversation.id);
        return conversationReply(context, conversation.id);
    });

    router.add(
        Method::Get, one + QStringLiteral("/messages"), Access::Authenticated,
        [&db = context.db, &context](RequestContext &request) {
            const ConversationRecord conversation =
                requireConversation(db, request.param(QStringLiteral("conversationId")), request.user->id);
            const QUrlQuery query = request.request.query();
            // The page size runs from 1 to 100, and 50 is used when none is given.
            const int limit = intParam(query, QStringLiteral("limit"), defaultPageSize, 1, maxPageSize);
            std::optional<qint64> before;
            // The cursor is a message id that orderIn turns into a position in this conversation.
            // An id it cannot place answers 404, and without a cursor page gets no position.
            const QString cursor = query.queryItemValue(QStringLiteral("before"));
            if (!cursor.isEmpty()) {
                before = conversations::orderIn(db, conversation.id, cursor);
                if (!before)
                    throw ApiError::notFound(QLatin1String(codes::messageNotFound),
                                             QStringLiteral("Message not found."));
            }
            const MessageSlice slice = conversations::page(db, conversation.id, before, limit);
            // oldestId is the id of the slice's first message, or null for an empty slice; being a
            // message id, it fits the before parameter.
            return Reply::json(
                QJsonObject{{QStringLiteral("messages"), messagesJson(context, slice.messages)},
                            {QStringLiteral("hasMore"), slice.hasOlder},
                            {QStringLiteral("oldestId"), slice.messages.isEmpty()
                                                             ? QJsonValue(QJsonValue::Null)
                                                             : QJsonValue(slice.messages.first().id)}});
        });

    router.add(
        Method::Get, one + QStringLiteral("/messages/{messageId}/context"), Access::Authenticated,
        [&db = context.db, &context](RequestContext &request) {
            const ConversationRecord conversation =
                requireConversation(db, request.param(QStringLiteral("conversationId")), request.user->id);
            const auto target = conversations::findMessage(db, request.param(QStringLiteral("messageId")));
            // The target must exist, belong to this conversation and not be deleted, and each of
            // the three failures answers the same 404.
            if (!target || target->channelId != conversation.id || target->isDeleted)
                throw ApiError::notFound(QLatin1String(codes::messageNotFound),
                                         QStringLiteral("Message not found."));
            const QUrlQuery query = request.request.query();
            // Unlike limit, before and after may be 0.
            const int before =
                intParam(query, QStringLiteral("before"), defaultContextSize, 0, maxContextSize);
            const int after = intParam(query, QStringLiteral("after"), defaultContextSize, 0, maxContextSize);
            const MessageSlice slice =
                conversations::around(db, conversation.id, target->order, before, after);
            return Reply::json(
                QJsonObject{{QStringLiteral("messages"), messagesJson(context, slice.messages)},
                            {QStringLiteral("hasOlder"), slice.hasOlder},
                            {QStringLiteral("messageId"), target->id}});
        });

    router.add(Method::Post, one + QStringLiteral("/messages"), Access::Authenticated,
               [&context](RequestContext &request) {
                   const ConversationRecord conversation = requireConversation(
                       context.db, request.param(QStringLiteral("conversationId")), request.user->id);
                   // The rate limit is checked per user before the body is read.
                   requireWithinLimit(context.limits->messages, request.user->id);
                   struct Send
                   {
                       QString content;
                       QJsonValue linkPreview;
                       bool suppressLinkPreview = false;
                   };
                   // All body fields are read inside readMessageRequest, so a malformed body is
                   // reported through it. suppressLinkPreview defaults to false.
                   const Send send = readMessageRequest([&] {
                       const JsonBody body = request.body();
                       return Send{body.string(QStringLiteral("content")),
                                   body.object().value(QStringLiteral("linkPreview")),
                                   body.optionalBool(QStringLiteral("suppressLinkPreview")).value_or(false)};
                   });
                   // In a direct conversation the other person is checked again on every send, so
                   // a later ban, block or privacy change stops further messages. Groups skip this
                   // check.
                   if (conversation.type == QLatin1String("direct")) {
                       for (const ConversationMemberRecord &member : conversation.members) {
                           if (member.userId == request.user->id)
                               continue;
                           const auto other = accounts::findById(context.db, member.userId);
                           if (!other || other->platformBanned)
                               throw userUnavailable();
                           requireMayMessage(context.db, request.user->id, *other);
                       }
                   }
                   const QString content = checkedMessageContent(send.content);
                   // Suppressing previews ignores any linkPreview sent and stores an empty
                   // preview.
                   const QString preview =
                       send.suppressLinkPreview ? QString() : linkPreviewOf(send.linkPreview, content);
                   const MessageRecord message =
                       conversations::postMessage(context.db, conversation.id, request.user->id, content,
                                                  preview, send.suppressLinkPreview);
                   const QStringList participants =
                       conversations::participantIds(context.db, conversation.id);
                   // Every participant receives the created message, the author included. The
                   // conversation update and the notifications follow.
                   if (context.hub)
                       context.hub->sendToUsers(participants, QStringLiteral("ConversationMessageCreated"),
                                                QJsonArray{conversationMessageJson(context, message)});
                   announceUpdated(context, conversation.id);
                   notifyParticipants(context, participants, message);
                   return Reply::json(conversationMessageJson(context, message), 201);
               });
}

} // namespace parlora::service
