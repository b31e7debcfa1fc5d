/*
 * Maps each conversation operation onto an HTTP method, a path under /conversations and an
 * optional JSON body or query. Each request goes through the module's client, and the reply is
 * converted with the reader matching the return type: record for one object, list for arrays,
 * object for raw JSON, and none for void. Paths about one conversation all start from
 * conversationPath, and ids are joined into paths through segment or seg rather than as raw text.
 * Every method builds its request first, then awaits a single send.
 */
#include "api/ConversationApi.h"

using namespace apimodule;

namespace {

// "/conversations/<id>": the root of every call about one conversation.
QString conversationPath(const QString &conversationId)
{
    // Every per-conversation path below is built on this prefix, so changing it moves all of them
    // at once.
    return QStringLiteral("/conversations/") + ApiClient::segment(conversationId);
}

} // namespace

QJsonObject ConversationMessageDraft::toJson() const
{
    QJsonObject body{{QStringLiteral("content"), content}};
    // An unset optional leaves the linkPreview key out of the body entirely.
    if (linkPreview)
        body.insert(QStringLiteral("linkPreview"), *linkPreview);
    // The flag is written only when true, so a body never carries suppressLinkPreview: false;
    // false is expressed by leaving the key out.
    if (suppressLinkPreview)
        body.insert(QStringLiteral("suppressLinkPreview"), true);
    return body;
}

ApiTask<QList<Conversation>> ConversationApi::getAll()
{
    ApiRequest request_ = req("GET", "/conversations");
    co_return apiread::list<Conversation>(co_await m_client.send(std::move(request_)));
}

ApiTask<Conversation> ConversationApi::getConversation(QString conversationId)
{
    ApiRequest request_ = req("GET", conversationPath(conversationId));
    co_return apiread::record<Conversation>(co_await m_client.send(std::move(request_)));
}

ApiTask<Conversation> ConversationApi::createDirectConversation(QString userId)
{
    // The id here is a user id, not a conversation id, so the path is built directly rather than
    // through conversationPath. The POST has no body.
    ApiRequest request_ = req("POST", QStringLiteral("/conversations/direct/") + seg(userId));
    co_return apiread::record<Conversation>(co_await m_client.send(std::move(request_)));
}

ApiTask<Conversation> ConversationApi::createGroupConversation(QStringList memberUserIds,
                                                               std::optional<QString> name)
{
    // Member ids go as an array in the given order; an empty list still sends an empty array.
    QJsonObject body{{"memberUserIds", QJsonArray::fromStringList(memberUserIds)}};
    // A name is added only when given: nullopt omits the key, while an empty string sends "name":
    // "".
    if (name)
        body.insert("name", *name);
    ApiRequest request_ = req("POST", "/conversations/group", body);
    co_return apiread::record<Conversation>(co_await m_client.send(std::move(request_)));
}

ApiTask<Conversation> ConversationApi::addMembers(QString conversationId, QStringList userIds,
                                                  std::optional<QString> name)
{
    // The reply is the whole updated Conversation, read as a record.
    QJsonObject body{{"userIds", QJsonArray::fromStringList(userIds)}};
    if (name)
        body.insert("name", *name);
    ApiRequest request_ = req("POST", conversationPath(conversationId) + "/members", body);
    co_return apiread::record<Conversation>(co_await m_client.send(std::move(request_)));
}

ApiTask<Conversation> ConversationApi::updateConversation(QString conversationId, QString name)
{
    // Unlike create and addMembers, the name is always sent here.
    ApiRequest request_ = req("PATCH", conversationPath(conversationId), QJsonObject{{"name", name}});
    co_return apiread::record<Conversation>(co_await m_client.send(std::move(request_)));
}

ApiTask<MessagePage> ConversationApi::getMessages(QString conversationId, std::optional<QString> before,
                                                  int limit)
{
    ApiQuery query;
    // before is passed as the optional it came in. limit is wrapped in a set optional so it always
    // carries a value, such as the default 50.
    query.add(QStringLiteral("before"), before).add(QStringLiteral("limit"), std::optional<int>(limit));
    // std::nullopt fills the body slot so the query can be passed to this GET.
    ApiRequest request_ = req("GET", conversationPath(conversationId) + "/messages", std::nullopt, query);
    co_return apiread::record<MessagePage>(co_await m_client.send(std::move(request_)));
}

