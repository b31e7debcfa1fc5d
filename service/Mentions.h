#pragma once

#include <QString>
#include <QStringList>

namespace parlora::service {

class Database;

// The mention tokens of a message's content: "<@" + user id + ">" and "<@&" + role id + ">",
// where an id is exactly 36 characters each a hexadecimal digit or "-". Anything else (a
// shorter id, other characters) is plain text.
struct MentionTokens
{
    QStringList userIds; // in order of first appearance, each once
    QStringList roleIds; // likewise

    bool operator==(const MentionTokens &) const = default;
};

namespace mentions {

inline constexpr int idLength = 36;

MentionTokens parse(const QString &content);

// Records whom the message mentions: members of the server among its user tokens, and its
// role tokens naming a mentionable role of the server other than the default one.
// Replaces what was recorded for the message before (an edit). Throws DatabaseError.
void record(const Database &db, const QString &messageId, const QString &serverId, const QString &content);
// Forgets the message's mentions (a deleted message mentions nobody).
void clear(const Database &db, const QString &messageId);

// What was recorded, in no particular order.
QStringList mentionedUsers(const Database &db, const QString &messageId);
QStringList mentionedRoles(const Database &db, const QString &messageId);

// The members the message's recorded mentions reach, among those who have mentions on in the
// server: the users it names, then the holders of the roles it names; each once.
struct MentionRecipients
{
    QStringList users;
    QStringList viaRoles; // reached by a role mention only
};
MentionRecipients recipients(const Database &db, const QString &messageId, const QString &serverId);

} // namespace mentions

} // namespace parlora::service
