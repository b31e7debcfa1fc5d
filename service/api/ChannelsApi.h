#pragma once

namespace parlora::service {

class Router;
struct ServiceContext;

// /api/servers/{serverId}/channels: channels, categories and their layout.
void registerChannelsRoutes(Router &router, ServiceContext &context);

} // namespace parlora::service
