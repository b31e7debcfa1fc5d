/*
 * Declares the client calls for a server and everything inside it, plus the small request and
 * reply shapes those calls use. Each method returns an ApiTask to await. Each takes the serverId
 * first, then the id of the channel, category, role, emoji, member or invite it acts on. Writes
 * with several fields take one of the structs declared here, and replies with more than one part
 * are read back through a struct's fromJson. Icon, background and emoji images take two calls:
 * first ask for an upload session, then pass the resulting object key to the finishing call.
 */
#pragma once

#include "api/ApiModule.h"

#include <QStringList>

// One entry in either list given to reorderChannelLayout, pairing a category or channel id with
// its place in the order.
struct LayoutPosition
{
    QString id;
    std::optional<QString> categoryId; // channels only (null: uncategorised)
    qint64 position = 0;
};

// Every editable field of a role for updateRole. Unlike an update built from optionals, each
// member always has a value, so fields left alone go out as empty text or false.
struct RoleUpdate
{
    QString name;
    QString colorHex;
    QStringList permissions;
    bool displaySeparately = false;
    bool mentionable = false;
    QJsonObject toJson() const;
};

// How long a timeout lasts: a length in minutes, an end time as UTC text, or both. Each part, and
// the reason, may be left unset.
struct MemberTimeout
{
    std::optional<int> durationMinutes;
    std::optional<QString> untilUtc;
    std::optional<QString> reason;
};

// One page of the member directory together with the cursor that leads onward from it.
struct MemberDirectoryPage
{
    QList<ServerMember> members;
    std::optional<QString> nextCursor;
    // Returns an optional, so a caller must handle a reply that yields no page.
    static std::optional<MemberDirectoryPage> fromJson(const QJsonValue &value);
};

// The reply of updateOwnMentionPreference. mentionsEnabled is true until a value read from JSON
// says otherwise.
struct MentionPreference
{
    QString userId;
    bool mentionsEnabled = true;
    static std::optional<MentionPreference> fromJson(const QJsonValue &value);
};

// The reply of sendDirectInvite: the invite that was made and the id of the conversation that came
// with it.
struct DirectInviteResult
{
    Invite invite;
    QString conversationId;
    static std::optional<DirectInviteResult> fromJson(const QJsonValue &value);
};

