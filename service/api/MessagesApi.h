#pragma once

#include "service/ApiError.h"
#include "service/Communities.h"
#include "service/Messages.h"
#include "service/ServerAccess.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace parlora::service {

class Router;
struct ServiceContext;

// /api/channels/{channelId}: the messages of server text channels (pages, context, send,
// edit, delete) and the user's read state there; /api/servers/{serverId}/read-states.
void registerMessagesRoutes(Router &router, ServiceContext &context);

// The `Message` and `ReadState` records of the API.
QJsonObject messageJson(const ServiceContext &context, const MessageRecord &message);
QJsonObject readStateJson(const ReadStateRecord &state);

// The member's access to a text channel of a server. A channel that does not exist, is
// no text channel, belongs to a server the user is no member of or is hidden from the
// user answers 404 alike; a missing `permission` 403 (messages.operation_forbidden).
struct ChannelAccess
{
    ServerAccess access;
    ChannelRecord channel;

    static ChannelAccess open(const Database &db, const QString &channelId, const QString &userId,
                              std::optional<Permission> permission = std::nullopt);
    PermissionSet permissions() const { return access.channelPermissions(channel); }
};

// 403 messages.operation_forbidden, with metadata.permission when one is missing.
ApiError operationForbidden(std::optional<Permission> permission = std::nullopt);
// 403 messages.send_blocked while the member is text-muted or timed out in the server.
void requireNotSendBlocked(const Database &db, const ChannelRecord &channel, const QString &userId);

// Runs `read`, turning a malformed body or field into 400 messages.request_invalid (the
// code message clients know), with the field in the metadata.
template <typename Read> auto readMessageRequest(Read &&read)
{
    try {
        return read();
    } catch (const ApiError &error) {
        if (error.code() != QLatin1String(codes::malformedJson) &&
            error.code() != QLatin1String(codes::invalidField))
            throw;
        throw ApiError::badRequest(QLatin1String(codes::requestInvalid),
                                   QStringLiteral("The message request is invalid."), error.metadata());
    }
}

// What a message carries besides its author and channel.
struct MessageInput
{
    QString content;
    QString replyToId;   // empty = no reply
    QString linkPreview; // checked LinkPreview JSON (linkPreviewOf); null QString = none
    bool suppressLinkPreview = false;
    QList<AttachmentRef> attachments; // uploads of this channel and author, checked when stored
};

// The LinkPreview record a send carries, checked and as stored: an object whose `url` is an
// http(s) link that the content holds, an http(s) `imageUrl` or null, texts of bounded length
// or null. Null QString for a null or absent value; messages.request_invalid otherwise.
QString linkPreviewOf(const QJsonValue &value, const QString &content);

// The content of a send or edit, checked: trimmed, not empty, at most 4,000 characters, no
// NUL (messages.content_required, messages.content_invalid).
QString checkedMessageContent(const QString &raw);

// Stores a message of `authorId` in the text channel with its attachments, records its
// mentions and sends NewMessage to everyone who may see the channel. Checks the content, the
// reply target, the attachments (uploads of this channel and author, stored and not used
// yet) and the author's text mute or timeout (ApiError); the caller checks the author's
// access to the channel.
MessageRecord postMessage(const ServiceContext &context, const ChannelRecord &channel,
                          const QString &authorId, const MessageInput &input);

} // namespace parlora::service
