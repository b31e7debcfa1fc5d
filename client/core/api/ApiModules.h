/*
 * Declares the typed request and answer records and the API module classes built on ApiClient.
 * Each module derives from ApiModule, which holds a reference to one shared ApiClient and offers
 * seg() for ids placed into paths. Request structs turn themselves into bodies through toJson.
 * Answer structs build themselves from JSON through a fromJson that returns std::optional. Each
 * call returns an ApiTask, a QCoro coroutine that produces an ApiResult when awaited.
 */
#pragma once

// The ten API modules: one typed call per endpoint of the service's REST API. Every
// call goes through ApiClient (token, retry after refresh, ban rule). Results whose
// shape a feature defines later (bans, moderation logs, permission overrides, search
// pages, profile summaries, voice join answers, reaction details, server commands,
// friend search results) come back as JSON until that feature adds its record.

#include "ApiClient.h"
#include "LegalDocument.h"
#include "records/Records.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <optional>

// Body of the upload-session calls.
struct UploadRequest
{
    // Shared by the five create...UploadSession calls (server icon, background and emoji, user
    // avatar, message attachment), each answering with an UploadSession; the later calls that
    // finish the job (finalize...Upload, createEmoji, OutgoingAttachment) carry an objectKey
    // instead of these fields.
    QString fileName;
    QString contentType;
    // qint64, so sizes beyond the 32-bit range still fit; stays 0 if the caller never sets it.
    qint64 size = 0;
    QJsonObject toJson() const;
};

// Exactly one of the two identifies a reaction.
struct ReactionKey
{
    // Because both members are std::optional, the struct itself does not enforce the one-of rule;
    // the caller must. ConversationApi and MessageApi use this same key for reaction details, add
    // and remove.
    std::optional<QString> unicodeEmoji;
    std::optional<QString> customEmojiId;
    QJsonObject toJson() const;
};

// Body of AuthApi::registerAccount, which answers with an AuthResult like the other AuthApi calls.
struct RegisterRequest
{
    QString username;
    QString displayName; // left out when it trims to empty
    QString email;
    QString password;
    // One pair per accepted document, slug first and version second; the list type allows it to be
    // empty.
    QList<std::pair<QString, QString>> acceptedLegalDocuments; // slug, version
    QJsonObject toJson() const;
};

// One entry per item in reorderChannelLayout, which takes separate lists for categories and
// channels built from this same struct.
struct LayoutPosition
{
    QString id;
    std::optional<QString> categoryId; // channels only (null: uncategorised)
    // Defaults to 0; set it for every entry, since entries left unset would all share position 0.
    int position = 0;
};

// Body of ServerApi::updateRole. Unlike UserUpdate, no field is optional, so there is no way to
// leave one out; the caller supplies every value. createRole takes only the server id.
struct RoleUpdate
{
    QString name;
    QString colorHex;
    QStringList permissions;
    bool displaySeparately = false;
    bool mentionable = false;
    QJsonObject toJson() const;
};

// Argument of applyMemberTimeout. Every member is optional and the struct has no toJson, so which
// of duration, end time and reason go out is decided inside that call; clearMemberTimeout takes no
// timeout value at all.
struct MemberTimeout
{
    std::optional<int> durationMinutes;
    std::optional<QString> untilUtc;
    std::optional<QString> reason;
};

// A PATCH /users/me: the fields that are set.
struct UserUpdate
{
    // std::nullopt and an empty value differ: a status or displayName set to an empty string is
    // still a set field, while nullopt leaves the field out of the PATCH.
    std::optional<QString> status;
    std::optional<QString> displayName;
    std::optional<bool> allowDirectMessagesFromNonFriends;
    QJsonObject toJson() const;
};

// Names an upload by its objectKey plus a file name; only ChannelMessageDraft carries these, as
// ConversationMessageDraft has no attachment list.
struct OutgoingAttachment
{
    QString objectKey;
    QString fileName;
};

// Body of MessageApi::send. Compared with ConversationMessageDraft, it adds a reply target and
// attachments. Both share the optional linkPreview object and the suppressLinkPreview flag, which
// defaults to false.
struct ChannelMessageDraft
{
    QString content;
    std::optional<QString> replyToMessageId;
    QList<OutgoingAttachment> attachments;
    std::optional<QJsonObject> linkPreview;
    bool suppressLinkPreview = false;
    QJsonObject toJson() const;
};

struct ConversationMessageDraft
{
    QString content;
    std::optional<QJsonObject> linkPreview;
    bool suppressLinkPreview = false;
    QJsonObject toJson() const;
};

