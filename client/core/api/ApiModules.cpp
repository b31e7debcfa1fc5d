/*
 * Implements every endpoint call of the API modules, together with the JSON bodies they send and
 * the few result records they read. Each call builds an ApiRequest with the local req() helper
 * (method, path, optional body, ordered query), hands it to ApiClient::send, awaits the raw result
 * and converts it with one reader. That reader is apiread::record or list for typed records,
 * apiread::none when only success matters, apiread::object or array for untyped JSON, or a local
 * reader for reactions, single text fields and optional messages. Every identifier goes into a
 * path through seg(), so each one stays a single segment. The calls keep no state of their own
 * beyond the client reference each module holds. NotificationApi::getCenter is the only call that
 * runs requests concurrently.
 */
#include "ApiModules.h"

using namespace recordjson;

namespace {

// Fills an ApiRequest field by field. The defaults let a bodiless GET be written as req("GET",
// path). A std::nullopt body means no body at all, which is not the same as an empty QJsonObject{}
// body.
ApiRequest req(const char *method, QString path, std::optional<QJsonValue> body = std::nullopt,
               ApiQuery query = {})
{
    ApiRequest r;
    r.method = QByteArray(method);
    r.path = std::move(path);
    r.body = std::move(body);
    r.query = std::move(query);
    return r;
}

// Turns an absent optional into an explicit JSON null, so the key is still sent. For example, an
// absent replyToMessageId gives "replyToMessageId": null instead of dropping the key.
QJsonValue orNull(const std::optional<QString> &value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// Prefix for paths below one server. It ends in a slash, so S + seg(id) yields "/servers/"
// followed by the segment. The collection calls write "/servers" without the slash.
const QString S = QStringLiteral("/servers/");

} // namespace

// --- bodies

QJsonObject UploadRequest::toJson() const
{
    // size is written as a JSON number. A 2048-byte file sends "size": 2048 alongside the given
    // fileName and contentType.
    return {{QStringLiteral("fileName"), fileName},
            {QStringLiteral("contentType"), contentType},
            {QStringLiteral("size"), double(size)}};
}

QJsonObject ReactionKey::toJson() const
{
    // When both are set, customEmojiId takes precedence and is the only key sent. With neither
    // set, the body is {"unicodeEmoji": ""}.
    if (customEmojiId)
        return {{QStringLiteral("customEmojiId"), *customEmojiId}};
    return {{QStringLiteral("unicodeEmoji"), unicodeEmoji.value_or(QString())}};
}

// Query form of a ReactionKey, for the GET call that carries no body. Unlike toJson, a key with
// neither value produces an empty query, because ApiQuery::add skips absent values.
static ApiQuery reactionQuery(const ReactionKey &key)
{
    ApiQuery query;
    if (key.customEmojiId)
        query.add(QStringLiteral("customEmojiId"), key.customEmojiId);
    else
        query.add(QStringLiteral("unicodeEmoji"), key.unicodeEmoji);
    return query;
}

QJsonObject RegisterRequest::toJson() const
{
    // Each (slug, version) pair becomes a {slug, version} object in the array, in the container's
    // iteration order.
    QJsonArray accepted;
    for (const auto &[slug, version] : acceptedLegalDocuments)
        accepted.append(QJsonObject{{QStringLiteral("slug"), slug}, {QStringLiteral("version"), version}});
    QJsonObject body{{QStringLiteral("username"), username},
                     {QStringLiteral("email"), email},
                     {QStringLiteral("password"), password},
                     {QStringLiteral("acceptedLegalDocuments"), accepted}};
    // displayName is optional at registration. It is trimmed and sent only when something remains:
    // "  Ann " sends "Ann", and "   " sends no displayName key at all.
    const QString name = displayName.trimmed();
    if (!name.isEmpty())
        body.insert(QStringLiteral("displayName"), name);
    return body;
}

QJsonObject RoleUpdate::toJson() const
{
    // All five fields are always sent. A field the caller leaves at its default goes out as that
    // default and is never omitted. permissions becomes a JSON array of strings.
    return {{QStringLiteral("name"), name},
            {QStringLiteral("colorHex"), colorHex},
            {QStringLiteral("permissions"), QJsonArray::fromStringList(permissions)},
            {QStringLiteral("displaySeparately"), displaySeparately},
            {QStringLiteral("mentionable"), mentionable}};
}

QJsonObject UserUpdate::toJson() const
{
    // Only the fields that are set go into the body. An update with nothing set sends {}, and one
    // with only status set sends just {"status": ...}.
    QJsonObject body;
    if (status)
        body.insert(QStringLiteral("status"), *status);
    if (displayName)
        body.insert(QStringLiteral("displayName"), *displayName);
    if (allowDirectMessagesFromNonFriends)
        body.insert(QStringLiteral("allowDirectMessagesFromNonFriends"), *allowDirectMessagesFromNonFriends);
    return body;
}

QJsonObject ChannelMessageDraft::toJson() const
{
    // Each outgoing attachment is reduced to its objectKey and fileName. Nothing else from
    // OutgoingAttachment is sent.
    QJsonArray list;
    for (const OutgoingAttachment &a : attachments)
        list.append(QJsonObject{{QStringLiteral("objectKey"), a.objectKey},
                                {QStringLiteral("fileName"), a.fileName}});
    // The content, replyToMessageId and attachments keys are always present. No reply sends null,
    // and no attachments sends an empty array.
    QJsonObject body{{QStringLiteral("content"), content},
                     {QStringLiteral("replyToMessageId"), orNull(replyToMessageId)},
                     {QStringLiteral("attachments"), list}};
    // linkPreview and suppressLinkPreview are added only when set. suppressLinkPreview is never
    // sent as false; it is left out instead.
    if (linkPreview)
        body.insert(QStringLiteral("linkPreview"), *linkPreview);
    if (suppressLinkPreview)
        body.insert(QStringLiteral("suppressLinkPreview"), true);
    return body;
}

QJsonObject ConversationMessageDraft::toJson() const
{
    // Conversation drafts carry only content and the two link-preview fields. No reply or
    // attachment keys are sent. The link-preview fields follow the same rules as channel drafts.
    QJsonObject body{{QStringLiteral("content"), content}};
    if (linkPreview)
        body.insert(QStringLiteral("linkPreview"), *linkPreview);
    if (suppressLinkPreview)
        body.insert(QStringLiteral("suppressLinkPreview"), true);
    return body;
}

// Edit body shared by channel and conversation edits. content is always sent, and
// suppressLinkPreview only when true, for example {"content":"hi","suppressLinkPreview":true}.
static QJsonObject editBody(const QString &content, bool suppressLinkPreview)
{
    QJsonObject body{{QStringLiteral("content"), content}};
    if (suppressLinkPreview)
        body.insert(QStringLiteral("suppressLinkPreview"), true);
    return body;
}

// An absent reason gives an empty object {}, not a null reason key. The report calls still send
// this object as their body.
static QJsonObject reportBody(const std::optional<QString> &reason)
{
    return reason ? QJsonObject{{QStringLiteral("reason"), *reason}} : QJsonObject{};
}

// --- result records

std::optional<MemberDirectoryPage> MemberDirectoryPage::fromJson(const QJsonValue &value)
{
    // Anything but an object fails the whole page, and apiread::record then turns that into an
    // unexpected-body error. Inside an object, members is read as a record list and nextCursor
    // through optString.
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    return MemberDirectoryPage{readRecordList<ServerMember>(o.value(QLatin1String("members"))),
                               optString(o, QLatin1String("nextCursor"))};
}

std::optional<MentionPreference> MentionPreference::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    // true is passed as boolean()'s fallback argument for mentionsEnabled. userId is read as text.
    return MentionPreference{string(o, QLatin1String("userId")),
                             boolean(o, QLatin1String("mentionsEnabled"), true)};
}

