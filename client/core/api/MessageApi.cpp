/*
 * Implements MessageApi. Each request method builds one request under /channels/<id> with req,
 * sends it through m_client and turns the raw JSON answer into the declared result with an apiread
 * reader or a local converter. Id path parts go through ApiClient::segment or seg before they are
 * joined into the path. ChannelMessageDraft::toJson builds the body used by send. optionalMessage
 * lets pin and unpin treat an answer that is not a message as an ok nullopt instead of an error.
 * Every method is a coroutine that returns an ApiTask, so results reach the caller only through
 * the awaited ApiResult.
 */
#include "api/MessageApi.h"

using namespace apimodule;

namespace {

// "/channels/<id>": the root of every call about one channel.
QString channelPath(const QString &channelId)
{
    return QStringLiteral("/channels/") + ApiClient::segment(channelId);
}

// A failed send keeps its error. A successful answer becomes whatever Message::fromJson makes of
// it, so a body that does not parse as a message gives ok(nullopt) rather than a failure.
ApiResult<std::optional<Message>> optionalMessage(const ApiResult<QJsonValue> &raw)
{
    if (!raw)
        return ApiResult<std::optional<Message>>::fail(raw.error());
    return ApiResult<std::optional<Message>>::ok(Message::fromJson(raw.value()));
}

} // namespace

// Example: a draft with content "hi" and nothing else gives content "hi", replyToMessageId passed
// through orNull, and attachments []. The attachments key is always present, even when the list is
// empty.
QJsonObject ChannelMessageDraft::toJson() const
{
    QJsonArray list;
    for (const OutgoingAttachment &a : attachments)
        list.append(QJsonObject{{QStringLiteral("objectKey"), a.objectKey},
                                {QStringLiteral("fileName"), a.fileName}});
    QJsonObject body{{QStringLiteral("content"), content},
                     {QStringLiteral("replyToMessageId"), orNull(replyToMessageId)},
                     {QStringLiteral("attachments"), list}};
    // linkPreview is only written when set, so an unset preview leaves the key out instead of
    // sending null.
    if (linkPreview)
        body.insert(QStringLiteral("linkPreview"), *linkPreview);
    // The flag is written only when true, so false is never sent explicitly.
    if (suppressLinkPreview)
        body.insert(QStringLiteral("suppressLinkPreview"), true);
    return body;
}

ApiTask<MessagePage> MessageApi::getMessages(QString channelId, std::optional<QString> before, int limit)
{
    ApiQuery query;
    // limit is wrapped in std::optional so it goes through the same add overload as the optional
    // before cursor.
    query.add(QStringLiteral("before"), before).add(QStringLiteral("limit"), std::optional<int>(limit));
    ApiRequest request_ = req("GET", channelPath(channelId) + "/messages", std::nullopt, query);
    co_return apiread::record<MessagePage>(co_await m_client.send(std::move(request_)));
}

ApiTask<MessageContext> MessageApi::getMessageContext(QString channelId, QString messageId, int before,
                                                      int after)
{
    ApiQuery query;
    // before and after are message counts around messageId. The header defaults both to 25.
    query.add(QStringLiteral("before"), std::optional<int>(before))
        .add(QStringLiteral("after"), std::optional<int>(after));
    ApiRequest request_ =
        req("GET", channelPath(channelId) + "/messages/" + seg(messageId) + "/context", std::nullopt, query);
    co_return apiread::record<MessageContext>(co_await m_client.send(std::move(request_)));
}

ApiTask<Message> MessageApi::send(QString channelId, ChannelMessageDraft draft)
{
    // The draft is serialised here, right before sending, so later changes to the caller's draft
    // have no effect.
    ApiRequest request_ = req("POST", channelPath(channelId) + "/messages", draft.toJson());
    co_return apiread::record<Message>(co_await m_client.send(std::move(request_)));
}