ApiTask<MessageContext> ConversationApi::getMessageContext(QString conversationId, QString messageId,
                                                           int before, int after)
{
    ApiQuery query;
    // Both counts are always passed; with the defaults the query carries before=25 and after=25.
    query.add(QStringLiteral("before"), std::optional<int>(before))
        .add(QStringLiteral("after"), std::optional<int>(after));
    ApiRequest request_ =
        req("GET", conversationPath(conversationId) + "/messages/" + seg(messageId) + "/context",
            std::nullopt, query);
    co_return apiread::record<MessageContext>(co_await m_client.send(std::move(request_)));
}

ApiTask<Message> ConversationApi::sendMessage(QString conversationId, ConversationMessageDraft draft)
{
    // draft.toJson() decides which of the optional keys appear in the body.
    ApiRequest request_ = req("POST", conversationPath(conversationId) + "/messages", draft.toJson());
    co_return apiread::record<Message>(co_await m_client.send(std::move(request_)));
}

ApiTask<Message> ConversationApi::editMessage(QString conversationId, QString messageId, QString content,
                                              bool suppressLinkPreview)
{
    ApiRequest request_ = req("PATCH", conversationPath(conversationId) + "/messages/" + seg(messageId),
                              editBody(content, suppressLinkPreview));
    co_return apiread::record<Message>(co_await m_client.send(std::move(request_)));
}

ApiTask<void> ConversationApi::deleteMessage(QString conversationId, QString messageId)
{
    ApiRequest request_ = req("DELETE", conversationPath(conversationId) + "/messages/" + seg(messageId));
    // The reply is read with none, so only success or the error is kept.
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<void> ConversationApi::reportMessage(QString conversationId, QString messageId,
                                             std::optional<QString> reason)
{
    // The optional reason is handed to reportBody as it came in.
    ApiRequest request_ =
        req("POST", conversationPath(conversationId) + "/messages/" + seg(messageId) + "/report",
            reportBody(reason));
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<void> ConversationApi::clearAllReactions(QString conversationId, QString messageId)
{
    ApiRequest request_ =
        req("DELETE", conversationPath(conversationId) + "/messages/" + seg(messageId) + "/reactions");
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<QJsonObject> ConversationApi::getReactionDetails(QString conversationId, QString messageId,
                                                         ReactionKey key)
{
    // For this GET the reaction key travels in the query, while addReaction and removeReaction
    // send it as a JSON body.
    ApiRequest request_ =
        req("GET", conversationPath(conversationId) + "/messages/" + seg(messageId) + "/reactions/details",
            std::nullopt, reactionQuery(key));
    co_return apiread::object(co_await m_client.send(std::move(request_)));
}

ApiTask<QList<Reaction>> ConversationApi::addReaction(QString conversationId, QString messageId,
                                                      ReactionKey key)
{
    ApiRequest request_ =
        req("PUT", conversationPath(conversationId) + "/messages/" + seg(messageId) + "/reactions/me",
            key.toJson());
    // The reply is converted by reactions into the QList<Reaction> result, not by an apiread
    // reader.
    co_return reactions(co_await m_client.send(std::move(request_)));
}

ApiTask<QList<Reaction>> ConversationApi::removeReaction(QString conversationId, QString messageId,
                                                         ReactionKey key)
{
    ApiRequest request_ =
        req("DELETE", conversationPath(conversationId) + "/messages/" + seg(messageId) + "/reactions/me",
            key.toJson());
    // This DELETE carries key.toJson() as its body, the same body the PUT in addReaction sends.
    co_return reactions(co_await m_client.send(std::move(request_)));
}

ApiTask<QJsonObject> ConversationApi::joinVoice(QString conversationId)
{
    // The reply is returned as a raw QJsonObject, not parsed into a record.
    ApiRequest request_ = req("POST", conversationPath(conversationId) + "/voice/join");
    co_return apiread::object(co_await m_client.send(std::move(request_)));
}

ApiTask<void> ConversationApi::leaveVoice(QString conversationId)
{
    ApiRequest request_ = req("POST", conversationPath(conversationId) + "/voice/leave");
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<QList<VoiceParticipant>> ConversationApi::getVoiceParticipants(QString conversationId)
{
    ApiRequest request_ = req("GET", conversationPath(conversationId) + "/voice/participants");
    co_return apiread::list<VoiceParticipant>(co_await m_client.send(std::move(request_)));
}

ApiTask<void> ConversationApi::pingVoice(QString conversationId)
{
    // The POST has no body, and only success or the error comes back.
    ApiRequest request_ = req("POST", conversationPath(conversationId) + "/voice/ping");
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
