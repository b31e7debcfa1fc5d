/*
 * Implements ServerApi and the small record types it sends or reads. RoleUpdate serialises role
 * edits, while MemberDirectoryPage, MentionPreference and DirectInviteResult parse answers from
 * the service. Each request method builds requests on /servers or beneath /servers/<id> with req,
 * sends them through m_client and maps the answer with an apiread reader. getMembers is the only
 * method that sends more than one request: it pages until a short page arrives. Icons, backgrounds
 * and emojis use two calls: one creates an upload session, and a later one takes an objectKey to
 * finish the change.
 */
#include "api/ServerApi.h"

using namespace apimodule;
using namespace recordjson;

namespace {

// "/servers/<id>": the root of every call about one server.
QString serverPath(const QString &serverId)
{
    return QStringLiteral("/servers/") + ApiClient::segment(serverId);
}

} // namespace

QJsonObject RoleUpdate::toJson() const
{
    // All five fields are always written, so an update carries every role property, not just the
    // changed ones. Permissions become a JSON string array.
    return {{QStringLiteral("name"), name},
            {QStringLiteral("colorHex"), colorHex},
            {QStringLiteral("permissions"), QJsonArray::fromStringList(permissions)},
            {QStringLiteral("displaySeparately"), displaySeparately},
            {QStringLiteral("mentionable"), mentionable}};
}

std::optional<MemberDirectoryPage> MemberDirectoryPage::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    // nextCursor goes through optString, so a page can say it has no cursor.
    return MemberDirectoryPage{readRecordList<ServerMember>(o.value(QLatin1String("members"))),
                               optString(o, QLatin1String("nextCursor"))};
}

std::optional<MentionPreference> MentionPreference::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    // If the answer leaves out mentionsEnabled, it reads as true.
    return MentionPreference{string(o, QLatin1String("userId")),
                             boolean(o, QLatin1String("mentionsEnabled"), true)};
}

std::optional<DirectInviteResult> DirectInviteResult::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const std::optional<Invite> invite = Invite::fromJson(o.value(QLatin1String("invite")));
    // The invite is required: if it does not parse, the whole result is rejected. A missing
    // conversationId only yields what string() gives for an absent key.
    if (!invite)
        return std::nullopt;
    return DirectInviteResult{*invite, string(o, QLatin1String("conversationId"))};
}

ApiTask<QList<Server>> ServerApi::getAll()
{
    ApiRequest request_ = req("GET", "/servers");
    co_return apiread::list<Server>(co_await m_client.send(std::move(request_)));
}

ApiTask<Server> ServerApi::getServer(QString serverId)
{
    ApiRequest request_ = req("GET", serverPath(serverId));
    co_return apiread::record<Server>(co_await m_client.send(std::move(request_)));
}

ApiTask<Server> ServerApi::create(QString name)
{
    // Creation posts to the collection root, because no server id exists yet.
    ApiRequest request_ = req("POST", "/servers", QJsonObject{{"name", name}});
    co_return apiread::record<Server>(co_await m_client.send(std::move(request_)));
}

ApiTask<Server> ServerApi::update(QString serverId, QString name)
{
    ApiRequest request_ = req("PATCH", serverPath(serverId), QJsonObject{{"name", name}});
    co_return apiread::record<Server>(co_await m_client.send(std::move(request_)));
}

ApiTask<UploadSession> ServerApi::createIconUploadSession(QString serverId, UploadRequest upload)
{
    ApiRequest request_ = req("POST", serverPath(serverId) + "/icon/upload-session", upload.toJson());
    co_return apiread::record<UploadSession>(co_await m_client.send(std::move(request_)));
}

ApiTask<Server> ServerApi::finalizeIconUpload(QString serverId, QString objectKey)
{
    // This is the second step after createIconUploadSession: objectKey names the object to use,
    // and the answer is the updated Server.
    ApiRequest request_ =
        req("POST", serverPath(serverId) + "/icon/complete", QJsonObject{{"objectKey", objectKey}});
    co_return apiread::record<Server>(co_await m_client.send(std::move(request_)));
}

ApiTask<Server> ServerApi::deleteIcon(QString serverId)
{
    ApiRequest request_ = req("DELETE", serverPath(serverId) + "/icon");
    // Removing the icon also answers with the updated Server, not an empty body.
    co_return apiread::record<Server>(co_await m_client.send(std::move(request_)));
}

