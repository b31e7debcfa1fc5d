#pragma once

#include "service/Bots.h"

#include <QJsonObject>

namespace parlora::service {

class Router;
struct ServiceContext;

// /api/servers/{serverId}/commands: the slash commands of the server's bots;
// /api/channels/{channelId}/interactions/commands: runs one, and its bot answers in the
// channel.
void registerCommandsRoutes(Router &router, ServiceContext &context);

// The `ServerCommand` record of the API.
QJsonObject commandJson(const CommandRecord &command);

// The built-in behaviours a command's `action` names.
namespace actions {
inline constexpr auto ping = "ping";   // "Pong!"
inline constexpr auto echo = "echo";   // the option `text` as given
inline constexpr auto shout = "shout"; // the option `text` in capitals
inline constexpr auto greet = "greet"; // "<greeting or Hello>, <@user>!" (mentions the option `user`)
inline constexpr auto count = "count"; // "1, 2, …, <to>" for `to` from 1 to 20
} // namespace actions

} // namespace parlora::service
