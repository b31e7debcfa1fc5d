#pragma once

#include "service/Messages.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace parlora::service {

class Database;

// A participant of a conversation with the profile fields its summary shows.
struct ConversationMemberRecord
{
    QString userId;
    QString username;
    QString displayName;
    QString avatarUrl; // null QString = none
    QString status;
    bool isOwner = false;
};

// A conversation summary: its members and its newest message that is not deleted.
struct ConversationRecord
{
    QString id;
    QString type; // "direct" or "group"
    QString name; // null QString = none
    QString ownerId;
    QString createdAt;
    QString updatedAt;
    QList<ConversationMemberRecord> members;
    std::optional<MessageRecord> lastMessage;
};

// Direct and group conversations with their messages (storage). A direct conversation
// carries the key of its pair of users, so that two of them never exist for one pair; it
// becomes a group (and loses the key) when members are added. Conversation messages share
// the message order sequence with channel messages and page by it. MessageRecord::channelId
// holds the conversation id. All functions throw DatabaseError on storage failures.
namespace conversations {

inline constexpr int maxNameLength = 64;
inline constexpr int maxMembers = 25;

std::optional<ConversationRecord> find(const Database &db, const QString &conversationId);
// Every conversation of the user, the most recently active first.
QList<ConversationRecord> forUser(const Database &db, const QString &userId);
QStringList participantIds(const Database &db, const QString &conversationId);
bool isParticipant(const Database &db, const QString &conversationId, const QString &userId);

// The direct conversation of the two users, made when there is none yet.
QString ensureDirect(const Database &db, const QString &userA, const QString &userB);
// A group owned by `ownerId` with the other members.
QString createGroup(const Database &db, const QString &ownerId, const QStringList &memberIds,
                    const QString &name);
// Adds members to a group (ids already in it are skipped). `name` (null QString = keep)
// names the group. A direct conversation never grows: adding people to one starts a new
// group (createGroup), so its history stays between the two.
void addMembers(const Database &db, const QString &conversationId, const QStringList &userIds,
                const QString &name);
void rename(const Database &db, const QString &conversationId, const QString &name);

// Stores a message and marks the conversation as changed; returns the message.
MessageRecord postMessage(const Database &db, const QString &conversationId, const QString &authorId,
                          const QString &content, const QString &linkPreview, bool suppressLinkPreview);
std::optional<MessageRecord> findMessage(const Database &db, const QString &messageId);
// As messages::page and messages::around, for a conversation.
MessageSlice page(const Database &db, const QString &conversationId, std::optional<qint64> beforeOrder,
                  int limit);
MessageSlice around(const Database &db, const QString &conversationId, qint64 order, int before, int after);
std::optional<qint64> orderIn(const Database &db, const QString &conversationId, const QString &messageId);

} // namespace conversations

} // namespace parlora::service
