/*
 * Serves the messages of server text channels: history pages, a window around one message, send,
 * edit and delete, plus each user's read state per channel and per server. Nearly every channel
 * route starts with ChannelAccess::open, which checks that the channel is a text channel the user
 * may see and, where asked, that a permission is held; failures are thrown as ApiError. Writes run
 * inside a Transaction. Only after commit is the stored message re-read and sent over the hub
 * through Audience to every user who may view the channel; a new message then also triggers
 * notifications. Body parsing for send and edit runs inside readMessageRequest, and content always
 * passes through contentOf before it is stored.
 */
#include "service/api/MessagesApi.h"

#include "service/Accounts.h"
#include "service/ApiError.h"
#include "service/ChatHub.h"
#include "service/Database.h"
#include "service/Mentions.h"
#include "service/Notifications.h"
#include "service/RateLimiter.h"
#include "service/Router.h"
#include "service/ServerAccess.h"
#include "service/ServiceContext.h"
#include "service/ServiceOptions.h"
#include "service/api/AttachmentsApi.h"
#include "service/api/NotificationsApi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace parlora::service {

namespace {

using Method = Router::Method;

// Defaults and caps read by intParam: one page of history, and each side of a context window.
// Values above a cap are clamped, not rejected.
constexpr int defaultPageSize = 50;
constexpr int maxPageSize = 100;
constexpr int defaultContextSize = 25;
constexpr int maxContextSize = 100;
// A notification about a message carries the start of its content.
constexpr qsizetype notificationExcerptLength = 200;

// Maps a null QString to JSON null, so unset optional fields read as null; an empty but non-null
// string stays a string.
QJsonValue nullable(const QString &value)
{
    return value.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

ApiError channelNotFound()
{
    return ApiError::notFound(QLatin1String(codes::channelNotFound), QStringLiteral("Channel not found."));
}

ApiError messageNotFound()
{
    return ApiError::notFound(QLatin1String(codes::messageNotFound), QStringLiteral("Message not found."));
}

// A message of the channel that is not deleted.
MessageRecord messageIn(const Database &db, const ChannelRecord &channel, const QString &messageId)
{
    // A message of another channel, or a deleted one, answers the same 404 as a missing id.
    auto message = messages::find(db, messageId);
    if (!message || message->channelId != channel.id || message->isDeleted)
        throw messageNotFound();
    return std::move(*message);
}

// The content of a send or edit: trimmed, not empty (unless files come with it), at most
// 4,000 characters, no NUL (which PostgreSQL's text cannot hold).
QString contentOf(const QString &raw, bool mayBeEmpty = false)
{
    // Never null: an absent content is stored as empty text (the column holds no NULL).
    const QString content = raw.isNull() ? QString(QLatin1String("")) : raw.trimmed();
    // mayBeEmpty is true when attachments come along, so a files-only send stores empty text.
    if (content.isEmpty() && !mayBeEmpty)
        throw ApiError::badRequest(QLatin1String(codes::contentRequired),
                                   QStringLiteral("A message needs content."));
    // Counts code points, not UTF-16 units: a surrogate pair is two units but holds one low
    // surrogate, so it counts once. Example: "a😀" has size 3 and one low surrogate, so it counts
    // as 2 characters.
    const qsizetype characters = content.size() - std::count_if(content.cbegin(), content.cend(),
                                                                [](QChar c) { return c.isLowSurrogate(); });
    // NUL is refused even when the text is within the length limit.
    if (characters > messages::maxContentLength || content.contains(QChar(0)))
        throw ApiError::badRequest(QLatin1String(codes::contentInvalid),
                                   QStringLiteral("The message content is invalid."),
                                   QJsonObject{{QStringLiteral("maxLength"), messages::maxContentLength}});
    return content;
}

// A whole-number query value in [minimum, maximum] (larger ones are cut to maximum).
int intParam(const QUrlQuery &query, const QString &name, int fallback, int minimum, int maximum)
{
    // An absent parameter and an empty one (?limit=) both take the fallback.
    if (!query.hasQueryItem(name) || query.queryItemValue(name).isEmpty())
        return fallback;
    bool ok = false;
    // Parsed as 64-bit, so a huge value such as 99999999999 still parses and is clamped below. A
    // non-number, or a value below minimum, raises invalidField.
    const qlonglong value = query.queryItemValue(name).toLongLong(&ok);
    if (!ok || value < minimum)
        throw ApiError::invalidField(name, QStringLiteral("a whole number from %1").arg(minimum));
    // Example: limit=500 with maximum 100 yields 100; limit=0 with minimum 1 was already rejected
    // above.
    return int(std::min<qlonglong>(value, maximum));
}

// The bound on both the preview url and imageUrl.
constexpr qsizetype maxUrlLength = 2048;

// True only for an http or https URL of at most 2048 characters that parses in strict mode and has
// a host. A relative URL, a mailto link or a URL without a host fails.
bool isWebUrl(const QString &text)
{
    if (text.isEmpty() || text.size() > maxUrlLength)
        return false;
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

// The field is reported with a linkPreview. prefix, for example linkPreview.title.
ApiError invalidPreview(const QString &field)
{
    return ApiError::badRequest(
        QLatin1String(codes::requestInvalid), QStringLiteral("The link preview is invalid."),
        QJsonObject{{QStringLiteral("field"), QStringLiteral("linkPreview.") + field}});
}

// The stored preview while the content still holds its link; an edit that removes the link
// drops the card.
QString previewKeptFor(const MessageRecord &message, const QString &content)
{
    // Without a stored preview there is nothing to keep, and the null QString means none
    // downstream.
    if (message.linkPreview.isNull())
        return {};
    // The stored preview is the compact JSON that linkPreviewOf wrote, so its url is read back
    // from it.
    const QString url = QJsonDocument::fromJson(message.linkPreview.toUtf8())
                            .object()
                            .value(QStringLiteral("url"))
                            .toString();
    // Matched case-insensitively like the check at send time, so an edit that only changes the
    // link's case keeps the card.
    return content.contains(url, Qt::CaseInsensitive) ? message.linkPreview : QString();
}

// What a send's body carries.
struct SendRequest
{
    MessageInput input;
};

ApiError attachmentUploadInvalid()
{
    return ApiError::badRequest(QLatin1String(codes::attachmentUploadInvalid),
                                QStringLiteral("The attachment upload session is invalid."));
}

// The attachments a send names: at most five, each key once, each with a file name to show.
QList<AttachmentRef> attachmentRefsOf(const QJsonArray &list)
{
    // The limit is checked before any entry is looked at.
    if (list.size() > attachments::maxPerMessage)
        throw ApiError::badRequest(QLatin1String(codes::attachmentLimitExceeded),
                                   QStringLiteral("The attachment limit has been exceeded."),
                                   QJsonObject{{QStringLiteral("maxFiles"), attachments::maxPerMessage}});
    QList<AttachmentRef> refs;
    QSet<QString> keys;
    for (const QJsonValue &value : list) {
        const QJsonObject attachment = value.toObject();
        // A null result from checkedFileName is treated by the next check as a refused name.
        AttachmentRef ref{
            attachment.value(QStringLiteral("objectKey")).toString(),
            attachments::checkedFileName(attachment.value(QStringLiteral("fileName")).toString())};
        if (ref.fileName.isNull())
            throw ApiError::badRequest(QLatin1String(codes::attachmentFileNameInvalid),
                                       QStringLiteral("The file name is invalid."));
        // Keys are compared exactly. A repeated key fails the whole send; it is not dropped.
        if (keys.contains(ref.objectKey))
            throw ApiError::badRequest(QLatin1String(codes::attachmentDuplicate),
                                       QStringLiteral("The same file cannot be attached more than once."));
        keys.insert(ref.objectKey);
        refs.append(ref);
    }
    return refs;
}

// Builds the MessageInput without checking content, which postMessage does later. Because it runs
// inside readMessageRequest, the invalidField and malformedJson errors raised here reach the
// client as request_invalid.
SendRequest readSend(const JsonBody &body)
{
    SendRequest send;
    send.input.content = body.string(QStringLiteral("content"));
    send.input.replyToId = body.string(QStringLiteral("replyToMessageId"));
    send.input.suppressLinkPreview = body.optionalBool(QStringLiteral("suppressLinkPreview")).value_or(false);
    // Each attachment names the object its upload stored and the file's name.
    const QJsonArray attachments = body.optionalArray(QStringLiteral("attachments")).value_or(QJsonArray());
    // The shape of every entry is checked before attachmentRefsOf runs, so a malformed list
    // answers invalidField even when it also exceeds the limit.
    for (const QJsonValue &value : attachments) {
        const QJsonObject attachment = value.toObject();
        if (!value.isObject() || !attachment.value(QStringLiteral("objectKey")).isString() ||
            !attachment.value(QStringLiteral("fileName")).isString())
            throw ApiError::invalidField(QStringLiteral("attachments"),
                                         QStringLiteral("a list of {objectKey, fileName}"));
    }
    send.input.attachments = attachmentRefsOf(attachments);
    // A dismissed preview wins over one sent along.
    const QJsonValue preview = body.object().value(QStringLiteral("linkPreview"));
    // With suppression set, the linkPreview value is never parsed, so even a malformed one is
    // ignored.
    if (!send.input.suppressLinkPreview)
        send.input.linkPreview = linkPreviewOf(preview, send.input.content);
    return send;
}

// Who hears of a channel's messages: every connection of every member who may see the
// channel. That covers the channel's hub group (joining it needs ViewChannel) without
// sending anything twice, and leaves out connections whose user lost the channel.
class Audience
{
public:
    // The viewer list is read once here and reused for every send. Without a hub no query is made
    // and send does nothing.
    Audience(const ServiceContext &context, const ChannelRecord &channel) : m_hub(context.hub)
    {
        if (m_hub)
            m_users = channelViewers(context.db, channel);
    }
    // The payload goes out as a one-element argument array; an empty viewer list sends nothing.
    void send(const QString &event, const QJsonObject &payload) const
    {
        if (m_hub && !m_users.isEmpty())
            m_hub->sendToUsers(m_users, event, QJsonArray{payload});
    }

private:
    // Taken from the context; may be null.
    ChatHub *m_hub;
    QStringList m_users;
};

QJsonArray messagesJson(const ServiceContext &context, const QList<MessageRecord> &list)
{
    QJsonArray array;
    for (const MessageRecord &message : list)
        array.append(messageJson(context, message));
    return array;
}

// Sends the current form of each message as MessageUpdated.
void resend(const ServiceContext &context, const Audience &audience, const QStringList &messageIds)
{
    // Deleted records among the ids are skipped, so no MessageUpdated goes out for them.
    for (const MessageRecord &message : messages::findMany(context.db, messageIds)) {
        if (!message.isDeleted)
            audience.send(QStringLiteral("MessageUpdated"), messageJson(context, message));
    }
}

// One read state for each text channel of the server the user may view. The join time is fetched
// once and shared; when it is unknown it is passed on as a null QString.
QJsonArray serverReadStates(const Database &db, const ServerAccess &access, const QString &userId)
{
    const QString joined = communities::joinedAt(db, access.server().id, userId).value_or(QString());
    QJsonArray states;
    for (const ChannelRecord &channel : communities::channels(db, access.server().id)) {
        if (channel.type == QLatin1String(communities::textChannel) && access.canView(channel))
            states.append(readStateJson(messages::readState(db, userId, channel.id, joined)));
    }
    return states;
}

} // namespace

// The checks run in order: existence and type, then membership and visibility, both answering 404,
// and only then the permission, answering 403. A hidden channel therefore never answers 403.
ChannelAccess ChannelAccess::open(const Database &db, const QString &channelId, const QString &userId,
                                  std::optional<Permission> permission)
{
    auto channel = communities::findChannel(db, channelId);
    if (!channel || channel->type != QLatin1String(communities::textChannel))
        throw channelNotFound();
    auto access = ServerAccess::find(db, channel->serverId, userId);
    if (!access || !access->canView(*channel))
        throw channelNotFound();
    if (permission && !access->channelPermissions(*channel).has(*permission))
        throw operationForbidden(*permission);
    // The ServerAccess is kept in the result, so callers can check further permissions without
    // another lookup.
    return {std::move(*access), std::move(*channel)};
}

// With no permission named, as for editing another author's message, the metadata stays empty.
ApiError operationForbidden(std::optional<Permission> permission)
{
    QJsonObject metadata;
    if (permission)
        metadata.insert(QStringLiteral("permission"), permissionName(*permission));
    return ApiError(403, QLatin1String(codes::operationForbidden),
                    QStringLiteral("You do not have permission for this action."), metadata);
}

void requireNotSendBlocked(const Database &db, const ChannelRecord &channel, const QString &userId)
{
    if (communities::sendBlocked(db, channel.serverId, userId))
        throw ApiError(403, QLatin1String(codes::sendBlocked),
                       QStringLiteral("Your ability to send messages is restricted."));
}

QString linkPreviewOf(const QJsonValue &value, const QString &content)
{
    // Absent and null both mean no preview and return a null QString.
    if (value.isUndefined() || value.isNull())
        return {};
    // A preview that is not an object is reported against the url field.
    if (!value.isObject())
        throw invalidPreview(QStringLiteral("url"));
    const QJsonObject preview = value.toObject();
    const QString url = preview.value(QStringLiteral("url")).toString();
    // A card only for a link the message holds, so that nobody dresses up another address.
    if (!preview.value(QStringLiteral("url")).isString() || !isWebUrl(url) ||
        !content.contains(url, Qt::CaseInsensitive))
        throw invalidPreview(QStringLiteral("url"));
    // Only the known fields are copied; any other keys in the sent object are dropped.
    QJsonObject stored{{QStringLiteral("url"), url}};
    struct Text
    {
        const char *field;
        qsizetype maxLength;
        bool isUrl;
    };
    // Length caps in UTF-16 units: siteName 200, title 300, description 1000, and imageUrl 2048,
    // which must also be an http(s) URL.
    for (const Text &text : {Text{"siteName", 200, false}, Text{"title", 300, false},
                             Text{"description", 1000, false}, Text{"imageUrl", maxUrlLength, true}}) {
        const QString field = QLatin1String(text.field);
        const QJsonValue item = preview.value(field);
        if (item.isUndefined() || item.isNull()) {
            // Absent fields are stored as explicit nulls, so the stored object always holds all
            // five keys.
            stored.insert(field, QJsonValue::Null);
            continue;
        }
        if (!item.isString() || item.toString().size() > text.maxLength ||
            item.toString().contains(QChar(0)) || (text.isUrl && !isWebUrl(item.toString())))
            throw invalidPreview(field);
        stored.insert(field, item.toString());
    }
    // Stored as compact JSON text, which messageJson and previewKeptFor parse back.
    return QString::fromUtf8(QJsonDocument(stored).toJson(QJsonDocument::Compact));
}

QJsonObject messageJson(const ServiceContext &context, const MessageRecord &message)
{
    QJsonArray attachmentsJson;
    // A deleted message keeps its id, author and times, but its content, attachments and preview
    // are blanked. Reactions are always an empty array here.
    if (!message.isDeleted) {
        for (const AttachmentRecord &attachment : message.attachments)
            attachmentsJson.append(attachmentJson(attachment, context.options.publicOrigin));
    }
    QJsonValue replyTo(QJsonValue::Null);
    if (message.replyTo) {
        // The reply summary hides the answered message's text once it is deleted, but keeps its
        // author.
        const ReplyRecord &reply = *message.replyTo;
        replyTo = QJsonObject{{QStringLiteral("id"), reply.id},
                              {QStringLiteral("authorId"), reply.authorId},
                              {QStringLiteral("authorDisplayName"), reply.authorDisplayName},
                              {QStringLiteral("authorAvatarUrl"), nullable(reply.authorAvatarUrl)},
                              {QStringLiteral("content"), reply.isDeleted ? QString() : reply.content},
                              {QStringLiteral("isDeleted"), reply.isDeleted}};
    }
    return {{QStringLiteral("id"), message.id},
            {QStringLiteral("channelId"), message.channelId},
            {QStringLiteral("authorId"), message.authorId},
            {QStringLiteral("authorDisplayName"), message.authorDisplayName},
            {QStringLiteral("authorAvatarUrl"), nullable(message.authorAvatarUrl)},
            {QStringLiteral("authorUsername"), message.authorUsername},
            {QStringLiteral("authorIsBot"), message.authorIsBot},
            {QStringLiteral("content"), message.isDeleted ? QString() : message.content},
            {QStringLiteral("createdAt"), message.createdAt},
            {QStringLiteral("editedAt"), nullable(message.editedAt)},
            {QStringLiteral("pinnedAt"), nullable(message.pinnedAt)},
            {QStringLiteral("isDeleted"), message.isDeleted},
            {QStringLiteral("replyTo"), replyTo},
            {QStringLiteral("linkPreview"),
             message.linkPreview.isNull() || message.isDeleted
                 ? QJsonValue(QJsonValue::Null)
                 : QJsonValue(QJsonDocument::fromJson(message.linkPreview.toUtf8()).object())},
            {QStringLiteral("attachments"), attachmentsJson},
            {QStringLiteral("reactions"), QJsonArray()}};
}

QJsonObject readStateJson(const ReadStateRecord &state)
{
    return {{QStringLiteral("channelId"), state.channelId},
            {QStringLiteral("unreadCount"), state.unreadCount},
            {QStringLiteral("firstUnreadAt"), nullable(state.firstUnreadAt)},
            {QStringLiteral("firstUnreadMessageId"), nullable(state.firstUnreadMessageId)},
            {QStringLiteral("lastReadAt"), nullable(state.lastReadAt)},
            {QStringLiteral("lastReadMessageId"), nullable(state.lastReadMessageId)}};
}

namespace {

// The people a new message mentions, and the author of the message it answers, each get one
// notification: members who may see the channel, other than the author. A mention reaches
// only members who have mentions on in the server.
void notifyMentionedAndAnswered(const ServiceContext &context, const ChannelRecord &channel,
                                const MessageRecord &message)
{
    // Read once. A mentioned or answered user who cannot view the channel gets nothing.
    const QStringList viewers = channelViewers(context.db, channel);
    // Seeded with the author, so nobody is notified of their own message. A user mentioned both
    // directly and through a role gets only user_tagged, because direct mentions are handled
    // first.
    QSet<QString> reached{message.authorId};
    // Example: content of 350 units yields its first 200; shorter content passes whole.
    const QString excerpt = message.content.left(notificationExcerptLength);
    const auto notify = [&](const QString &userId, const QString &type) {
        if (reached.contains(userId) || !viewers.contains(userId))
            return;
        reached.insert(userId);
        parlora::service::notify(
            context, {userId, type, message.authorId, {}, channel.serverId, channel.id, message.id, excerpt});
    };
    // Takes the message id, not its text, so it reads what mentions::record stored in
    // postMessage's transaction.
    const mentions::MentionRecipients mentioned =
        mentions::recipients(context.db, message.id, channel.serverId);
    for (const QString &userId : mentioned.users)
        notify(userId, QStringLiteral("user_tagged"));
    for (const QString &userId : mentioned.viaRoles)
        notify(userId, QStringLiteral("role_tagged"));
    // A reply to one's own message notifies nobody, because the author is already in reached.
    if (message.replyTo)
        notify(message.replyTo->authorId, QStringLiteral("reply_received"));
}

} // namespace

MessageRecord postMessage(const ServiceContext &context, const ChannelRecord &channel,
                          const QString &authorId, const MessageInput &input)
{
    // The mute check comes before content is checked, so a blocked member gets send_blocked even
    // for empty content.
    requireNotSendBlocked(context.db, channel, authorId);
    const QString text = contentOf(input.content, !input.attachments.isEmpty());
    // The reply target must be a live message of this channel. It is checked before anything is
    // written.
    if (!input.replyToId.isEmpty()) {
        const auto target = messages::find(context.db, input.replyToId);
        if (!target || target->channelId != channel.id || target->isDeleted)
            throw ApiError::notFound(QLatin1String(codes::replyTargetNotFound),
                                     QStringLiteral("The message you are replying to could not be found."));
    }
    QString id;
    {
        // The message, its mentions and its attachment links commit together; a throw before
        // commit leaves nothing stored.
        Transaction transaction(context.db);
        id = messages::create(context.db, NewMessage{channel.id,
                                                     authorId,
                                                     text,
                                                     input.replyToId.isEmpty() ? QString() : input.replyToId,
                                                     {},
                                                     {},
                                                     input.linkPreview,
                                                     input.suppressLinkPreview});
        mentions::record(context.db, id, channel.serverId, text);
        if (!input.attachments.isEmpty() &&
            !attachments::attach(context.db, id, channel.id, authorId, input.attachments))
            throw attachmentUploadInvalid(); // rolls the message back
        transaction.commit();
    }
    // Re-read after commit to get the fields the database fills in, such as author details and
    // attachments.
    const auto message = messages::find(context.db, id);
    if (!message)
        throw DatabaseError("a stored message is gone");
    // The broadcast and notifications come only after commit, so a failed send never reaches
    // clients.
    Audience(context, channel).send(QStringLiteral("NewMessage"), messageJson(context, *message));
    notifyMentionedAndAnswered(context, channel, *message);
    return *message;
}

// The strict form of the content check: empty content is always refused here.
QString checkedMessageContent(const QString &raw)
{
    return contentOf(raw);
}

void registerMessagesRoutes(Router &router, ServiceContext &context)
{
    // Every route lambda below captures context by reference, so the context must outlive the
    // router.
    const QString base = QStringLiteral("/api/channels/{channelId}");
    const QString one = base + QStringLiteral("/messages/{messageId}");

    router.add(Method::Get, base + QStringLiteral("/messages"), Access::Authenticated,
               [&db = context.db, &context](RequestContext &request) {
                   const ChannelAccess access =
                       ChannelAccess::open(db, request.param(QStringLiteral("channelId")), request.user->id,
                                           Permission::ReadMessageHistory);
                   const QUrlQuery query = request.request.query();
                   const int limit =
                       intParam(query, QStringLiteral("limit"), defaultPageSize, 1, maxPageSize);
                   // The before cursor is a message id, turned into its position in this channel.
                   // An unknown id, or one from another channel, answers 404.
                   std::optional<qint64> before;
                   const QString cursor = query.queryItemValue(QStringLiteral("before"));
                   if (!cursor.isEmpty()) {
                       before = messages::orderIn(db, access.channel.id, cursor);
                       if (!before)
                           throw messageNotFound();
                   }
                   const MessageSlice slice = messages::page(db, access.channel.id, before, limit);
                   // oldestId is the first message of the slice; it serves as the before cursor
                   // for the next older page.
                   return Reply::json(
                       QJsonObject{{QStringLiteral("messages"), messagesJson(context, slice.messages)},
                                   {QStringLiteral("hasMore"), slice.hasOlder},
                                   {QStringLiteral("oldestId"),
                                    slice.messages.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                             : QJsonValue(slice.messages.first().id)}});
               });

    router.add(Method::Post, base + QStringLiteral("/messages"), Access::Authenticated,
               [&context](RequestContext &request) {
                   const ChannelAccess access =
                       ChannelAccess::open(context.db, request.param(QStringLiteral("channelId")),
                                           request.user->id, Permission::SendMessages);
                   // Rate limiting runs after the access check, so requests to channels the user
                   // cannot use spend no budget.
                   requireWithinLimit(context.limits->messages, request.user->id);
                   const SendRequest send = readMessageRequest([&] { return readSend(request.body()); });
                   const MessageRecord message =
                       postMessage(context, access.channel, request.user->id, send.input);
                   return Reply::json(messageJson(context, message), 201);
               });

    router.add(Method::Get, one + QStringLiteral("/context"), Access::Authenticated,
               [&db = context.db, &context](RequestContext &request) {
                   const ChannelAccess access =
                       ChannelAccess::open(db, request.param(QStringLiteral("channelId")), request.user->id,
                                           Permission::ReadMessageHistory);
                   const MessageRecord target =
                       messageIn(db, access.channel, request.param(QStringLiteral("messageId")));
                   const QUrlQuery query = request.request.query();
                   // Unlike limit, before and after accept 0.
                   const int before =
                       intParam(query, QStringLiteral("before"), defaultContextSize, 0, maxContextSize);
                   const int after =
                       intParam(query, QStringLiteral("after"), defaultContextSize, 0, maxContextSize);
                   const MessageSlice slice =
                       messages::around(db, access.channel.id, target.order, before, after);
                   return Reply::json(
                       QJsonObject{{QStringLiteral("messages"), messagesJson(context, slice.messages)},
                                   {QStringLiteral("hasOlder"), slice.hasOlder},
                                   {QStringLiteral("messageId"), target.id}});
               });

    // Rewriting a message is writing in the channel: a channel made read-only keeps its words.
    router.add(Method::Patch, one, Access::Authenticated, [&context](RequestContext &request) {
        const ChannelAccess access =
            ChannelAccess::open(context.db, request.param(QStringLiteral("channelId")), request.user->id,
                                Permission::SendMessages);
        const MessageRecord message =
            messageIn(context.db, access.channel, request.param(QStringLiteral("messageId")));
        // Only the author may edit, whatever their permissions, and the 403 carries no permission
        // metadata.
        if (message.authorId != request.user->id)
            throw operationForbidden();
        struct Edit
        {
            QString content;
            bool suppressLinkPreview = false;
        };
        const Edit edit = readMessageRequest([&] {
            const JsonBody body = request.body();
            return Edit{body.string(QStringLiteral("content")),
                        body.optionalBool(QStringLiteral("suppressLinkPreview")).value_or(false)};
        });
        // The mute check runs after the body is read, so a malformed body answers request_invalid
        // before send_blocked.
        requireNotSendBlocked(context.db, access.channel, request.user->id);
        const QString content = contentOf(edit.content);
        // A suppressed message stays suppressed, and an edit never brings a new preview: it can
        // only keep or drop the stored one.
        const bool suppress = edit.suppressLinkPreview || message.suppressLinkPreview;
        {
            Transaction transaction(context.db);
            // Example: if the new content no longer holds the stored url, previewKeptFor returns
            // null and the card is dropped.
            messages::edit(context.db, message.id, content,
                           suppress ? QString() : previewKeptFor(message, content), suppress);
            // Mentions are recorded again from the new text, in the same transaction as the edit.
            mentions::record(context.db, message.id, access.channel.serverId, content);
            transaction.commit();
        }
        // Re-read so the broadcast carries the fields the edit changed, such as editedAt.
        const MessageRecord edited = messageIn(context.db, access.channel, message.id);
        const Audience audience(context, access.channel);
        audience.send(QStringLiteral("MessageUpdated"), messageJson(context, edited));
        // Replies show an excerpt of what they answer.
        resend(context, audience, messages::replyIds(context.db, message.id));
        return Reply::json(messageJson(context, edited));
    });

    router.add(Method::Delete, one, Access::Authenticated, [&context](RequestContext &request) {
        // Opening needs no permission. Deleting someone else's message needs ManageMessages,
        // checked below with a 403 that names it.
        const ChannelAccess access =
            ChannelAccess::open(context.db, request.param(QStringLiteral("channelId")), request.user->id);
        const MessageRecord message =
            messageIn(context.db, access.channel, request.param(QStringLiteral("messageId")));
        if (message.authorId != request.user->id && !access.permissions().has(Permission::ManageMessages))
            throw operationForbidden(Permission::ManageMessages);
        // The stored objects are removed using the keys that remove reports.
        const DeleteOutcome outcome = messages::remove(context.db, message.id);
        removeStoredObjects(context, outcome.removedObjects);
        const Audience audience(context, access.channel);
        audience.send(QStringLiteral("MessageDeleted"),
                      QJsonObject{{QStringLiteral("channelId"), access.channel.id},
                                  {QStringLiteral("messageId"), message.id}});
        // The affected messages are resent as MessageUpdated only when outcome.kept is set.
        if (outcome.kept)
            resend(context, audience, outcome.affectedIds);
        return Reply::noContent();
    });

    router.add(
        Method::Get, base + QStringLiteral("/read-state"), Access::Authenticated,
        [&db = context.db](RequestContext &request) {
            const ChannelAccess access =
                ChannelAccess::open(db, request.param(QStringLiteral("channelId")), request.user->id);
            // An unknown join time is passed on as a null QString.
            const QString joined =
                communities::joinedAt(db, access.channel.serverId, request.user->id).value_or(QString());
            return Reply::json(
                readStateJson(messages::readState(db, request.user->id, access.channel.id, joined)));
        });

    router.add(
        Method::Put, base + QStringLiteral("/read-state"), Access::Authenticated,
        [&db = context.db](RequestContext &request) {
            const ChannelAccess access =
                ChannelAccess::open(db, request.param(QStringLiteral("channelId")), request.user->id);
            // Not wrapped in readMessageRequest, so a bad body answers malformedJson or
            // invalidField directly.
            const QString messageId = request.body().string(QStringLiteral("lastReadMessageId"));
            if (messageId.isEmpty())
                throw ApiError::invalidField(QStringLiteral("lastReadMessageId"),
                                             QStringLiteral("a message id"));
            const auto message = messages::find(db, messageId);
            // Unlike messageIn, this also accepts a deleted message of the channel.
            if (!message || message->channelId != access.channel.id)
                throw messageNotFound();
            messages::markRead(db, request.user->id, *message);
            // The state is read again after marking, so the reply shows the new position.
            const QString joined =
                communities::joinedAt(db, access.channel.serverId, request.user->id).value_or(QString());
            return Reply::json(
                readStateJson(messages::readState(db, request.user->id, access.channel.id, joined)));
        });

    router.add(Method::Get, QStringLiteral("/api/servers/{serverId}/read-states"), Access::Authenticated,
               [&db = context.db](RequestContext &request) {
                   // Only membership is checked here; channels the user cannot see are filtered
                   // out in serverReadStates.
                   const ServerAccess access =
                       ServerAccess::require(db, request.param(QStringLiteral("serverId")), request.user->id);
                   return Reply::json(serverReadStates(db, access, request.user->id));
               });
}

} // namespace parlora::service