// Argument of MessageApi::search, whose answer stays a QJsonObject. Only q is always present.
// limit has no default here, unlike getMessages, whose limit defaults to 50.
struct MessageSearch
{
    QString q;
    std::optional<QString> authorId;
    std::optional<QString> beforeMessageId;
    std::optional<int> limit;
};

struct MemberDirectoryPage
{
    QList<ServerMember> members;
    // Has the same type as the cursor parameter of ServerApi::getMemberDirectoryPage.
    std::optional<QString> nextCursor;
    // The optional return means callers must handle an empty result as well as a page.
    static std::optional<MemberDirectoryPage> fromJson(const QJsonValue &value);
};

struct MentionPreference
{
    QString userId;
    // Stays true unless the answer says otherwise; this is the answer type of
    // ServerApi::updateOwnMentionPreference.
    bool mentionsEnabled = true;
    static std::optional<MentionPreference> fromJson(const QJsonValue &value);
};

struct DirectInviteResult
{
    // Answer of sendDirectInvite: the created Invite together with a conversationId.
    Invite invite;
    QString conversationId;
    static std::optional<DirectInviteResult> fromJson(const QJsonValue &value);
};

// Holds in one record the three kinds of value that NotificationApi::getNotifications,
// getChannelTagCounts and getUnreadCount return separately. It has no fromJson, unlike the answer
// records above.
struct NotificationCenter
{
    QList<NotificationItem> notifications;
    ChannelTagCounts channelTagCounts;
    int unreadCount = 0;
};

// Callers co_await this to obtain ApiResult<T>; ApiTask<void> is used for calls whose answer
// carries no record.
template <typename T> using ApiTask = QCoro::Task<ApiResult<T>>;

class ApiModule
{
public:
    // Stores a reference, not a copy: the ApiClient must outlive every module built on it. The
    // reference member also makes modules non-assignable.
    explicit ApiModule(ApiClient &client) : m_client(client) {}

protected:
    ApiClient &m_client;
    // Forwards to ApiClient::segment; being static and protected, it is available to every
    // subclass for placing ids into request paths.
    static QString seg(const QString &id) { return ApiClient::segment(id); }
};

class AuthApi : public ApiModule
{
public:
    using ApiModule::ApiModule;
    // Parameters here and in every module are taken by value. A coroutine keeps by-value
    // parameters in its own frame, so they remain valid across suspension, whereas references
    // could dangle once the caller's arguments are gone.
    ApiTask<AuthResult> registerAccount(RegisterRequest request); // `register`
    ApiTask<AuthResult> login(QString identifier, QString password);
    ApiTask<AuthResult> exchangeHandoff(QString code);
    ApiTask<AuthResult> refresh(QString token);
};

class LegalApi : public ApiModule
{
public:
    using ApiModule::ApiModule;
    ApiTask<LegalCatalog> getCatalog();
};

// Every call except getAll and create takes the serverId as its first argument.
class ServerApi : public ApiModule
{
public:
    using ApiModule::ApiModule;
    ApiTask<QList<Server>> getAll();
    ApiTask<Server> getServer(QString serverId);
    ApiTask<Server> create(QString name);
    ApiTask<Server> update(QString serverId, QString name);
    // Icon and background follow the same shape: open an upload session with an UploadRequest,
    // finalize with the objectKey, or delete; finalize and delete each answer with a Server.
    ApiTask<UploadSession> createIconUploadSession(QString serverId, UploadRequest upload);
    ApiTask<Server> finalizeIconUpload(QString serverId, QString objectKey);
    ApiTask<Server> deleteIcon(QString serverId);
    ApiTask<UploadSession> createBackgroundUploadSession(QString serverId, UploadRequest upload);
    ApiTask<Server> finalizeBackgroundUpload(QString serverId, QString objectKey);
    ApiTask<Server> deleteBackground(QString serverId);
    ApiTask<void> deleteServer(QString serverId); // `delete`
    ApiTask<void> leave(QString serverId);
    ApiTask<QList<Channel>> getChannels(QString serverId);
    ApiTask<QList<ChannelCategory>> getChannelCategories(QString serverId);
    ApiTask<Channel> createChannel(QString serverId, QString name, std::optional<QString> topic, QString type,
                                   std::optional<QString> categoryId);
    ApiTask<Channel> updateChannel(QString serverId, QString channelId, QString name,
                                   std::optional<QString> topic);
    ApiTask<void> deleteChannel(QString serverId, QString channelId);
    ApiTask<ChannelCategory> createCategory(QString serverId, QString name);
    ApiTask<ChannelCategory> updateCategory(QString serverId, QString categoryId, QString name);
    ApiTask<void> deleteCategory(QString serverId, QString categoryId);
    ApiTask<void> reorderChannelLayout(QString serverId, QList<LayoutPosition> categories,
                                       QList<LayoutPosition> channels);
    ApiTask<QList<ServerMember>> getMembers(QString serverId);
    // A call with only a serverId asks for a limit of 120 and no cursor.
    ApiTask<MemberDirectoryPage> getMemberDirectoryPage(QString serverId, int limit = 120,
                                                        std::optional<QString> cursor = std::nullopt);
    ApiTask<QList<ReadState>> getChannelReadStates(QString serverId);
    ApiTask<QList<Role>> getRoles(QString serverId);
    ApiTask<QJsonArray> getCommands(QString serverId);
    ApiTask<QList<CustomEmoji>> getEmojis(QString serverId);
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
    // The reason is optional and isActive is required; clearMemberBan is the separate call and
    // takes neither.
    ApiTask<void> applyMemberBan(QString serverId, QString userId, std::optional<QString> reason,
                                 bool isActive);
    ApiTask<void> clearMemberBan(QString serverId, QString userId);
    // channelId is optional, so the call can also be made with no channel.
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
    // expiresInHours is optional and is sent alongside the required isUnlimited flag.
    ApiTask<Invite> createInvite(QString serverId, std::optional<int> expiresInHours, bool isUnlimited);
    ApiTask<QList<Invite>> getInvites(QString serverId);
    ApiTask<void> deleteInvite(QString serverId, QString inviteId);
    ApiTask<DirectInviteResult> sendDirectInvite(QString serverId, QString targetUserId);
};