// Servers and what lives inside one: channels, categories, members, roles, emojis,
// permissions, moderation, voice state and invites (/servers).
class ServerApi : public ApiModule
{
public:
    using ApiModule::ApiModule;
    ApiTask<QList<Server>> getAll();
    ApiTask<Server> getServer(QString serverId);
    ApiTask<Server> create(QString name);
    ApiTask<Server> update(QString serverId, QString name);
    // First step of the icon upload; finalizeIconUpload then takes the object key of the uploaded
    // file and returns the updated server.
    ApiTask<UploadSession> createIconUploadSession(QString serverId, UploadRequest upload);
    ApiTask<Server> finalizeIconUpload(QString serverId, QString objectKey);
    ApiTask<Server> deleteIcon(QString serverId);
    // Same two-step flow as the icon, closed by finalizeBackgroundUpload.
    ApiTask<UploadSession> createBackgroundUploadSession(QString serverId, UploadRequest upload);
    ApiTask<Server> finalizeBackgroundUpload(QString serverId, QString objectKey);
    ApiTask<Server> deleteBackground(QString serverId);
    ApiTask<void> deleteServer(QString serverId); // `delete`
    ApiTask<void> leave(QString serverId);
    ApiTask<QList<Channel>> getChannels(QString serverId);
    ApiTask<QList<ChannelCategory>> getChannelCategories(QString serverId);
    // topic and categoryId may be left unset; type is plain text, not an enum.
    ApiTask<Channel> createChannel(QString serverId, QString name, std::optional<QString> topic, QString type,
                                   std::optional<QString> categoryId);
    ApiTask<Channel> updateChannel(QString serverId, QString channelId, QString name,
                                   std::optional<QString> topic);
    ApiTask<void> deleteChannel(QString serverId, QString channelId);
    ApiTask<ChannelCategory> createCategory(QString serverId, QString name);
    ApiTask<ChannelCategory> updateCategory(QString serverId, QString categoryId, QString name);
    ApiTask<void> deleteCategory(QString serverId, QString categoryId);
    // Categories and channels are sent in one call, so both orders change together.
    ApiTask<void> reorderChannelLayout(QString serverId, QList<LayoutPosition> categories,
                                       QList<LayoutPosition> channels);
    ApiTask<QList<ServerMember>> getMembers(QString serverId);
    // limit defaults to 120 and cursor to none. A later page takes the nextCursor of the page
    // before it.
    ApiTask<MemberDirectoryPage> getMemberDirectoryPage(QString serverId, int limit = 120,
                                                        std::optional<QString> cursor = std::nullopt);
    ApiTask<QList<ReadState>> getChannelReadStates(QString serverId);
    ApiTask<QList<Role>> getRoles(QString serverId);
    // Typed only as a QJsonArray, with no record type around its items; the same holds for bans,
    // moderation logs and permission overrides.
    ApiTask<QJsonArray> getCommands(QString serverId);
    ApiTask<QList<CustomEmoji>> getEmojis(QString serverId);
    // Emoji images use the same two steps: the upload session first, then createEmoji with the
    // object key and whether the image is animated.
    ApiTask<UploadSession> createEmojiUploadSession(QString serverId, UploadRequest upload);
    ApiTask<CustomEmoji> createEmoji(QString serverId, QString name, QString objectKey, bool isAnimated);
    ApiTask<CustomEmoji> updateEmoji(QString serverId, QString emojiId, QString name);
    ApiTask<void> deleteEmoji(QString serverId, QString emojiId);
    ApiTask<Role> createRole(QString serverId);
    ApiTask<Role> updateRole(QString serverId, QString roleId, RoleUpdate update);
    ApiTask<void> deleteRole(QString serverId, QString roleId);
    ApiTask<void> reorderRoles(QString serverId, QStringList roleIds);
    ApiTask<void> updateMemberRoles(QString serverId, QString userId, QStringList roleIds);
    ApiTask<void> updateMemberMute(QString serverId, QString userId, bool isMuted);
    ApiTask<void> applyMemberTimeout(QString serverId, QString userId, MemberTimeout timeout);
    ApiTask<void> clearMemberTimeout(QString serverId, QString userId);
    ApiTask<void> applyMemberBan(QString serverId, QString userId, std::optional<QString> reason,
                                 bool isActive);
    ApiTask<void> clearMemberBan(QString serverId, QString userId);
    // channelId is optional, so the call can also be made with no target channel.
    ApiTask<void> moveMemberVoiceChannel(QString serverId, QString userId, std::optional<QString> channelId);
    ApiTask<void> kickMember(QString serverId, QString userId);
    ApiTask<QJsonArray> getBans(QString serverId);
    ApiTask<QJsonArray> getModerationLogs(QString serverId);
    ApiTask<QJsonArray> getChannelPermissions(QString serverId, QString channelId);
    ApiTask<void> replaceChannelPermissions(QString serverId, QString channelId, QJsonArray overrides);
    ApiTask<QJsonArray> getCategoryPermissions(QString serverId, QString categoryId);
    ApiTask<void> replaceCategoryPermissions(QString serverId, QString categoryId, QJsonArray overrides);
    ApiTask<MentionPreference> updateOwnMentionPreference(QString serverId, bool mentionsEnabled);
    ApiTask<QList<ChannelVoiceSnapshot>> getVoiceState(QString serverId);
    // expiresInHours may be left unset; isUnlimited is sent as a separate flag.
    ApiTask<Invite> createInvite(QString serverId, std::optional<int> expiresInHours, bool isUnlimited);
    ApiTask<QList<Invite>> getInvites(QString serverId);
    ApiTask<void> deleteInvite(QString serverId, QString inviteId);
    ApiTask<DirectInviteResult> sendDirectInvite(QString serverId, QString targetUserId);
};
