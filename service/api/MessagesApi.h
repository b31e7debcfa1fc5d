#pragma once

#include "service/Communities.h"
#include "service/Messages.h"

#include <QJsonObject>
#include <QString>

namespace parlora::service {

class Router;
struct ServiceContext;

// /api/channels/{channelId}: the messages of server text channels (pages, context, send,
// edit, delete) and the user's read state there; /api/servers/{serverId}/read-states.
void registerMessagesRoutes(Router &router, ServiceContext &context);

// The `Message` and `ReadState` records of the API.
QJsonObject messageJson(const MessageRecord &message);
QJsonObject readStateJson(const ReadStateRecord &state);

// Stores a message of `authorId` in the text channel and sends NewMessage to everyone who
// may see the channel. Checks the content, the reply target and the author's text mute or
// timeout (ApiError); the caller checks the author's access to the channel.
MessageRecord postMessage(const ServiceContext &context, const ChannelRecord &channel,
                          const QString &authorId, const QString &content, const QString &replyToId = {});

} // namespace parlora::service
