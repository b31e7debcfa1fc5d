#pragma once

#include "service/Attachments.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace parlora::service {

class Database;

// The message a reply answers, as the reply shows it.
struct ReplyRecord
{
    QString id;
    QString authorId;
    QString authorDisplayName;
    QString authorAvatarUrl; // null QString = none
    QString content;         // empty once deleted
    bool isDeleted = false;
};

struct MessageRecord
{
    QString id;
    QString channelId;
    QString authorId;
    QString authorDisplayName;
    QString authorAvatarUrl; // null QString = none
    QString authorUsername;
    bool authorIsBot = false;
    QString content;
    QString createdAt;
    QString editedAt; // null QString = never edited
    QString pinnedAt; // null QString = not pinned
    bool isDeleted = false;
    qint64 order = 0; // the channel's insertion order
    std::optional<ReplyRecord> replyTo;
    QString linkPreview; // the LinkPreview record as compact JSON; null QString = none
    bool suppressLinkPreview = false;
    QList<AttachmentRecord> attachments; // in the message's order
};

// A message to store; createdAt and editedAt are for seeded history (null = now / never).
struct NewMessage
{
    QString channelId;
    QString authorId;
    QString content;
    QString replyToId; // null QString = no reply
    QString createdAt;
    QString editedAt;
    QString linkPreview; // compact JSON of the LinkPreview record; null QString = none
    bool suppressLinkPreview = false;
};

// Messages of a channel, oldest first, and whether older ones exist.
struct MessageSlice
{
    QList<MessageRecord> messages;
    bool hasOlder = false;
};

// What deleting a message did.
struct DeleteOutcome
{
    bool kept = false;          // replies point to it and show it as deleted
    QStringList affectedIds;    // replies whose reference changed (kept messages only)
    QStringList removedObjects; // object keys of the message's files, for the caller to remove
};

// One user's read position in one channel, with what lies after it.
struct ReadStateRecord
{
    QString channelId;
    int unreadCount = 0;
    QString firstUnreadAt;        // null QString = none
    QString firstUnreadMessageId; // null QString = none
    QString lastReadAt;           // null QString = nothing read yet
    QString lastReadMessageId;    // null QString = nothing read yet
};

// Channel messages and read positions (storage). Messages are ordered by a counter that
// only grows (the `message_order` sequence), never by their ids or times. Deleted
// messages that replies still point to stay as rows with isDeleted set and are left out of
// every listing. All functions throw DatabaseError on storage failures.
namespace messages {

inline constexpr int maxContentLength = 4000; // characters (code points)

// Stores the message and returns its id.
QString create(const Database &db, const NewMessage &message);
// Stores many messages in the given order inside one transaction (seeded history);
// reply targets may name earlier messages of the same list by their index (replyToIndex).
struct SeedMessage
{
    QString authorId;
    QString content;
    QString createdAt;
    QString editedAt;
    int replyToIndex = -1;
};
void createMany(const Database &db, const QString &channelId, const QList<SeedMessage> &messages);

// Any message, deleted ones included.
std::optional<MessageRecord> find(const Database &db, const QString &messageId);
QList<MessageRecord> findMany(const Database &db, const QStringList &messageIds);
bool hasMessages(const Database &db, const QString &channelId);
// The order of a message of the channel (deleted ones included); nullopt for none.
std::optional<qint64> orderIn(const Database &db, const QString &channelId, const QString &messageId);
// The messages that answer this one, in order.
QStringList replyIds(const Database &db, const QString &messageId);

// Up to `limit` messages of the channel that are not deleted, the newest ones before
// `beforeOrder` (or the newest of all), oldest first.
MessageSlice page(const Database &db, const QString &channelId, std::optional<qint64> beforeOrder, int limit);
// Up to `before` messages older and `after` newer than the one at `order`, with it.
MessageSlice around(const Database &db, const QString &channelId, qint64 order, int before, int after);

// Sets the content (and editedAt) and the preview card (null QString = none).
void edit(const Database &db, const QString &messageId, const QString &content, const QString &linkPreview,
          bool suppressLinkPreview);
// Marks the message deleted and empties it (content, pin, preview, mentions, attachments); the row stays
// for the replies that point to it and for paging cursors.
DeleteOutcome remove(const Database &db, const QString &messageId);

// The user's read state in the channel; only messages of others, not deleted, sent after
// `joinedAt` count as unread.
ReadStateRecord readState(const Database &db, const QString &userId, const QString &channelId,
                          const QString &joinedAt);
// Moves the user's read position forward to the message (never back); false when it
// already was there or further.
bool markRead(const Database &db, const QString &userId, const MessageRecord &message);

} // namespace messages

} // namespace parlora::service
