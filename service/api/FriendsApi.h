#pragma once

namespace parlora::service {

class Router;
struct ServiceContext;

// /api/friends: friends, friend requests, blocks and the user search; and the other users'
// profiles and the signed-in user's private notes about them (/api/users/{userId}/...).
void registerFriendsRoutes(Router &router, ServiceContext &context);

} // namespace parlora::service
