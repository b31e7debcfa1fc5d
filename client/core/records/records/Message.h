#pragma once

#include "records/Enums.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// A server's custom emoji.
struct CustomEmoji
{
    QString id;
    QString name;
    QString imageUrl;
    bool isAnimated = false;

    static std::optional<CustomEmoji> fromJson(const QJsonValue &value);
    bool operator==(const CustomEmoji &) const = default;
};

// One emoji's summary on a message. Summaries with a count of 0 are kept by the
// reader but not shown (see isShown).
struct Reaction
{
    QString key; // emoji character(s), or the custom emoji's id
    ReactionKind kind = ReactionKind::Unicode;
    std::optional<QString> unicodeEmoji;
    std::optional<CustomEmoji> customEmoji;
    int count = 0;
    bool reactedByCurrentUser = false;

    bool isShown() const { return count > 0; }

    static std::optional<Reaction> fromJson(const QJsonValue &value);
    bool operator==(const Reaction &) const = default;
};

// A file of a message.
struct Attachment
{
    QString id;
    QString fileName;
    qint64 sizeBytes = 0;
    QString contentType;
    bool isImage = false;
    QString url;

    static std::optional<Attachment> fromJson(const QJsonValue &value);
    bool operator==(const Attachment &) const = default;
};

// The message a message answers.
struct ReplyReference
{
    QString authorId;
    QString authorDisplayName;
    std::optional<QString> authorAvatarUrl;
    QString content;
    bool isDeleted = false;

    static std::optional<ReplyReference> fromJson(const QJsonValue &value);
    bool operator==(const ReplyReference &) const = default;
};

// A link's preview card; also sent with a new message when one was resolved.
struct LinkPreview
{
    QString url;
    std::optional<QString> siteName;
    std::optional<QString> title;
    std::optional<QString> description;
    std::optional<QString> imageUrl;

    // siteName, or the URL's host without a leading "www." when it has none.
    QString shownSiteName() const;

    static std::optional<LinkPreview> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    bool operator==(const LinkPreview &) const = default;
};

// The answer of every upload-session endpoint.
struct UploadSession
{
    QString uploadUrl;
    // Form fields posted before the file, in the order the service sent them
    // (non-string values are dropped).
    QList<std::pair<QString, QString>> fields;
    QString objectKey;
    std::optional<QString> publicUrl;

    static std::optional<UploadSession> fromJson(const QJsonValue &value);
    bool operator==(const UploadSession &) const = default;
};

// A message of a server text channel (channelId set) or of a conversation
// (conversationId set); the other id is empty.
struct Message
{
    QString id;
    QString channelId;
    QString conversationId;
    QString authorId;
    QString authorDisplayName;
    std::optional<QString> authorAvatarUrl;
    std::optional<QString> authorUsername;
    QString content;
    QString createdAt;
    std::optional<QString> editedAt;
    std::optional<QString> pinnedAt;
    bool isDeleted = false;
    std::optional<ReplyReference> replyTo;
    std::optional<LinkPreview> linkPreview;
    QList<Attachment> attachments;
    QList<Reaction> reactions;

    static std::optional<Message> fromJson(const QJsonValue &value);
    // The messages of a JSON array, or of an object's `messages` array (a page);
    // elements that are not objects are skipped.
    static QList<Message> listFromJson(const QJsonValue &value);
    // Parses JSON bytes (an array of messages or a page object) into messages;
    // bytes that are not JSON give an empty list. Strict JSON takes a direct path
    // (FastMessageReader.h) with the same result as listFromJson.
    static QList<Message> listFromBytes(const QByteArray &json);
    bool operator==(const Message &) const = default;
};

// Answer of a message list call: `messages` oldest first; `oldestId` is the
// cursor for the next older page (absent when there is none).
struct MessagePage
{
    QList<Message> messages;
    bool hasMore = false;
    std::optional<QString> oldestId;

    static std::optional<MessagePage> fromJson(const QJsonValue &value);
    static std::optional<MessagePage> fromBytes(const QByteArray &json);
    bool operator==(const MessagePage &) const = default;
};

// Answer of a message context call: the target message with its neighbours.
struct MessageContext
{
    QList<Message> messages;
    bool hasOlder = false;
    QString messageId;

    static std::optional<MessageContext> fromJson(const QJsonValue &value);
    bool operator==(const MessageContext &) const = default;
};
