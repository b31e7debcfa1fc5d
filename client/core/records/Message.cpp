/*
 * Builds message-related records (messages, reactions, attachments, replies, link previews, upload
 * sessions and pages) from parsed JSON through the `recordjson` helpers. Each `fromJson` returns
 * nullopt when given a non-object and otherwise fills fields that are missing or of the wrong type
 * with the helpers' defaults. Nested records are parsed by their own `fromJson` or
 * `readRecordList`. `Message::listFromBytes` tries the hand-written byte reader first and reparses
 * with `QJsonDocument` only when it rejects the input.
 */
#include "records/Message.h"
#include "records/FastMessageReader.h"
#include "records/JsonRead.h"

#include <QJsonDocument>
#include <QUrl>

using namespace recordjson;
using namespace Qt::StringLiterals;

std::optional<CustomEmoji> CustomEmoji::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    CustomEmoji e;
    e.id = string(o, "id"_L1);
    e.name = string(o, "name"_L1);
    e.imageUrl = string(o, "imageUrl"_L1);
    e.isAnimated = boolean(o, "isAnimated"_L1);
    return e;
}

std::optional<Reaction> Reaction::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    Reaction r;
    r.key = string(o, "key"_L1);
    // An unknown or missing kind reads as `Unicode`.
    r.kind = reactionKindFromWire(string(o, "kind"_L1)).value_or(ReactionKind::Unicode);
    r.unicodeEmoji = optString(o, "unicodeEmoji"_L1);
    // A missing or non-object value gives nullopt through `CustomEmoji::fromJson`.
    r.customEmoji = CustomEmoji::fromJson(o.value("customEmoji"_L1));
    r.count = integer(o, "count"_L1);
    r.reactedByCurrentUser = boolean(o, "reactedByCurrentUser"_L1);
    return r;
}

std::optional<Attachment> Attachment::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    Attachment a;
    a.id = string(o, "id"_L1);
    a.fileName = string(o, "fileName"_L1);
    // Read as a 64-bit integer, unlike `count`, which uses `integer`.
    a.sizeBytes = integer64(o, "sizeBytes"_L1);
    a.contentType = string(o, "contentType"_L1);
    a.isImage = boolean(o, "isImage"_L1);
    a.url = string(o, "url"_L1);
    return a;
}

std::optional<ReplyReference> ReplyReference::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    ReplyReference r;
    r.authorId = string(o, "authorId"_L1);
    r.authorDisplayName = string(o, "authorDisplayName"_L1);
    r.authorAvatarUrl = optString(o, "authorAvatarUrl"_L1);
    r.content = string(o, "content"_L1);
    r.isDeleted = boolean(o, "isDeleted"_L1);
    return r;
}

QString LinkPreview::shownSiteName() const
{
    // A non-empty site name wins. An empty or missing one falls back to the URL's host.
    if (siteName && !siteName->isEmpty())
        return *siteName;
    QString host = QUrl(url).host();
    if (host.startsWith("www."_L1))
        host.remove(0, 4);
    return host;
}

std::optional<LinkPreview> LinkPreview::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    LinkPreview p;
    p.url = string(o, "url"_L1);
    p.siteName = optString(o, "siteName"_L1);
    p.title = optString(o, "title"_L1);
    p.description = optString(o, "description"_L1);
    p.imageUrl = optString(o, "imageUrl"_L1);
    return p;
}

QJsonObject LinkPreview::toJson() const
{
    // Written with the same keys `fromJson` reads.
    return QJsonObject{
        {"url"_L1, url},
        {"siteName"_L1, nullable(siteName)},
        {"title"_L1, nullable(title)},
        {"description"_L1, nullable(description)},
        {"imageUrl"_L1, nullable(imageUrl)},
    };
}

std::optional<UploadSession> UploadSession::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    UploadSession s;
    s.uploadUrl = string(o, "uploadUrl"_L1);
    if (const QJsonValue f = o.value("fields"_L1); f.isObject()) {
        const QJsonObject fields = f.toObject();
        // Only string-valued fields are kept and others are dropped. They are appended in
        // `QJsonObject` iteration order.
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            if (it.value().isString())
                s.fields.append({it.key(), it.value().toString()});
        }
    }
    s.objectKey = string(o, "objectKey"_L1);
    s.publicUrl = optString(o, "publicUrl"_L1);
    return s;
}

std::optional<Message> Message::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    Message m;
    m.id = string(o, "id"_L1);
    m.channelId = string(o, "channelId"_L1);
    m.conversationId = string(o, "conversationId"_L1);
    m.authorId = string(o, "authorId"_L1);
    m.authorDisplayName = string(o, "authorDisplayName"_L1);
    m.authorAvatarUrl = optString(o, "authorAvatarUrl"_L1);
    m.authorUsername = optString(o, "authorUsername"_L1);
    m.content = string(o, "content"_L1);
    m.createdAt = string(o, "createdAt"_L1);
    m.editedAt = optString(o, "editedAt"_L1);
    m.pinnedAt = optString(o, "pinnedAt"_L1);
    m.isDeleted = boolean(o, "isDeleted"_L1);
    // A missing or non-object `replyTo` or `linkPreview` becomes nullopt.
    m.replyTo = ReplyReference::fromJson(o.value("replyTo"_L1));
    m.linkPreview = LinkPreview::fromJson(o.value("linkPreview"_L1));
    m.attachments = readRecordList<Attachment>(o.value("attachments"_L1));
    m.reactions = readRecordList<Reaction>(o.value("reactions"_L1));
    return m;
}

QList<Message> Message::listFromJson(const QJsonValue &value)
{
    // An object is treated as a wrapper and only its "messages" value is read. Any other value is
    // read as the list itself.
    if (value.isObject())
        return readRecordList<Message>(value.toObject().value("messages"_L1));
    return readRecordList<Message>(value);
}

QList<Message> Message::listFromBytes(const QByteArray &json)
{
    // The fast reader returns nullopt for input it cannot handle, such as an escaped key, and the
    // document parser then tries the same bytes.
    if (auto fast = readMessageListFast(json))
        return std::move(*fast);
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (doc.isArray())
        return readRecordList<Message>(doc.array());
    if (doc.isObject())
        return listFromJson(doc.object());
    // Invalid JSON or a scalar yields an empty list, which looks the same as an empty result.
    return {};
}

std::optional<MessagePage> MessagePage::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    MessagePage p;
    p.messages = readRecordList<Message>(o.value("messages"_L1));
    p.hasMore = boolean(o, "hasMore"_L1);
    p.oldestId = optString(o, "oldestId"_L1);
    return p;
}

std::optional<MessagePage> MessagePage::fromBytes(const QByteArray &json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    // Invalid JSON or a non-object top level gives nullopt.
    return doc.isObject() ? fromJson(doc.object()) : std::nullopt;
}

std::optional<MessageContext> MessageContext::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    MessageContext c;
    c.messages = readRecordList<Message>(o.value("messages"_L1));
    c.hasOlder = boolean(o, "hasOlder"_L1);
    c.messageId = string(o, "messageId"_L1);
    return c;
}