std::optional<DirectInviteResult> DirectInviteResult::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    // The nested invite is required. If it does not read as an Invite, the whole result is
    // rejected, even when conversationId is present.
    const std::optional<Invite> invite = Invite::fromJson(o.value(QLatin1String("invite")));
    if (!invite)
        return std::nullopt;
    return DirectInviteResult{*invite, string(o, QLatin1String("conversationId"))};
}

namespace {

// Reads the reactions array carried in an object by the add and remove reaction answers. There is
// no shape check: a body that is not an object, or that lacks the key, still yields success rather
// than an unexpected-body error.
ApiResult<QList<Reaction>> reactions(const ApiResult<QJsonValue> &raw)
{
    if (!raw)
        return ApiResult<QList<Reaction>>::fail(raw.error());
    return ApiResult<QList<Reaction>>::ok(
        readRecordList<Reaction>(raw.value().toObject().value(QLatin1String("reactions"))));
}

// Used for note content and attachment access URLs. A non-object body reads as an empty object and
// fails like a missing key. Only a JSON string succeeds, an empty one included.
ApiResult<QString> stringField(const ApiResult<QJsonValue> &raw, QLatin1StringView key)
{
    if (!raw)
        return ApiResult<QString>::fail(raw.error());
    const QJsonValue v = raw.value().toObject().value(key);
    if (!v.isString())
        return ApiResult<QString>::fail(apiread::unexpectedBody(QStringLiteral("text field expected")));
    return ApiResult<QString>::ok(v.toString());
}

// Reader for pin and unpin. A failure passes through. A success always stays a success, holding
// whatever Message::fromJson yields, so a body that does not read as a Message is not an error
// here, unlike apiread::record.
ApiResult<std::optional<Message>> optionalMessage(const ApiResult<QJsonValue> &raw)
{
    if (!raw)
        return ApiResult<std::optional<Message>>::fail(raw.error());
    return ApiResult<std::optional<Message>>::ok(Message::fromJson(raw.value()));
}

} // namespace

// --- authApi / legalApi

ApiTask<AuthResult> AuthApi::registerAccount(RegisterRequest request)
{
    // Each auth call expects an AuthResult record. A 2xx answer whose body does not read as one
    // fails with an unexpected-body error from apiread::record.
    ApiRequest request_ = req("POST", "/auth/register", request.toJson());
    co_return apiread::record<AuthResult>(co_await m_client.send(std::move(request_)));
}

ApiTask<AuthResult> AuthApi::login(QString identifier, QString password)
{
    // Credentials go only in the JSON body, never in the path or query, so they never appear in
    // the URL that urlFor() reports.
    ApiRequest request_ =
        req("POST", "/auth/login", QJsonObject{{"identifier", identifier}, {"password", password}});
    co_return apiread::record<AuthResult>(co_await m_client.send(std::move(request_)));
}

ApiTask<AuthResult> AuthApi::exchangeHandoff(QString code)
{
    ApiRequest request_ = req("POST", "/auth/handoff/exchange", QJsonObject{{"code", code}});
    co_return apiread::record<AuthResult>(co_await m_client.send(std::move(request_)));
}

ApiTask<AuthResult> AuthApi::refresh(QString token)
{
    // The token to refresh travels in the body under "token". The request still goes through
    // send(), like every other call.
    ApiRequest request_ = req("POST", "/auth/refresh", QJsonObject{{"token", token}});
    co_return apiread::record<AuthResult>(co_await m_client.send(std::move(request_)));
}

ApiTask<LegalCatalog> LegalApi::getCatalog()
{
    // A plain GET with no body and no query. The catalog must read as a LegalCatalog record.
    ApiRequest request_ = req("GET", "/legal/catalog");
    co_return apiread::record<LegalCatalog>(co_await m_client.send(std::move(request_)));
}

// --- serverApi