class InviteApi : public ApiModule
{
public:
    using ApiModule::ApiModule;
    // get answers with an InvitePreview and join with a Server, both keyed only by the invite
    // code.
    ApiTask<InvitePreview> get(QString code);
    ApiTask<Server> join(QString code);
};

class UserApi : public ApiModule
{
public:
    using ApiModule::ApiModule;
    ApiTask<User> getMe();
    ApiTask<User> updateMe(UserUpdate update);
    ApiTask<UploadSession> createAvatarUploadSession(UploadRequest upload);
    ApiTask<User> finalizeAvatarUpload(QString objectKey);
    ApiTask<User> deleteAvatar();
    ApiTask<QList<CustomEmoji>> getEmojis();
    ApiTask<QJsonObject> getProfileSummary(QString userId);
    // getNote and saveNote both answer with the note as a plain QString.
    ApiTask<QString> getNote(QString userId);
    ApiTask<QString> saveNote(QString userId, QString content);
};

class FriendsApi : public ApiModule
{
public:
    using ApiModule::ApiModule;
    ApiTask<FriendsOverview> getOverview();
    ApiTask<QJsonArray> search(QString q);
    // sendRequest and blockUser take a target user id; accept, reject and cancel take a requestId;
    // removeFriend and unblockUser take a userId.
    ApiTask<void> sendRequest(QString targetUserId);
    ApiTask<void> acceptRequest(QString requestId);
    ApiTask<void> rejectRequest(QString requestId);
    ApiTask<void> cancelRequest(QString requestId);
    ApiTask<void> removeFriend(QString userId);
    ApiTask<void> blockUser(QString targetUserId);
    ApiTask<void> unblockUser(QString userId);
};

class ConversationApi : public ApiModule
{
public:
    using ApiModule::ApiModule;
    ApiTask<QList<Conversation>> getAll();
    ApiTask<Conversation> getConversation(QString conversationId);
    ApiTask<Conversation> createDirectConversation(QString userId);
    // name defaults to std::nullopt, as it does for addMembers.
    ApiTask<Conversation> createGroupConversation(QStringList memberUserIds,
                                                  std::optional<QString> name = std::nullopt);
    ApiTask<Conversation> addMembers(QString conversationId, QStringList userIds,
                                     std::optional<QString> name = std::nullopt);
    ApiTask<Conversation> updateConversation(QString conversationId, QString name);
    // With no extra arguments, asks for 50 messages and no before id, the same defaults as
    // MessageApi::getMessages.
    ApiTask<MessagePage> getMessages(QString conversationId, std::optional<QString> before = std::nullopt,
                                     int limit = 50);
    // before and after both default to 25 around messageId, matching
    // MessageApi::getMessageContext.
    ApiTask<MessageContext> getMessageContext(QString conversationId, QString messageId, int before = 25,
                                              int after = 25);
    ApiTask<Message> sendMessage(QString conversationId, ConversationMessageDraft draft);
    ApiTask<Message> editMessage(QString conversationId, QString messageId, QString content,
                                 bool suppressLinkPreview = false);
    ApiTask<void> deleteMessage(QString conversationId, QString messageId);
    ApiTask<void> reportMessage(QString conversationId, QString messageId,
                                std::optional<QString> reason = std::nullopt);
    ApiTask<void> clearAllReactions(QString conversationId, QString messageId);
    ApiTask<QJsonObject> getReactionDetails(QString conversationId, QString messageId, ReactionKey key);
    ApiTask<QList<Reaction>> addReaction(QString conversationId, QString messageId, ReactionKey key);
    ApiTask<QList<Reaction>> removeReaction(QString conversationId, QString messageId, ReactionKey key);
    // The answer stays a QJsonObject, as it does for MessageApi::joinVoice.
    ApiTask<QJsonObject> joinVoice(QString conversationId);
    ApiTask<void> leaveVoice(QString conversationId);
    ApiTask<QList<VoiceParticipant>> getVoiceParticipants(QString conversationId);
    ApiTask<void> pingVoice(QString conversationId);
};