ApiTask<UploadSession> ServerApi::createBackgroundUploadSession(QString serverId, UploadRequest upload)
{
    ApiRequest request_ = req("POST", serverPath(serverId) + "/background/upload-session", upload.toJson());
    co_return apiread::record<UploadSession>(co_await m_client.send(std::move(request_)));
}

ApiTask<Server> ServerApi::finalizeBackgroundUpload(QString serverId, QString objectKey)
{
    ApiRequest request_ =
        req("POST", serverPath(serverId) + "/background/complete", QJsonObject{{"objectKey", objectKey}});
    co_return apiread::record<Server>(co_await m_client.send(std::move(request_)));
}

ApiTask<Server> ServerApi::deleteBackground(QString serverId)
{
    ApiRequest request_ = req("DELETE", serverPath(serverId) + "/background");
    co_return apiread::record<Server>(co_await m_client.send(std::move(request_)));
}

ApiTask<void> ServerApi::deleteServer(QString serverId)
{
    ApiRequest request_ = req("DELETE", serverPath(serverId));
    // Deletes the whole server.
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<void> ServerApi::leave(QString serverId)
{
    // Deletes only the caller's own membership of the server.
    ApiRequest request_ = req("DELETE", serverPath(serverId) + "/membership");
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<QList<Channel>> ServerApi::getChannels(QString serverId)
{
    ApiRequest request_ = req("GET", serverPath(serverId) + "/channels");
    co_return apiread::list<Channel>(co_await m_client.send(std::move(request_)));
}

ApiTask<QList<ChannelCategory>> ServerApi::getChannelCategories(QString serverId)
{
    ApiRequest request_ = req("GET", serverPath(serverId) + "/channels/categories");
    co_return apiread::list<ChannelCategory>(co_await m_client.send(std::move(request_)));
}

ApiTask<Channel> ServerApi::createChannel(QString serverId, QString name, std::optional<QString> topic,
                                          QString type, std::optional<QString> categoryId)
{
    // topic and categoryId go through orNull, so both keys are always present in the body.
    ApiRequest request_ = req(
        "POST", serverPath(serverId) + "/channels",
        QJsonObject{
            {"name", name}, {"topic", orNull(topic)}, {"type", type}, {"categoryId", orNull(categoryId)}});
    co_return apiread::record<Channel>(co_await m_client.send(std::move(request_)));
}

ApiTask<Channel> ServerApi::updateChannel(QString serverId, QString channelId, QString name,
                                          std::optional<QString> topic)
{
    ApiRequest request_ = req("PATCH", serverPath(serverId) + "/channels/" + seg(channelId),
                              QJsonObject{{"name", name}, {"topic", orNull(topic)}});
    co_return apiread::record<Channel>(co_await m_client.send(std::move(request_)));
}

ApiTask<void> ServerApi::deleteChannel(QString serverId, QString channelId)
{
    ApiRequest request_ = req("DELETE", serverPath(serverId) + "/channels/" + seg(channelId));
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<ChannelCategory> ServerApi::createCategory(QString serverId, QString name)
{
    ApiRequest request_ =
        req("POST", serverPath(serverId) + "/channels/categories", QJsonObject{{"name", name}});
    co_return apiread::record<ChannelCategory>(co_await m_client.send(std::move(request_)));
}

ApiTask<ChannelCategory> ServerApi::updateCategory(QString serverId, QString categoryId, QString name)
{
    ApiRequest request_ = req("PATCH", serverPath(serverId) + "/channels/categories/" + seg(categoryId),
                              QJsonObject{{"name", name}});
    co_return apiread::record<ChannelCategory>(co_await m_client.send(std::move(request_)));
}

ApiTask<void> ServerApi::deleteCategory(QString serverId, QString categoryId)
{
    ApiRequest request_ = req("DELETE", serverPath(serverId) + "/channels/categories/" + seg(categoryId));
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<void> ServerApi::reorderChannelLayout(QString serverId, QList<LayoutPosition> categories,
                                              QList<LayoutPosition> channels)
{
    // Categories carry only id and position. Channels also carry categoryId, sent through orNull,
    // so each channel states its parent. Both lists go out in one PUT.
    QJsonArray cats, chans;
    for (const LayoutPosition &c : categories)
        cats.append(QJsonObject{{"id", c.id}, {"position", c.position}});
    for (const LayoutPosition &c : channels)
        chans.append(
            QJsonObject{{"id", c.id}, {"categoryId", orNull(c.categoryId)}, {"position", c.position}});
    ApiRequest request_ = req("PUT", serverPath(serverId) + "/channels/layout",
                              QJsonObject{{"categories", cats}, {"channels", chans}});
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<QList<ServerMember>> ServerApi::getMembers(QString serverId)
{
    // The service answers the list a page at a time; a full page may have more after it.
    constexpr int pageSize = 1000;
    QList<ServerMember> members;
    std::optional<QString> after;
    for (;;) {
        ApiQuery query;
        // after starts as nullopt for the first page, then holds the cursor set at the end of the
        // previous pass.
        query.add(QStringLiteral("limit"), std::optional<int>(pageSize)).add(QStringLiteral("after"), after);
        ApiRequest request_ = req("GET", serverPath(serverId) + "/members", std::nullopt, query);
        ApiResult<QList<ServerMember>> page =
            apiread::list<ServerMember>(co_await m_client.send(std::move(request_)));
        // A failed page returns its error, and the members gathered from earlier pages are
        // dropped.
        if (!page)
            co_return page;
        // Fullness is measured on this page alone, before it is appended to the running list.
        const bool full = page.value().size() >= pageSize;
        members.append(page.value());
        // members.last() below needs a non-empty list, which this check ensures.
        if (!full || members.isEmpty())
            co_return ApiResult<QList<ServerMember>>::ok(std::move(members));
        // The next page starts after the userId of the last member received so far, which is the
        // last member of this page.
        after = members.last().userId;
    }
}

ApiTask<MemberDirectoryPage> ServerApi::getMemberDirectoryPage(QString serverId, int limit,
                                                               std::optional<QString> cursor)
{
    ApiQuery query;
    // cursor is left unset for the first page. Later calls pass the nextCursor from the previous
    // MemberDirectoryPage.
    query.add(QStringLiteral("limit"), std::optional<int>(limit)).add(QStringLiteral("cursor"), cursor);
    ApiRequest request_ = req("GET", serverPath(serverId) + "/members/directory", std::nullopt, query);
    co_return apiread::record<MemberDirectoryPage>(co_await m_client.send(std::move(request_)));
}

ApiTask<QList<ReadState>> ServerApi::getChannelReadStates(QString serverId)
{
    ApiRequest request_ = req("GET", serverPath(serverId) + "/read-states");
    co_return apiread::list<ReadState>(co_await m_client.send(std::move(request_)));
}

ApiTask<QList<Role>> ServerApi::getRoles(QString serverId)
{
    ApiRequest request_ = req("GET", serverPath(serverId) + "/roles");
    co_return apiread::list<Role>(co_await m_client.send(std::move(request_)));
}

ApiTask<QJsonArray> ServerApi::getCommands(QString serverId)
{
    ApiRequest request_ = req("GET", serverPath(serverId) + "/commands");
    // Commands are returned as a raw JSON array, without parsing into records.
    co_return apiread::array(co_await m_client.send(std::move(request_)));
}

ApiTask<QList<CustomEmoji>> ServerApi::getEmojis(QString serverId)
{
    ApiRequest request_ = req("GET", serverPath(serverId) + "/emojis");
    co_return apiread::list<CustomEmoji>(co_await m_client.send(std::move(request_)));
}

ApiTask<UploadSession> ServerApi::createEmojiUploadSession(QString serverId, UploadRequest upload)
{
    ApiRequest request_ = req("POST", serverPath(serverId) + "/emojis/upload-session", upload.toJson());
    co_return apiread::record<UploadSession>(co_await m_client.send(std::move(request_)));
}

ApiTask<CustomEmoji> ServerApi::createEmoji(QString serverId, QString name, QString objectKey,
                                            bool isAnimated)
{
    // objectKey comes from the upload made after createEmojiUploadSession, and isAnimated is sent
    // as given.
    ApiRequest request_ =
        req("POST", serverPath(serverId) + "/emojis",
            QJsonObject{{"name", name}, {"objectKey", objectKey}, {"isAnimated", isAnimated}});
    co_return apiread::record<CustomEmoji>(co_await m_client.send(std::move(request_)));
}

ApiTask<CustomEmoji> ServerApi::updateEmoji(QString serverId, QString emojiId, QString name)
{
    ApiRequest request_ =
        req("PATCH", serverPath(serverId) + "/emojis/" + seg(emojiId), QJsonObject{{"name", name}});
    co_return apiread::record<CustomEmoji>(co_await m_client.send(std::move(request_)));
}

ApiTask<void> ServerApi::deleteEmoji(QString serverId, QString emojiId)
{
    ApiRequest request_ = req("DELETE", serverPath(serverId) + "/emojis/" + seg(emojiId));
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<Role> ServerApi::createRole(QString serverId)
{
    // The body is an empty JSON object, not missing: the role is created without a name or any
    // other property, and updateRole sets those later.
    ApiRequest request_ = req("POST", serverPath(serverId) + "/roles", QJsonObject{});
    co_return apiread::record<Role>(co_await m_client.send(std::move(request_)));
}

ApiTask<Role> ServerApi::updateRole(QString serverId, QString roleId, RoleUpdate update)
{
    ApiRequest request_ = req("PATCH", serverPath(serverId) + "/roles/" + seg(roleId), update.toJson());
    co_return apiread::record<Role>(co_await m_client.send(std::move(request_)));
}

ApiTask<void> ServerApi::deleteRole(QString serverId, QString roleId)
{
    ApiRequest request_ = req("DELETE", serverPath(serverId) + "/roles/" + seg(roleId));
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<void> ServerApi::reorderRoles(QString serverId, QStringList roleIds)
{
    // The ids are sent in the list's order inside one roleIds array.
    ApiRequest request_ = req("PUT", serverPath(serverId) + "/roles/order",
                              QJsonObject{{"roleIds", QJsonArray::fromStringList(roleIds)}});
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<void> ServerApi::updateMemberRoles(QString serverId, QString userId, QStringList roleIds)
{
    // The member's full set of role ids is sent in one PUT, not as single additions or removals.
    ApiRequest request_ = req("PUT", serverPath(serverId) + "/members/" + seg(userId) + "/roles",
                              QJsonObject{{"roleIds", QJsonArray::fromStringList(roleIds)}});
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<void> ServerApi::updateMemberMute(QString serverId, QString userId, bool isMuted)
{
    ApiRequest request_ = req("PUT", serverPath(serverId) + "/members/" + seg(userId) + "/mute",
                              QJsonObject{{"isMuted", isMuted}});
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<void> ServerApi::applyMemberTimeout(QString serverId, QString userId, MemberTimeout timeout)
{
    // All three keys are always sent: durationMinutes is null when unset, and untilUtc and reason
    // go through orNull.
    const QJsonObject body{
        {"durationMinutes", timeout.durationMinutes ? QJsonValue(*timeout.durationMinutes) : QJsonValue()},
        {"untilUtc", orNull(timeout.untilUtc)},
        {"reason", orNull(timeout.reason)}};
    ApiRequest request_ = req("PUT", serverPath(serverId) + "/members/" + seg(userId) + "/timeout", body);
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<void> ServerApi::clearMemberTimeout(QString serverId, QString userId)
{
    ApiRequest request_ = req("DELETE", serverPath(serverId) + "/members/" + seg(userId) + "/timeout");
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<void> ServerApi::applyMemberBan(QString serverId, QString userId, std::optional<QString> reason,
                                        bool isActive)
{
    // isActive is sent next to reason, with the reason passed through orNull.
    ApiRequest request_ = req("PUT", serverPath(serverId) + "/members/" + seg(userId) + "/ban",
                              QJsonObject{{"reason", orNull(reason)}, {"isActive", isActive}});
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<void> ServerApi::clearMemberBan(QString serverId, QString userId)
{
    ApiRequest request_ = req("DELETE", serverPath(serverId) + "/members/" + seg(userId) + "/ban");
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<void> ServerApi::moveMemberVoiceChannel(QString serverId, QString userId,
                                                std::optional<QString> channelId)
{
    ApiRequest request_ = req("PUT", serverPath(serverId) + "/members/" + seg(userId) + "/voice-channel",
                              QJsonObject{{"channelId", orNull(channelId)}});
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<void> ServerApi::kickMember(QString serverId, QString userId)
{
    // Kicking is a DELETE on the member path, with no body.
    ApiRequest request_ = req("DELETE", serverPath(serverId) + "/members/" + seg(userId));
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<QJsonArray> ServerApi::getBans(QString serverId)
{
    ApiRequest request_ = req("GET", serverPath(serverId) + "/bans");
    co_return apiread::array(co_await m_client.send(std::move(request_)));
}

ApiTask<QJsonArray> ServerApi::getModerationLogs(QString serverId)
{
    ApiRequest request_ = req("GET", serverPath(serverId) + "/moderation/logs");
    co_return apiread::array(co_await m_client.send(std::move(request_)));
}

ApiTask<QJsonArray> ServerApi::getChannelPermissions(QString serverId, QString channelId)
{
    ApiRequest request_ = req("GET", serverPath(serverId) + "/channels/" + seg(channelId) + "/permissions");
    co_return apiread::array(co_await m_client.send(std::move(request_)));
}

ApiTask<void> ServerApi::replaceChannelPermissions(QString serverId, QString channelId, QJsonArray overrides)
{
    // The overrides array is wrapped under an overrides key and sent in one PUT, as a whole set.
    ApiRequest request_ = req("PUT", serverPath(serverId) + "/channels/" + seg(channelId) + "/permissions",
                              QJsonObject{{"overrides", overrides}});
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<QJsonArray> ServerApi::getCategoryPermissions(QString serverId, QString categoryId)
{
    // Category permissions live under /categories/<id>, not /channels/categories/<id> like the
    // other category calls.
    ApiRequest request_ =
        req("GET", serverPath(serverId) + "/categories/" + seg(categoryId) + "/permissions");
    co_return apiread::array(co_await m_client.send(std::move(request_)));
}

ApiTask<void> ServerApi::replaceCategoryPermissions(QString serverId, QString categoryId,
                                                    QJsonArray overrides)
{
    ApiRequest request_ = req("PUT", serverPath(serverId) + "/categories/" + seg(categoryId) + "/permissions",
                              QJsonObject{{"overrides", overrides}});
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<MentionPreference> ServerApi::updateOwnMentionPreference(QString serverId, bool mentionsEnabled)
{
    ApiRequest request_ = req("PUT", serverPath(serverId) + "/membership/mentions",
                              QJsonObject{{"mentionsEnabled", mentionsEnabled}});
    // The answer is parsed by MentionPreference::fromJson above, so mentionsEnabled defaults to
    // true when absent.
    co_return apiread::record<MentionPreference>(co_await m_client.send(std::move(request_)));
}

ApiTask<QList<ChannelVoiceSnapshot>> ServerApi::getVoiceState(QString serverId)
{
    ApiRequest request_ = req("GET", serverPath(serverId) + "/voice-state");
    co_return apiread::list<ChannelVoiceSnapshot>(co_await m_client.send(std::move(request_)));
}

ApiTask<Invite> ServerApi::createInvite(QString serverId, std::optional<int> expiresInHours, bool isUnlimited)
{
    ApiRequest request_ =
        req("POST", serverPath(serverId) + "/invites",
            QJsonObject{{"expiresInHours", expiresInHours ? QJsonValue(*expiresInHours) : QJsonValue()},
                        {"isUnlimited", isUnlimited}});
    co_return apiread::record<Invite>(co_await m_client.send(std::move(request_)));
}

ApiTask<QList<Invite>> ServerApi::getInvites(QString serverId)
{
    ApiRequest request_ = req("GET", serverPath(serverId) + "/invites");
    co_return apiread::list<Invite>(co_await m_client.send(std::move(request_)));
}

ApiTask<void> ServerApi::deleteInvite(QString serverId, QString inviteId)
{
    ApiRequest request_ = req("DELETE", serverPath(serverId) + "/invites/" + seg(inviteId));
    co_return apiread::none(co_await m_client.send(std::move(request_)));
}

ApiTask<DirectInviteResult> ServerApi::sendDirectInvite(QString serverId, QString targetUserId)
{
    ApiRequest request_ = req("POST", serverPath(serverId) + "/invites/direct-messages",
                              QJsonObject{{"targetUserId", targetUserId}});
    // DirectInviteResult::fromJson needs a parseable invite in the answer, or the result is
    // rejected.
    co_return apiread::record<DirectInviteResult>(co_await m_client.send(std::move(request_)));
}