ApiTask<QList<Server>> ServerApi::getAll()
{
    // The collection path has no trailing slash. The answer must be a JSON array, or the call
    // fails as an unexpected body.
    ApiRequest request_ = req("GET", "/servers");
    co_return apiread::list<Server>(co_await m_client.send(std::move(request_)));
}
ApiTask<Server> ServerApi::getServer(QString serverId)
{
    ApiRequest request_ = req("GET", S + seg(serverId));
    co_return apiread::record<Server>(co_await m_client.send(std::move(request_)));
}
ApiTask<Server> ServerApi::create(QString name)
{
    // Creating posts to the collection path and updating patches the item path. Both send only the
    // name and read back the Server.
    ApiRequest request_ = req("POST", "/servers", QJsonObject{{"name", name}});
    co_return apiread::record<Server>(co_await m_client.send(std::move(request_)));
}
ApiTask<Server> ServerApi::update(QString serverId, QString name)
{
    ApiRequest request_ = req("PATCH", S + seg(serverId), QJsonObject{{"name", name}});
    co_return apiread::record<Server>(co_await m_client.send(std::move(request_)));
}
ApiTask<UploadSession> ServerApi::createIconUploadSession(QString serverId, UploadRequest upload)
{
    // Icon changes take two calls here. This one returns an UploadSession for the file that upload
    // describes, and finalizeIconUpload later sends an objectKey and returns the updated Server.
    // No call in this file transfers the file bytes.
    ApiRequest request_ = req("POST", S + seg(serverId) + "/icon/upload-session", upload.toJson());
    co_return apiread::record<UploadSession>(co_await m_client.send(std::move(request_)));
}
ApiTask<Server> ServerApi::finalizeIconUpload(QString serverId, QString objectKey)
{
    ApiRequest request_ =
        req("POST", S + seg(serverId) + "/icon/complete", QJsonObject{{"objectKey", objectKey}});
    co_return apiread::record<Server>(co_await m_client.send(std::move(request_)));
}
ApiTask<Server> ServerApi::deleteIcon(QString serverId)
{
    // Removing the icon also answers with the updated Server record, which must read as one.
    ApiRequest request_ = req("DELETE", S + seg(serverId) + "/icon");
    co_return apiread::record<Server>(co_await m_client.send(std::move(request_)));
}
ApiTask<UploadSession> ServerApi::createBackgroundUploadSession(QString serverId, UploadRequest upload)
{
    // Follows the same two-call pattern as the icon, under the /background path.
    ApiRequest request_ = req("POST", S + seg(serverId) + "/background/upload-session", upload.toJson());
    co_return apiread::record<UploadSession>(co_await m_client.send(std::move(request_)));
}
ApiTask<Server> ServerApi::finalizeBackgroundUpload(QString serverId, QString objectKey)
{
    ApiRequest request_ =
        req("POST", S + seg(serverId) + "/background/complete", QJsonObject{{"objectKey", objectKey}});
    co_return apiread::record<Server>(co_await m_client.send(std::move(request_)));
}
ApiTask<Server> ServerApi::deleteBackground(QString serverId)
{
    ApiRequest request_ = req("DELETE", S + seg(serverId) + "/background");
    co_return apiread::record<Server>(co_await m_client.send(std::move(request_)));
}
ApiTask<void> ServerApi::deleteServer(QString serverId)
{
    // Deleting a server and leaving it differ only in path: the server itself versus the caller's
    // /membership. Both report only success or failure.
    ApiRequest request_ = req("DELETE", S + seg(serverId));
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<void> ServerApi::leave(QString serverId)
{
    ApiRequest request_ = req("DELETE", S + seg(serverId) + "/membership");
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<QList<Channel>> ServerApi::getChannels(QString serverId)
{
    // Channels and categories are fetched by separate calls, each read as its own record list.
    ApiRequest request_ = req("GET", S + seg(serverId) + "/channels");
    co_return apiread::list<Channel>(co_await m_client.send(std::move(request_)));
}
ApiTask<QList<ChannelCategory>> ServerApi::getChannelCategories(QString serverId)
{
    ApiRequest request_ = req("GET", S + seg(serverId) + "/channels/categories");
    co_return apiread::list<ChannelCategory>(co_await m_client.send(std::move(request_)));
}
ApiTask<Channel> ServerApi::createChannel(QString serverId, QString name, std::optional<QString> topic,
                                          QString type, std::optional<QString> categoryId)
{
    // topic and categoryId are always present in the body, as null when absent. name and type are
    // sent as given.
    ApiRequest request_ = req(
        "POST", S + seg(serverId) + "/channels",
        QJsonObject{
            {"name", name}, {"topic", orNull(topic)}, {"type", type}, {"categoryId", orNull(categoryId)}});
    co_return apiread::record<Channel>(co_await m_client.send(std::move(request_)));
}
ApiTask<Channel> ServerApi::updateChannel(QString serverId, QString channelId, QString name,
                                          std::optional<QString> topic)
{
    // The update always sends name and topic together. Passing no topic sends "topic": null rather
    // than omitting the key.
    ApiRequest request_ = req("PATCH", S + seg(serverId) + "/channels/" + seg(channelId),
                              QJsonObject{{"name", name}, {"topic", orNull(topic)}});
    co_return apiread::record<Channel>(co_await m_client.send(std::move(request_)));
}
ApiTask<void> ServerApi::deleteChannel(QString serverId, QString channelId)
{
    ApiRequest request_ = req("DELETE", S + seg(serverId) + "/channels/" + seg(channelId));
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<ChannelCategory> ServerApi::createCategory(QString serverId, QString name)
{
    // A new category needs only a name and answers with the created ChannelCategory.
    ApiRequest request_ =
        req("POST", S + seg(serverId) + "/channels/categories", QJsonObject{{"name", name}});
    co_return apiread::record<ChannelCategory>(co_await m_client.send(std::move(request_)));
}
ApiTask<ChannelCategory> ServerApi::updateCategory(QString serverId, QString categoryId, QString name)
{
    ApiRequest request_ = req("PATCH", S + seg(serverId) + "/channels/categories/" + seg(categoryId),
                              QJsonObject{{"name", name}});
    co_return apiread::record<ChannelCategory>(co_await m_client.send(std::move(request_)));
}
ApiTask<void> ServerApi::deleteCategory(QString serverId, QString categoryId)
{
    ApiRequest request_ = req("DELETE", S + seg(serverId) + "/channels/categories/" + seg(categoryId));
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<void> ServerApi::reorderChannelLayout(QString serverId, QList<LayoutPosition> categories,
                                              QList<LayoutPosition> channels)
{
    // Categories carry only id and position, while channels also carry categoryId, which is null
    // for a channel outside any category. For example, one category "a" at 0 and one uncategorised
    // channel "x" at 0 send
    // {"categories":[{"id":"a","position":0}],"channels":[{"id":"x","categoryId":null,"position":0}]}.
    QJsonArray cats, chans;
    for (const LayoutPosition &c : categories)
        cats.append(QJsonObject{{"id", c.id}, {"position", c.position}});
    for (const LayoutPosition &c : channels)
        chans.append(
            QJsonObject{{"id", c.id}, {"categoryId", orNull(c.categoryId)}, {"position", c.position}});
    // Both lists go in one PUT, so the category and channel layout are sent together.
    ApiRequest request_ = req("PUT", S + seg(serverId) + "/channels/layout",
                              QJsonObject{{"categories", cats}, {"channels", chans}});
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<QList<ServerMember>> ServerApi::getMembers(QString serverId)
{
    ApiRequest request_ = req("GET", S + seg(serverId) + "/members");
    // Unpaged member list, in contrast to getMemberDirectoryPage below.
    co_return apiread::list<ServerMember>(co_await m_client.send(std::move(request_)));
}
ApiTask<MemberDirectoryPage> ServerApi::getMemberDirectoryPage(QString serverId, int limit,
                                                               std::optional<QString> cursor)
{
    // limit is always sent, and cursor only when given, in that order. For example, limit 50 with
    // no cursor yields the single parameter limit=50. A caller can pass a page's nextCursor here
    // to ask for the following page.
    ApiQuery query;
    query.add(QStringLiteral("limit"), std::optional<int>(limit)).add(QStringLiteral("cursor"), cursor);
    ApiRequest request_ = req("GET", S + seg(serverId) + "/members/directory", std::nullopt, query);
    co_return apiread::record<MemberDirectoryPage>(co_await m_client.send(std::move(request_)));
}
ApiTask<QList<ReadState>> ServerApi::getChannelReadStates(QString serverId)
{
    ApiRequest request_ = req("GET", S + seg(serverId) + "/read-states");
    // Read states for all channels of the server come back as a list. Elements that are not
    // ReadState records do not fail the call.
    co_return apiread::list<ReadState>(co_await m_client.send(std::move(request_)));
}
ApiTask<QList<Role>> ServerApi::getRoles(QString serverId)
{
    ApiRequest request_ = req("GET", S + seg(serverId) + "/roles");
    co_return apiread::list<Role>(co_await m_client.send(std::move(request_)));
}
ApiTask<QJsonArray> ServerApi::getCommands(QString serverId)
{
    ApiRequest request_ = req("GET", S + seg(serverId) + "/commands");
    // Server commands stay untyped and come back as the raw array.
    co_return apiread::array(co_await m_client.send(std::move(request_)));
}
ApiTask<QList<CustomEmoji>> ServerApi::getEmojis(QString serverId)
{
    ApiRequest request_ = req("GET", S + seg(serverId) + "/emojis");
    co_return apiread::list<CustomEmoji>(co_await m_client.send(std::move(request_)));
}
ApiTask<UploadSession> ServerApi::createEmojiUploadSession(QString serverId, UploadRequest upload)
{
    // The emoji upload session follows the same pattern as icons. createEmoji then sends the
    // objectKey.
    ApiRequest request_ = req("POST", S + seg(serverId) + "/emojis/upload-session", upload.toJson());
    co_return apiread::record<UploadSession>(co_await m_client.send(std::move(request_)));
}
ApiTask<CustomEmoji> ServerApi::createEmoji(QString serverId, QString name, QString objectKey,
                                            bool isAnimated)
{
    // Creating an emoji sends the name, an objectKey and isAnimated as given, and reads back the
    // CustomEmoji.
    ApiRequest request_ =
        req("POST", S + seg(serverId) + "/emojis",
            QJsonObject{{"name", name}, {"objectKey", objectKey}, {"isAnimated", isAnimated}});
    co_return apiread::record<CustomEmoji>(co_await m_client.send(std::move(request_)));
}
ApiTask<CustomEmoji> ServerApi::updateEmoji(QString serverId, QString emojiId, QString name)
{
    ApiRequest request_ =
        req("PATCH", S + seg(serverId) + "/emojis/" + seg(emojiId), QJsonObject{{"name", name}});
    co_return apiread::record<CustomEmoji>(co_await m_client.send(std::move(request_)));
}
ApiTask<void> ServerApi::deleteEmoji(QString serverId, QString emojiId)
{
    ApiRequest request_ = req("DELETE", S + seg(serverId) + "/emojis/" + seg(emojiId));
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<Role> ServerApi::createRole(QString serverId)
{
    // Sends an empty JSON object as the body rather than no body. The new Role comes back and can
    // then be changed with updateRole.
    ApiRequest request_ = req("POST", S + seg(serverId) + "/roles", QJsonObject{});
    co_return apiread::record<Role>(co_await m_client.send(std::move(request_)));
}
ApiTask<Role> ServerApi::updateRole(QString serverId, QString roleId, RoleUpdate update)
{
    // The full RoleUpdate is sent, with all five of its fields included.
    ApiRequest request_ = req("PATCH", S + seg(serverId) + "/roles/" + seg(roleId), update.toJson());
    co_return apiread::record<Role>(co_await m_client.send(std::move(request_)));
}
ApiTask<void> ServerApi::deleteRole(QString serverId, QString roleId)
{
    ApiRequest request_ = req("DELETE", S + seg(serverId) + "/roles/" + seg(roleId));
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<void> ServerApi::reorderRoles(QString serverId, QStringList roleIds)
{
    // roleIds goes as a JSON array in the order of the QStringList, in a single PUT.
    ApiRequest request_ = req("PUT", S + seg(serverId) + "/roles/order",
                              QJsonObject{{"roleIds", QJsonArray::fromStringList(roleIds)}});
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<void> ServerApi::updateMemberRoles(QString serverId, QString userId, QStringList roleIds)
{
    // The member's roles are sent as one array in the order given, by PUT under that member's
    // path.
    ApiRequest request_ = req("PUT", S + seg(serverId) + "/members/" + seg(userId) + "/roles",
                              QJsonObject{{"roleIds", QJsonArray::fromStringList(roleIds)}});
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<void> ServerApi::updateMemberMute(QString serverId, QString userId, bool isMuted)
{
    ApiRequest request_ = req("PUT", S + seg(serverId) + "/members/" + seg(userId) + "/mute",
                              QJsonObject{{"isMuted", isMuted}});
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<void> ServerApi::applyMemberTimeout(QString serverId, QString userId, MemberTimeout timeout)
{
    // All three keys are always sent. An absent durationMinutes goes as a default QJsonValue,
    // which is JSON null, and untilUtc and reason become null through orNull. For example,
    // durationMinutes 10 alone sends {"durationMinutes":10,"untilUtc":null,"reason":null}.
    const QJsonObject body{
        {"durationMinutes", timeout.durationMinutes ? QJsonValue(*timeout.durationMinutes) : QJsonValue()},
        {"untilUtc", orNull(timeout.untilUtc)},
        {"reason", orNull(timeout.reason)}};
    ApiRequest request_ = req("PUT", S + seg(serverId) + "/members/" + seg(userId) + "/timeout", body);
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<void> ServerApi::clearMemberTimeout(QString serverId, QString userId)
{
    ApiRequest request_ = req("DELETE", S + seg(serverId) + "/members/" + seg(userId) + "/timeout");
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<void> ServerApi::applyMemberBan(QString serverId, QString userId, std::optional<QString> reason,
                                        bool isActive)
{
    // reason goes as null when absent, and isActive is always sent.
    ApiRequest request_ = req("PUT", S + seg(serverId) + "/members/" + seg(userId) + "/ban",
                              QJsonObject{{"reason", orNull(reason)}, {"isActive", isActive}});
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<void> ServerApi::clearMemberBan(QString serverId, QString userId)
{
    // Clearing a ban, like clearing a timeout, uses DELETE on the same path that the PUT set it
    // on.
    ApiRequest request_ = req("DELETE", S + seg(serverId) + "/members/" + seg(userId) + "/ban");
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<void> ServerApi::moveMemberVoiceChannel(QString serverId, QString userId,
                                                std::optional<QString> channelId)
{
    // A null channelId is still sent as an explicit null key, not left out.
    ApiRequest request_ = req("PUT", S + seg(serverId) + "/members/" + seg(userId) + "/voice-channel",
                              QJsonObject{{"channelId", orNull(channelId)}});
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<void> ServerApi::kickMember(QString serverId, QString userId)
{
    // Kicking deletes the member entry of the given user, while leave() deletes the caller's own
    // /membership.
    ApiRequest request_ = req("DELETE", S + seg(serverId) + "/members/" + seg(userId));
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<QJsonArray> ServerApi::getBans(QString serverId)
{
    // Bans and moderation logs come back as a raw QJsonArray, with no record reading.
    ApiRequest request_ = req("GET", S + seg(serverId) + "/bans");
    co_return apiread::array(co_await m_client.send(std::move(request_)));
}
ApiTask<QJsonArray> ServerApi::getModerationLogs(QString serverId)
{
    ApiRequest request_ = req("GET", S + seg(serverId) + "/moderation/logs");
    co_return apiread::array(co_await m_client.send(std::move(request_)));
}
ApiTask<QJsonArray> ServerApi::getChannelPermissions(QString serverId, QString channelId)
{
    // Channel and category permission overrides use the same shape: read back as a raw array, and
    // replaced by a PUT of {"overrides": array}.
    ApiRequest request_ = req("GET", S + seg(serverId) + "/channels/" + seg(channelId) + "/permissions");
    co_return apiread::array(co_await m_client.send(std::move(request_)));
}
ApiTask<void> ServerApi::replaceChannelPermissions(QString serverId, QString channelId, QJsonArray overrides)
{
    ApiRequest request_ = req("PUT", S + seg(serverId) + "/channels/" + seg(channelId) + "/permissions",
                              QJsonObject{{"overrides", overrides}});
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<QJsonArray> ServerApi::getCategoryPermissions(QString serverId, QString categoryId)
{
    // Category permissions live under /categories/, not under /channels/categories/ where the
    // other category calls are.
    ApiRequest request_ = req("GET", S + seg(serverId) + "/categories/" + seg(categoryId) + "/permissions");
    co_return apiread::array(co_await m_client.send(std::move(request_)));
}
ApiTask<void> ServerApi::replaceCategoryPermissions(QString serverId, QString categoryId,
                                                    QJsonArray overrides)
{
    ApiRequest request_ = req("PUT", S + seg(serverId) + "/categories/" + seg(categoryId) + "/permissions",
                              QJsonObject{{"overrides", overrides}});
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<MentionPreference> ServerApi::updateOwnMentionPreference(QString serverId, bool mentionsEnabled)
{
    // The answer is read as a MentionPreference, and its reader rejects anything but an object.
    ApiRequest request_ = req("PUT", S + seg(serverId) + "/membership/mentions",
                              QJsonObject{{"mentionsEnabled", mentionsEnabled}});
    co_return apiread::record<MentionPreference>(co_await m_client.send(std::move(request_)));
}
ApiTask<QList<ChannelVoiceSnapshot>> ServerApi::getVoiceState(QString serverId)
{
    ApiRequest request_ = req("GET", S + seg(serverId) + "/voice-state");
    // The voice state is one ChannelVoiceSnapshot per element of the answer array.
    co_return apiread::list<ChannelVoiceSnapshot>(co_await m_client.send(std::move(request_)));
}
ApiTask<Invite> ServerApi::createInvite(QString serverId, std::optional<int> expiresInHours, bool isUnlimited)
{
    // expiresInHours goes as null when absent, and isUnlimited is always sent. For example, (24,
    // false) sends {"expiresInHours":24,"isUnlimited":false}.
    ApiRequest request_ =
        req("POST", S + seg(serverId) + "/invites",
            QJsonObject{{"expiresInHours", expiresInHours ? QJsonValue(*expiresInHours) : QJsonValue()},
                        {"isUnlimited", isUnlimited}});
    co_return apiread::record<Invite>(co_await m_client.send(std::move(request_)));
}
ApiTask<QList<Invite>> ServerApi::getInvites(QString serverId)
{
    ApiRequest request_ = req("GET", S + seg(serverId) + "/invites");
    co_return apiread::list<Invite>(co_await m_client.send(std::move(request_)));
}
ApiTask<void> ServerApi::deleteInvite(QString serverId, QString inviteId)
{
    ApiRequest request_ = req("DELETE", S + seg(serverId) + "/invites/" + seg(inviteId));
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<DirectInviteResult> ServerApi::sendDirectInvite(QString serverId, QString targetUserId)
{
    // The answer must carry a readable invite object, since DirectInviteResult::fromJson rejects
    // it otherwise.
    ApiRequest request_ = req("POST", S + seg(serverId) + "/invites/direct-messages",
                              QJsonObject{{"targetUserId", targetUserId}});
    co_return apiread::record<DirectInviteResult>(co_await m_client.send(std::move(request_)));
}

// --- inviteApi

ApiTask<InvitePreview> InviteApi::get(QString code)
{
    // The invite code, not an id, is the path segment, and it also passes through seg().
    ApiRequest request_ = req("GET", "/invites/" + seg(code));
    co_return apiread::record<InvitePreview>(co_await m_client.send(std::move(request_)));
}
ApiTask<Server> InviteApi::join(QString code)
{
    // Joining is a POST with no body at all, and it answers with the joined Server.
    ApiRequest request_ = req("POST", "/invites/" + seg(code) + "/join");
    co_return apiread::record<Server>(co_await m_client.send(std::move(request_)));
}

// --- userApi

ApiTask<User> UserApi::getMe()
{
    ApiRequest request_ = req("GET", "/users/me");
    co_return apiread::record<User>(co_await m_client.send(std::move(request_)));
}
ApiTask<User> UserApi::updateMe(UserUpdate update)
{
    // A PATCH carrying only the fields set in update. The whole User comes back.
    ApiRequest request_ = req("PATCH", "/users/me", update.toJson());
    co_return apiread::record<User>(co_await m_client.send(std::move(request_)));
}
ApiTask<UploadSession> UserApi::createAvatarUploadSession(UploadRequest upload)
{
    ApiRequest request_ = req("POST", "/users/me/avatar/upload-session", upload.toJson());
    co_return apiread::record<UploadSession>(co_await m_client.send(std::move(request_)));
}
ApiTask<User> UserApi::finalizeAvatarUpload(QString objectKey)
{
    // Finalizing, like deleting the avatar below, answers with the updated User record.
    ApiRequest request_ = req("POST", "/users/me/avatar/complete", QJsonObject{{"objectKey", objectKey}});
    co_return apiread::record<User>(co_await m_client.send(std::move(request_)));
}
ApiTask<User> UserApi::deleteAvatar()
{
    ApiRequest request_ = req("DELETE", "/users/me/avatar");
    co_return apiread::record<User>(co_await m_client.send(std::move(request_)));
}
ApiTask<QList<CustomEmoji>> UserApi::getEmojis()
{
    ApiRequest request_ = req("GET", "/users/me/emojis");
    co_return apiread::list<CustomEmoji>(co_await m_client.send(std::move(request_)));
}
ApiTask<QJsonObject> UserApi::getProfileSummary(QString userId)
{
    ApiRequest request_ = req("GET", "/users/" + seg(userId) + "/profile");
    // Profile summaries come back as a raw JSON object.
    co_return apiread::object(co_await m_client.send(std::move(request_)));
}
ApiTask<QString> UserApi::getNote(QString userId)
{
    ApiRequest request_ = req("GET", "/users/" + seg(userId) + "/note");
    // The note text is taken from the answer's content field. An answer without a text content
    // fails as an unexpected body.
    co_return stringField(co_await m_client.send(std::move(request_)), QLatin1String("content"));
}
ApiTask<QString> UserApi::saveNote(QString userId, QString content)
{
    ApiRequest request_ = req("PUT", "/users/" + seg(userId) + "/note", QJsonObject{{"content", content}});
    // Saving reads content back from the answer in the same way, so the result is the text the
    // answer carries, not the argument.
    co_return stringField(co_await m_client.send(std::move(request_)), QLatin1String("content"));
}

// --- friendsApi

ApiTask<FriendsOverview> FriendsApi::getOverview()
{
    ApiRequest request_ = req("GET", "/friends");
    co_return apiread::record<FriendsOverview>(co_await m_client.send(std::move(request_)));
}
ApiTask<QJsonArray> FriendsApi::search(QString q)
{
    ApiQuery query;
    // q is always sent, even when empty, because it is wrapped in an engaged optional. An empty
    // search sends q with an empty value.
    query.add(QStringLiteral("q"), std::optional<QString>(q));
    ApiRequest request_ = req("GET", "/friends/search", std::nullopt, query);
    co_return apiread::array(co_await m_client.send(std::move(request_)));
}
ApiTask<void> FriendsApi::sendRequest(QString targetUserId)
{
    // A new request is addressed by target user id. Accept, reject and cancel then address the
    // request by its own id in the path.
    ApiRequest request_ = req("POST", "/friends/requests", QJsonObject{{"targetUserId", targetUserId}});
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<void> FriendsApi::acceptRequest(QString requestId)
{
    // Accept and reject are POSTs with no body. Cancel is a DELETE on the request path itself.
    ApiRequest request_ = req("POST", "/friends/requests/" + seg(requestId) + "/accept");
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<void> FriendsApi::rejectRequest(QString requestId)
{
    ApiRequest request_ = req("POST", "/friends/requests/" + seg(requestId) + "/reject");
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<void> FriendsApi::cancelRequest(QString requestId)
{
    ApiRequest request_ = req("DELETE", "/friends/requests/" + seg(requestId));
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<void> FriendsApi::removeFriend(QString userId)
{
    // Removing a friend, like unblocking below, puts the other user's id in the path, not a
    // request or block id.
    ApiRequest request_ = req("DELETE", "/friends/" + seg(userId));
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<void> FriendsApi::blockUser(QString targetUserId)
{
    ApiRequest request_ = req("POST", "/friends/blocks", QJsonObject{{"targetUserId", targetUserId}});
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<void> FriendsApi::unblockUser(QString userId)
{
    ApiRequest request_ = req("DELETE", "/friends/blocks/" + seg(userId));
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

// --- conversationApi

static const QString C = QStringLiteral("/conversations/");

ApiTask<QList<Conversation>> ConversationApi::getAll()
{
    // The collection path is written without the trailing slash of C.
    ApiRequest request_ = req("GET", "/conversations");
    co_return apiread::list<Conversation>(co_await m_client.send(std::move(request_)));
}
ApiTask<Conversation> ConversationApi::getConversation(QString conversationId)
{
    ApiRequest request_ = req("GET", C + seg(conversationId));
    co_return apiread::record<Conversation>(co_await m_client.send(std::move(request_)));
}
ApiTask<Conversation> ConversationApi::createDirectConversation(QString userId)
{
    // The literal "direct/" follows the prefix, and the other user's id is the last segment. There
    // is no body.
    ApiRequest request_ = req("POST", C + "direct/" + seg(userId));
    co_return apiread::record<Conversation>(co_await m_client.send(std::move(request_)));
}
ApiTask<Conversation> ConversationApi::createGroupConversation(QStringList memberUserIds,
                                                               std::optional<QString> name)
{
    // name is added only when given, so an unnamed group sends just memberUserIds.
    QJsonObject body{{"memberUserIds", QJsonArray::fromStringList(memberUserIds)}};
    if (name)
        body.insert("name", *name);
    // This path is written out in full, not built from C, and is the same /conversations/group.
    ApiRequest request_ = req("POST", "/conversations/group", body);
    co_return apiread::record<Conversation>(co_await m_client.send(std::move(request_)));
}
ApiTask<Conversation> ConversationApi::addMembers(QString conversationId, QStringList userIds,
                                                  std::optional<QString> name)
{
    // Adding members can set a name in the same call. Without a name, the body holds only userIds.
    QJsonObject body{{"userIds", QJsonArray::fromStringList(userIds)}};
    if (name)
        body.insert("name", *name);
    ApiRequest request_ = req("POST", C + seg(conversationId) + "/members", body);
    co_return apiread::record<Conversation>(co_await m_client.send(std::move(request_)));
}
ApiTask<Conversation> ConversationApi::updateConversation(QString conversationId, QString name)
{
    ApiRequest request_ = req("PATCH", C + seg(conversationId), QJsonObject{{"name", name}});
    co_return apiread::record<Conversation>(co_await m_client.send(std::move(request_)));
}
ApiTask<MessagePage> ConversationApi::getMessages(QString conversationId, std::optional<QString> before,
                                                  int limit)
{
    ApiQuery query;
    // before comes first and only when given, and limit is always sent. For example, a first page
    // with limit 50 sends only limit=50, and a later one adds before with a message id.
    query.add(QStringLiteral("before"), before).add(QStringLiteral("limit"), std::optional<int>(limit));
    ApiRequest request_ = req("GET", C + seg(conversationId) + "/messages", std::nullopt, query);
    co_return apiread::record<MessagePage>(co_await m_client.send(std::move(request_)));
}
ApiTask<MessageContext> ConversationApi::getMessageContext(QString conversationId, QString messageId,
                                                           int before, int after)
{
    ApiQuery query;
    // Both counts are always sent, for example before=25 and after=25 around messageId.
    query.add(QStringLiteral("before"), std::optional<int>(before))
        .add(QStringLiteral("after"), std::optional<int>(after));
    ApiRequest request_ =
        req("GET", C + seg(conversationId) + "/messages/" + seg(messageId) + "/context", std::nullopt, query);
    co_return apiread::record<MessageContext>(co_await m_client.send(std::move(request_)));
}
ApiTask<Message> ConversationApi::sendMessage(QString conversationId, ConversationMessageDraft draft)
{
    // The conversation draft sends content and link-preview fields only.
    ApiRequest request_ = req("POST", C + seg(conversationId) + "/messages", draft.toJson());
    co_return apiread::record<Message>(co_await m_client.send(std::move(request_)));
}
ApiTask<Message> ConversationApi::editMessage(QString conversationId, QString messageId, QString content,
                                              bool suppressLinkPreview)
{
    // Edits share editBody with channel messages, and the edited Message comes back.
    ApiRequest request_ = req("PATCH", C + seg(conversationId) + "/messages/" + seg(messageId),
                              editBody(content, suppressLinkPreview));
    co_return apiread::record<Message>(co_await m_client.send(std::move(request_)));
}
ApiTask<void> ConversationApi::deleteMessage(QString conversationId, QString messageId)
{
    ApiRequest request_ = req("DELETE", C + seg(conversationId) + "/messages/" + seg(messageId));
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<void> ConversationApi::reportMessage(QString conversationId, QString messageId,
                                             std::optional<QString> reason)
{
    // Without a reason, the body is {}.
    ApiRequest request_ =
        req("POST", C + seg(conversationId) + "/messages/" + seg(messageId) + "/report", reportBody(reason));
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<void> ConversationApi::clearAllReactions(QString conversationId, QString messageId)
{
    // Clearing all reactions is a DELETE with no body and no reaction key.
    ApiRequest request_ =
        req("DELETE", C + seg(conversationId) + "/messages/" + seg(messageId) + "/reactions");
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<QJsonObject> ConversationApi::getReactionDetails(QString conversationId, QString messageId,
                                                         ReactionKey key)
{
    // Reaction details are fetched with GET, so the key goes in the query rather than in a body.
    ApiRequest request_ =
        req("GET", C + seg(conversationId) + "/messages/" + seg(messageId) + "/reactions/details",
            std::nullopt, reactionQuery(key));
    co_return apiread::object(co_await m_client.send(std::move(request_)));
}
ApiTask<QList<Reaction>> ConversationApi::addReaction(QString conversationId, QString messageId,
                                                      ReactionKey key)
{
    // Adding and removing the caller's own reaction send the key as a JSON body, even on DELETE.
    // Both read back the message's reactions list through reactions().
    ApiRequest request_ =
        req("PUT", C + seg(conversationId) + "/messages/" + seg(messageId) + "/reactions/me", key.toJson());
    co_return reactions(co_await m_client.send(std::move(request_)));
}
ApiTask<QList<Reaction>> ConversationApi::removeReaction(QString conversationId, QString messageId,
                                                         ReactionKey key)
{
    ApiRequest request_ = req(
        "DELETE", C + seg(conversationId) + "/messages/" + seg(messageId) + "/reactions/me", key.toJson());
    co_return reactions(co_await m_client.send(std::move(request_)));
}
ApiTask<QJsonObject> ConversationApi::joinVoice(QString conversationId)
{
    // The voice join answer is kept as a raw object.
    ApiRequest request_ = req("POST", C + seg(conversationId) + "/voice/join");
    co_return apiread::object(co_await m_client.send(std::move(request_)));
}
ApiTask<void> ConversationApi::leaveVoice(QString conversationId)
{
    ApiRequest request_ = req("POST", C + seg(conversationId) + "/voice/leave");
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<QList<VoiceParticipant>> ConversationApi::getVoiceParticipants(QString conversationId)
{
    ApiRequest request_ = req("GET", C + seg(conversationId) + "/voice/participants");
    // Participants are read as a record list, like other list answers.
    co_return apiread::list<VoiceParticipant>(co_await m_client.send(std::move(request_)));
}
ApiTask<void> ConversationApi::pingVoice(QString conversationId)
{
    // A ping carries no body, and only success or failure matters.
    ApiRequest request_ = req("POST", C + seg(conversationId) + "/voice/ping");
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

// --- messageApi

static const QString CH = QStringLiteral("/channels/");

ApiTask<MessagePage> MessageApi::getMessages(QString channelId, std::optional<QString> before, int limit)
{
    // Uses the same paging parameters and order as ConversationApi::getMessages, under /channels/.
    ApiQuery query;
    query.add(QStringLiteral("before"), before).add(QStringLiteral("limit"), std::optional<int>(limit));
    ApiRequest request_ = req("GET", CH + seg(channelId) + "/messages", std::nullopt, query);
    co_return apiread::record<MessagePage>(co_await m_client.send(std::move(request_)));
}
ApiTask<MessageContext> MessageApi::getMessageContext(QString channelId, QString messageId, int before,
                                                      int after)
{
    ApiQuery query;
    // Both counts are always sent, as in the conversation version.
    query.add(QStringLiteral("before"), std::optional<int>(before))
        .add(QStringLiteral("after"), std::optional<int>(after));
    ApiRequest request_ =
        req("GET", CH + seg(channelId) + "/messages/" + seg(messageId) + "/context", std::nullopt, query);
    co_return apiread::record<MessageContext>(co_await m_client.send(std::move(request_)));
}
ApiTask<Message> MessageApi::send(QString channelId, ChannelMessageDraft draft)
{
    // The channel draft is the one that carries replyToMessageId and attachments.
    ApiRequest request_ = req("POST", CH + seg(channelId) + "/messages", draft.toJson());
    co_return apiread::record<Message>(co_await m_client.send(std::move(request_)));
}
ApiTask<void> MessageApi::executeCommand(QString channelId, QString commandId, QString rawInput)
{
    // commandId and rawInput are sent as given. Only success or failure comes back, with no
    // message record.
    ApiRequest request_ = req("POST", CH + seg(channelId) + "/interactions/commands",
                              QJsonObject{{"commandId", commandId}, {"rawInput", rawInput}});
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<UploadSession> MessageApi::createAttachmentUploadSession(QString channelId, UploadRequest upload)
{
    // The attachment upload session sits under the channel's messages path, and the result is an
    // UploadSession.
    ApiRequest request_ =
        req("POST", CH + seg(channelId) + "/messages/attachments/upload-session", upload.toJson());
    co_return apiread::record<UploadSession>(co_await m_client.send(std::move(request_)));
}
ApiTask<QString> MessageApi::getAttachmentAccessUrl(QString channelId, QString messageId,
                                                    QString attachmentId)
{
    // All three ids are separate seg() segments. The result is the answer's url field, read as
    // text.
    ApiRequest request_ = req("GET", CH + seg(channelId) + "/messages/" + seg(messageId) + "/attachments/" +
                                         seg(attachmentId) + "/access-url");
    co_return stringField(co_await m_client.send(std::move(request_)), QLatin1String("url"));
}
ApiTask<Message> MessageApi::edit(QString channelId, QString messageId, QString content,
                                  bool suppressLinkPreview)
{
    ApiRequest request_ = req("PATCH", CH + seg(channelId) + "/messages/" + seg(messageId),
                              editBody(content, suppressLinkPreview));
    co_return apiread::record<Message>(co_await m_client.send(std::move(request_)));
}
ApiTask<void> MessageApi::deleteMessage(QString channelId, QString messageId)
{
    // A DELETE with no body that reports only success or failure.
    ApiRequest request_ = req("DELETE", CH + seg(channelId) + "/messages/" + seg(messageId));
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<void> MessageApi::report(QString channelId, QString messageId, std::optional<QString> reason)
{
    // The report body is built by reportBody, so a missing reason sends {}.
    ApiRequest request_ =
        req("POST", CH + seg(channelId) + "/messages/" + seg(messageId) + "/report", reportBody(reason));
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<void> MessageApi::clearAllReactions(QString channelId, QString messageId)
{
    // Clears every reaction on the message with a bodiless DELETE.
    ApiRequest request_ = req("DELETE", CH + seg(channelId) + "/messages/" + seg(messageId) + "/reactions");
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<QJsonObject> MessageApi::getReactionDetails(QString channelId, QString messageId, ReactionKey key)
{
    // The reaction key goes in the query, as in the conversation version.
    ApiRequest request_ =
        req("GET", CH + seg(channelId) + "/messages/" + seg(messageId) + "/reactions/details", std::nullopt,
            reactionQuery(key));
    co_return apiread::object(co_await m_client.send(std::move(request_)));
}
ApiTask<QList<Reaction>> MessageApi::addReaction(QString channelId, QString messageId, ReactionKey key)
{
    ApiRequest request_ =
        req("PUT", CH + seg(channelId) + "/messages/" + seg(messageId) + "/reactions/me", key.toJson());
    // The updated reactions list is read without a shape check through reactions().
    co_return reactions(co_await m_client.send(std::move(request_)));
}
ApiTask<QList<Reaction>> MessageApi::removeReaction(QString channelId, QString messageId, ReactionKey key)
{
    ApiRequest request_ =
        req("DELETE", CH + seg(channelId) + "/messages/" + seg(messageId) + "/reactions/me", key.toJson());
    co_return reactions(co_await m_client.send(std::move(request_)));
}
ApiTask<QList<Reaction>> MessageApi::removeUserReaction(QString channelId, QString messageId, QString userId,
                                                        ReactionKey key)
{
    // Removing another user's reaction adds that user's id as a segment and sends the key in the
    // body, like removeReaction.
    ApiRequest request_ =
        req("DELETE", CH + seg(channelId) + "/messages/" + seg(messageId) + "/reactions/users/" + seg(userId),
            key.toJson());
    co_return reactions(co_await m_client.send(std::move(request_)));
}
ApiTask<ReadState> MessageApi::getReadState(QString channelId)
{
    // The channel's read state must read as a ReadState record.
    ApiRequest request_ = req("GET", CH + seg(channelId) + "/read-state");
    co_return apiread::record<ReadState>(co_await m_client.send(std::move(request_)));
}
ApiTask<ReadState> MessageApi::updateReadState(QString channelId, QString lastReadMessageId)
{
    // lastReadMessageId is the only field sent, and the updated ReadState comes back.
    ApiRequest request_ = req("PUT", CH + seg(channelId) + "/read-state",
                              QJsonObject{{"lastReadMessageId", lastReadMessageId}});
    co_return apiread::record<ReadState>(co_await m_client.send(std::move(request_)));
}
ApiTask<QList<Message>> MessageApi::getPins(QString channelId)
{
    ApiRequest request_ = req("GET", CH + seg(channelId) + "/pins");
    // Pinned messages come back as a list of Message records.
    co_return apiread::list<Message>(co_await m_client.send(std::move(request_)));
}
ApiTask<std::optional<Message>> MessageApi::pin(QString channelId, QString messageId)
{
    // Pin and unpin have no body and read their answer with optionalMessage, so a success always
    // yields a result, whether or not it holds a message.
    ApiRequest request_ = req("PUT", CH + seg(channelId) + "/messages/" + seg(messageId) + "/pin");
    co_return optionalMessage(co_await m_client.send(std::move(request_)));
}
ApiTask<std::optional<Message>> MessageApi::unpin(QString channelId, QString messageId)
{
    ApiRequest request_ = req("DELETE", CH + seg(channelId) + "/messages/" + seg(messageId) + "/pin");
    co_return optionalMessage(co_await m_client.send(std::move(request_)));
}
ApiTask<QJsonObject> MessageApi::search(QString channelId, MessageSearch search)
{
    ApiQuery query;
    // q is wrapped, so it is always sent. The other three are passed as they are, and any that is
    // an absent optional is left out.
    query.add(QStringLiteral("q"), std::optional<QString>(search.q))
        .add(QStringLiteral("authorId"), search.authorId)
        .add(QStringLiteral("beforeMessageId"), search.beforeMessageId)
        .add(QStringLiteral("limit"), search.limit);
    ApiRequest request_ = req("GET", CH + seg(channelId) + "/messages/search", std::nullopt, query);
    co_return apiread::object(co_await m_client.send(std::move(request_)));
}
ApiTask<QJsonObject> MessageApi::joinVoice(QString channelId)
{
    // The voice join answer stays a raw object, as in the conversation version.
    ApiRequest request_ = req("POST", CH + seg(channelId) + "/voice/join");
    co_return apiread::object(co_await m_client.send(std::move(request_)));
}
ApiTask<void> MessageApi::leaveVoice(QString channelId)
{
    ApiRequest request_ = req("POST", CH + seg(channelId) + "/voice/leave");
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

// --- linkPreviewApi

ApiTask<LinkPreview> LinkPreviewApi::resolve(QString url, std::shared_ptr<ApiCancellation> cancel)
{
    // This is the only call here that attaches an ApiCancellation, so a caller can abort a resolve
    // it no longer needs. A null cancel leaves no way to abort it.
    ApiRequest request = req("POST", "/link-previews/resolve", QJsonObject{{"url", url}});
    request.cancel = std::move(cancel);
    co_return apiread::record<LinkPreview>(co_await m_client.send(std::move(request)));
}

// --- notificationApi

ApiTask<QList<NotificationItem>> NotificationApi::getNotifications()
{
    ApiRequest request_ = req("GET", "/notifications");
    // The notifications list is read as NotificationItem records.
    co_return apiread::list<NotificationItem>(co_await m_client.send(std::move(request_)));
}
ApiTask<int> NotificationApi::getUnreadCount()
{
    ApiRequest request_ = req("GET", "/notifications/unread-count");
    // The count is read from unreadCount with 0 passed as the fallback. A body that is not an
    // object reads as an empty object, so the call still succeeds.
    const ApiResult<QJsonValue> raw = co_await m_client.send(std::move(request_));
    if (!raw)
        co_return ApiResult<int>::fail(raw.error());
    co_return ApiResult<int>::ok(integer(raw.value().toObject(), QLatin1String("unreadCount"), 0));
}
ApiTask<ChannelTagCounts> NotificationApi::getChannelTagCounts()
{
    ApiRequest request_ = req("GET", "/notifications/channel-tag-counts");
    const ApiResult<QJsonValue> raw = co_await m_client.send(std::move(request_));
    if (!raw)
        co_return ApiResult<ChannelTagCounts>::fail(raw.error());
    // ChannelTagCounts::fromJson is wrapped directly, with no shape check, so any successful
    // answer yields counts.
    co_return ApiResult<ChannelTagCounts>::ok(ChannelTagCounts::fromJson(raw.value()));
}
ApiTask<NotificationCenter> NotificationApi::getCenter()
{
    // Tasks start when created: the three requests are in flight together.
    auto notifications = getNotifications();
    auto counts = getChannelTagCounts();
    auto unread = getUnreadCount();
    // All three results are awaited before any of them is checked, so no request is left running
    // when one fails.
    ApiResult<QList<NotificationItem>> n = co_await notifications;
    ApiResult<ChannelTagCounts> c = co_await counts;
    ApiResult<int> u = co_await unread;
    // Failures are reported in a fixed order: notifications, then counts, then unread. If counts
    // and unread both fail, only the counts error is returned.
    if (!n)
        co_return ApiResult<NotificationCenter>::fail(n.error());
    if (!c)
        co_return ApiResult<NotificationCenter>::fail(c.error());
    if (!u)
        co_return ApiResult<NotificationCenter>::fail(u.error());
    co_return ApiResult<NotificationCenter>::ok(NotificationCenter{n.value(), c.value(), u.value()});
}
ApiTask<void> NotificationApi::markRead(QJsonObject body)
{
    // Every mark-as-read variant posts to this one path. They differ only in the body.
    ApiRequest request_ = req("POST", "/notifications/read", body);
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}
ApiTask<void> NotificationApi::markAsRead(QString notificationId)
{
    // A single id is wrapped in a one-element notificationIds array.
    QJsonObject body = QJsonObject{{"notificationIds", QJsonArray{notificationId}}};
    co_return co_await markRead(std::move(body));
}
ApiTask<void> NotificationApi::markChannelAsRead(QString channelId)
{
    // The channel and conversation variants send one id key instead of a list.
    QJsonObject body = QJsonObject{{"channelId", channelId}};
    co_return co_await markRead(std::move(body));
}
ApiTask<void> NotificationApi::markConversationAsRead(QString conversationId)
{
    QJsonObject body = QJsonObject{{"conversationId", conversationId}};
    co_return co_await markRead(std::move(body));
}
ApiTask<void> NotificationApi::markAllAsRead()
{
    // No id is sent. The markAll flag alone forms the body.
    QJsonObject body = QJsonObject{{"markAll", true}};
    co_return co_await markRead(std::move(body));
}