class MessageApi : public ApiModule
{
public:
    using ApiModule::ApiModule;
    ApiTask<MessagePage> getMessages(QString channelId, std::optional<QString> before = std::nullopt,
                                     int limit = 50);
    ApiTask<MessageContext> getMessageContext(QString channelId, QString messageId, int before = 25,
                                              int after = 25);
    ApiTask<Message> send(QString channelId, ChannelMessageDraft draft);
    ApiTask<void> executeCommand(QString channelId, QString commandId, QString rawInput);
    ApiTask<UploadSession> createAttachmentUploadSession(QString channelId, UploadRequest upload);
    // Answers with the URL as a plain QString and takes all three ids.
    ApiTask<QString> getAttachmentAccessUrl(QString channelId, QString messageId, QString attachmentId);
    ApiTask<Message> edit(QString channelId, QString messageId, QString content,
                          bool suppressLinkPreview = false);
    ApiTask<void> deleteMessage(QString channelId, QString messageId); // `delete`
    ApiTask<void> report(QString channelId, QString messageId, std::optional<QString> reason = std::nullopt);
    ApiTask<void> clearAllReactions(QString channelId, QString messageId);
    ApiTask<QJsonObject> getReactionDetails(QString channelId, QString messageId, ReactionKey key);
    ApiTask<QList<Reaction>> addReaction(QString channelId, QString messageId, ReactionKey key);
    ApiTask<QList<Reaction>> removeReaction(QString channelId, QString messageId, ReactionKey key);
    // Unlike removeReaction, this takes a userId, and only MessageApi offers it.
    ApiTask<QList<Reaction>> removeUserReaction(QString channelId, QString messageId, QString userId,
                                                ReactionKey key);
    ApiTask<ReadState> getReadState(QString channelId);
    ApiTask<ReadState> updateReadState(QString channelId, QString lastReadMessageId);
    ApiTask<QList<Message>> getPins(QString channelId);
    // Message, or nullopt for an empty answer.
    ApiTask<std::optional<Message>> pin(QString channelId, QString messageId);
    // Follows the same rule as pin: std::nullopt stands for an empty answer.
    ApiTask<std::optional<Message>> unpin(QString channelId, QString messageId);
    ApiTask<QJsonObject> search(QString channelId, MessageSearch search);
    ApiTask<QJsonObject> joinVoice(QString channelId);
    ApiTask<void> leaveVoice(QString channelId);
};

class LinkPreviewApi : public ApiModule
{
public:
    using ApiModule::ApiModule;
    // Cancelling `cancel` (ApiCancellation::cancel) aborts the request; it then fails
    // as a transport failure.
    ApiTask<LinkPreview> resolve(QString url, std::shared_ptr<ApiCancellation> cancel = {});
};

class NotificationApi : public ApiModule
{
public:
    using ApiModule::ApiModule;
    // getCenter gathers into one NotificationCenter what this call, getChannelTagCounts and
    // getUnreadCount return separately.
    ApiTask<QList<NotificationItem>> getNotifications();
    ApiTask<int> getUnreadCount();
    ApiTask<ChannelTagCounts> getChannelTagCounts();
    ApiTask<NotificationCenter> getCenter();
    // Takes a body the caller builds itself, unlike the four markAs... calls below, each of which
    // takes at most one id.
    ApiTask<void> markRead(QJsonObject body);
    ApiTask<void> markAsRead(QString notificationId);
    ApiTask<void> markChannelAsRead(QString channelId);
    ApiTask<void> markConversationAsRead(QString conversationId);
    ApiTask<void> markAllAsRead();
};
