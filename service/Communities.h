#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace parlora::service {

class Database;

struct ChannelRecord
{
    QString id;
    QString serverId;
    QString categoryId; // null QString = top level
    QString name;
    QString type; // "text" or "voice"
    int position = 0;
};

// Servers, their categories, channels and members, and conversations with their
// participants. All functions throw DatabaseError on storage failures (including a
// reference to a user or server that does not exist).
namespace communities {

inline constexpr auto textChannel = "text";
inline constexpr auto voiceChannel = "voice";

// Creates the server with its owner as the first member; returns the server id.
QString createServer(const Database &db, const QString &ownerId, const QString &name);
std::optional<QString> findServerByOwnerAndName(const Database &db, const QString &ownerId,
                                                const QString &name);
bool serverExists(const Database &db, const QString &serverId);

// Adds the user as a member (false when already one).
bool addMember(const Database &db, const QString &serverId, const QString &userId);
// False when the user was no member.
bool removeMember(const Database &db, const QString &serverId, const QString &userId);
bool isMember(const Database &db, const QString &serverId, const QString &userId);
QStringList memberIds(const Database &db, const QString &serverId);

// Appends a category at the end of the server's top-level items; returns its id.
QString createCategory(const Database &db, const QString &serverId, const QString &name);
// Appends a channel ("text" or "voice") at the end of its category (or of the top level
// for a null categoryId); returns its id.
QString createChannel(const Database &db, const QString &serverId, const QString &name, const QString &type,
                      const QString &categoryId = {});
std::optional<ChannelRecord> findChannel(const Database &db, const QString &channelId);
QStringList channelIds(const Database &db, const QString &serverId);

// A conversation of the given participants: "direct" for two participants without a
// name, else "group" (owned by the first participant). Returns its id.
QString createConversation(const Database &db, const QStringList &participantIds, const QString &name = {});
bool isParticipant(const Database &db, const QString &conversationId, const QString &userId);

} // namespace communities

} // namespace parlora::service
