#pragma once

#include "service/Permissions.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace parlora::service {

class Database;

struct ServerRecord
{
    QString id;
    QString name;
    QString ownerId;
    QString iconUrl;       // null QString = none
    QString backgroundUrl; // null QString = none
    QString createdAt;
    int memberCount = 0;
};

struct CategoryRecord
{
    QString id;
    QString serverId;
    QString name;
    int position = 0;
};

struct ChannelRecord
{
    QString id;
    QString serverId;
    QString categoryId; // null QString = top level
    QString name;
    QString type; // "text" or "voice"
    int position = 0;
    QString topic; // null QString = none
};

struct MemberRecord
{
    QString userId;
    QString username;
    QString displayName;
    QString avatarUrl; // null QString = none
    QString status;
    QString nickname;    // null QString = none
    QStringList roleIds; // without the default role, which every member has
    QString joinedAt;
    bool isMuted = false;
    bool isTextMuted = false;
    QString timedOutUntil; // null QString = none
    bool mentionsEnabled = true;
    bool isBot = false;
};

struct RoleRecord
{
    QString id;
    QString serverId;
    QString name;
    QString colorHex; // null QString = none
    int position = 0;
    PermissionSet permissions;
    bool isSystemDefault = false;
    bool displaySeparately = false;
    bool mentionable = false;
};

// The rules of one server by the category or channel they belong to.
struct ServerRules
{
    QHash<QString, QList<PermissionRule>> byCategory;
    QHash<QString, QList<PermissionRule>> byChannel;
};

// Where a layout puts one channel.
struct ChannelPlacement
{
    QString id;
    QString categoryId; // null QString = top level
    int position = 0;
};

// Servers with their categories, channels, members, roles and permission rules, and
// conversations with their participants. All functions throw DatabaseError on storage
// failures (including a reference to a user or server that does not exist).
namespace communities {

inline constexpr auto textChannel = "text";
inline constexpr auto voiceChannel = "voice";
inline constexpr auto defaultRoleName = "@everyone";

// Creates the server with its owner as the first member and the default role; with a
// `firstTextChannel` name also a top-level text channel of that name. Returns the id.
QString createServer(const Database &db, const QString &ownerId, const QString &name,
                     const QString &firstTextChannel = {});
std::optional<QString> findServerByOwnerAndName(const Database &db, const QString &ownerId,
                                                const QString &name);
bool serverExists(const Database &db, const QString &serverId);
std::optional<ServerRecord> findServer(const Database &db, const QString &serverId);
// The user's servers in the order they joined them.
QList<ServerRecord> serversOf(const Database &db, const QString &userId);
void renameServer(const Database &db, const QString &serverId, const QString &name);
void deleteServer(const Database &db, const QString &serverId);

// Adds the user as a member (false when already one).
bool addMember(const Database &db, const QString &serverId, const QString &userId);
// False when the user was no member.
bool removeMember(const Database &db, const QString &serverId, const QString &userId);
// Whether the member hears of mentions in the server.
void setMentionsEnabled(const Database &db, const QString &serverId, const QString &userId, bool enabled);
// Moves the join time of members who joined after `at` back to `at` (seeded history).
void backdateMembers(const Database &db, const QString &serverId, const QString &at);
bool isMember(const Database &db, const QString &serverId, const QString &userId);
QStringList memberIds(const Database &db, const QString &serverId);
// The user and everyone who shares a server or a conversation with them, each once: who
// sees the user's name and avatar.
QStringList profileAudience(const Database &db, const QString &userId);
// Members ordered by (joinedAt, userId); a page starts after the given key when set.
QList<MemberRecord> members(const Database &db, const QString &serverId);
QList<MemberRecord> memberPage(const Database &db, const QString &serverId, const QString &afterJoinedAt,
                               const QString &afterUserId, int limit);

// Appends a category at the end of the server's top-level items; returns its id.
QString createCategory(const Database &db, const QString &serverId, const QString &name);
std::optional<CategoryRecord> findCategory(const Database &db, const QString &categoryId);
QList<CategoryRecord> categories(const Database &db, const QString &serverId);
void renameCategory(const Database &db, const QString &categoryId, const QString &name);
// Deletes the category; its channels move, in their order, to the end of the top level.
void deleteCategory(const Database &db, const QString &categoryId);

// Appends a channel ("text" or "voice") at the end of its category (or of the top level
// for a null categoryId); returns its id.
QString createChannel(const Database &db, const QString &serverId, const QString &name, const QString &type,
                      const QString &categoryId = {}, const QString &topic = {});
std::optional<ChannelRecord> findChannel(const Database &db, const QString &channelId);
QList<ChannelRecord> channels(const Database &db, const QString &serverId);
QStringList channelIds(const Database &db, const QString &serverId);
// A null topic clears it.
void updateChannel(const Database &db, const QString &channelId, const QString &name, const QString &topic);
void deleteChannel(const Database &db, const QString &channelId);
// Sets the given positions and categories in one transaction.
void applyLayout(const Database &db, const QHash<QString, int> &categoryPositions,
                 const QList<ChannelPlacement> &channels);

// Roles in rank order (position descending, then name). Every server has one default role.
QList<RoleRecord> roles(const Database &db, const QString &serverId);
// Adds a role above the existing ones; returns its id.
QString createRole(const Database &db, const QString &serverId, const QString &name,
                   PermissionSet permissions, const QString &colorHex = {}, bool displaySeparately = false);
void setDefaultRolePermissions(const Database &db, const QString &serverId, PermissionSet permissions);
// False when the member already had the role.
bool assignRole(const Database &db, const QString &serverId, const QString &userId, const QString &roleId);

// The member's grant in the server; nullopt when the user is no member.
std::optional<MemberGrant> memberGrant(const Database &db, const QString &serverId, const QString &userId);
// Every member's grant in the server, in one query.
QList<MemberGrant> memberGrants(const Database &db, const QString &serverId);
// Whether a moderator's text mute or a running timeout keeps the member from writing.
bool sendBlocked(const Database &db, const QString &serverId, const QString &userId);
// When the user joined the server; nullopt when the user is no member.
std::optional<QString> joinedAt(const Database &db, const QString &serverId, const QString &userId);
ServerRules rules(const Database &db, const QString &serverId);
// Adds (or replaces the rule for the same target of) a category's or channel's rule.
void setCategoryRule(const Database &db, const QString &categoryId, const PermissionRule &rule);
void setChannelRule(const Database &db, const QString &channelId, const PermissionRule &rule);
// Replaces every rule of the channel with `rules` (one per target) in one transaction.
void replaceChannelRules(const Database &db, const QString &channelId, const QList<PermissionRule> &rules);

// A conversation of the given participants: "direct" for two participants without a
// name, else "group" (owned by the first participant). Returns its id.
QString createConversation(const Database &db, const QStringList &participantIds, const QString &name = {});
bool isParticipant(const Database &db, const QString &conversationId, const QString &userId);

} // namespace communities

} // namespace parlora::service