ApiTask<void> MessageApi::executeCommand(QString channelId, QString commandId, QString rawInput)
{
    ApiRequest request_ = req("POST", channelPath(channelId) + "/interactions/commands",
                              QJsonObject{{"commandId", commandId}, {"rawInput", rawInput}});
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<UploadSession> MessageApi::createAttachmentUploadSession(QString channelId, UploadRequest upload)
{
    ApiRequest request_ =
        req("POST", channelPath(channelId) + "/messages/attachments/upload-session", upload.toJson());
    co_return apiread::record<UploadSession>(co_await m_client.send(std::move(request_)));
}

ApiTask<QString> MessageApi::getAttachmentAccessUrl(QString channelId, QString messageId,
                                                    QString attachmentId)
{
    ApiRequest request_ = req("GET", channelPath(channelId) + "/messages/" + seg(messageId) +
                                         "/attachments/" + seg(attachmentId) + "/access-url");
    // stringField reads the url field from the answer object, and the result is that one string.
    co_return stringField(co_await m_client.send(std::move(request_)), QLatin1String("url"));
}

ApiTask<Message> MessageApi::edit(QString channelId, QString messageId, QString content,
                                  bool suppressLinkPreview)
{
    // editBody builds the body from the new content and the link-preview flag.
    ApiRequest request_ = req("PATCH", channelPath(channelId) + "/messages/" + seg(messageId),
                              editBody(content, suppressLinkPreview));
    co_return apiread::record<Message>(co_await m_client.send(std::move(request_)));
}

ApiTask<void> MessageApi::deleteMessage(QString channelId, QString messageId)
{
    ApiRequest request_ = req("DELETE", channelPath(channelId) + "/messages/" + seg(messageId));
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<void> MessageApi::report(QString channelId, QString messageId, std::optional<QString> reason)
{
    ApiRequest request_ =
        req("POST", channelPath(channelId) + "/messages/" + seg(messageId) + "/report", reportBody(reason));
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<void> MessageApi::clearAllReactions(QString channelId, QString messageId)
{
    // The DELETE targets the whole reactions collection of the message, not one key.
    ApiRequest request_ =
        req("DELETE", channelPath(channelId) + "/messages/" + seg(messageId) + "/reactions");
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<QJsonObject> MessageApi::getReactionDetails(QString channelId, QString messageId, ReactionKey key)
{
    ApiRequest request_ =
        req("GET", channelPath(channelId) + "/messages/" + seg(messageId) + "/reactions/details",
            std::nullopt, reactionQuery(key));
    co_return apiread::object(co_await m_client.send(std::move(request_)));
}

ApiTask<QList<Reaction>> MessageApi::addReaction(QString channelId, QString messageId, ReactionKey key)
{
    ApiRequest request_ =
        req("PUT", channelPath(channelId) + "/messages/" + seg(messageId) + "/reactions/me", key.toJson());
    // Reaction changes answer with a reaction list, which the reactions helper reads from the raw
    // result.
    co_return reactions(co_await m_client.send(std::move(request_)));
}

ApiTask<QList<Reaction>> MessageApi::removeReaction(QString channelId, QString messageId, ReactionKey key)
{
    ApiRequest request_ =
        req("DELETE", channelPath(channelId) + "/messages/" + seg(messageId) + "/reactions/me", key.toJson());
    co_return reactions(co_await m_client.send(std::move(request_)));
}

ApiTask<QList<Reaction>> MessageApi::removeUserReaction(QString channelId, QString messageId, QString userId,
                                                        ReactionKey key)
{
    // The path names the other user, while the body still carries the reaction key.
    ApiRequest request_ = req(
        "DELETE", channelPath(channelId) + "/messages/" + seg(messageId) + "/reactions/users/" + seg(userId),
        key.toJson());
    co_return reactions(co_await m_client.send(std::move(request_)));
}

ApiTask<ReadState> MessageApi::getReadState(QString channelId)
{
    ApiRequest request_ = req("GET", channelPath(channelId) + "/read-state");
    co_return apiread::record<ReadState>(co_await m_client.send(std::move(request_)));
}

ApiTask<ReadState> MessageApi::updateReadState(QString channelId, QString lastReadMessageId)
{
    // The read marker moves to lastReadMessageId, and the answer is the resulting ReadState.
    ApiRequest request_ = req("PUT", channelPath(channelId) + "/read-state",
                              QJsonObject{{"lastReadMessageId", lastReadMessageId}});
    co_return apiread::record<ReadState>(co_await m_client.send(std::move(request_)));
}

ApiTask<QList<Message>> MessageApi::getPins(QString channelId)
{
    ApiRequest request_ = req("GET", channelPath(channelId) + "/pins");
    co_return apiread::list<Message>(co_await m_client.send(std::move(request_)));
}

ApiTask<std::optional<Message>> MessageApi::pin(QString channelId, QString messageId)
{
    ApiRequest request_ = req("PUT", channelPath(channelId) + "/messages/" + seg(messageId) + "/pin");
    co_return optionalMessage(co_await m_client.send(std::move(request_)));
}

ApiTask<std::optional<Message>> MessageApi::unpin(QString channelId, QString messageId)
{
    ApiRequest request_ = req("DELETE", channelPath(channelId) + "/messages/" + seg(messageId) + "/pin");
    co_return optionalMessage(co_await m_client.send(std::move(request_)));
}

ApiTask<QJsonObject> MessageApi::search(QString channelId, MessageSearch search)
{
    ApiQuery query;
    // q is always added, wrapped in optional to use the same add overload. The other three filters
    // are passed as the optionals they already are.
    query.add(QStringLiteral("q"), std::optional<QString>(search.q))
        .add(QStringLiteral("authorId"), search.authorId)
        .add(QStringLiteral("beforeMessageId"), search.beforeMessageId)
        .add(QStringLiteral("limit"), search.limit);
    ApiRequest request_ = req("GET", channelPath(channelId) + "/messages/search", std::nullopt, query);
    co_return apiread::object(co_await m_client.send(std::move(request_)));
}

ApiTask<QJsonObject> MessageApi::joinVoice(QString channelId)
{
    ApiRequest request_ = req("POST", channelPath(channelId) + "/voice/join");
    // The answer object is returned as raw JSON without further parsing.
    co_return apiread::object(co_await m_client.send(std::move(request_)));
}

ApiTask<void> MessageApi::leaveVoice(QString channelId)
{
    ApiRequest request_ = req("POST", channelPath(channelId) + "/voice/leave");
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
