#pragma once

namespace parlora::service {

class ChatHub;
class Database;
class LoginThrottle;
class PasswordHasher;
class Sessions;
struct ServiceOptions;

// What the API areas share; owned by ServiceCore and valid while it runs.
struct ServiceContext
{
    const Database &db;
    const ServiceOptions &options;
    const PasswordHasher &passwords;
    Sessions &sessions;
    LoginThrottle &loginThrottle;
    ChatHub *hub = nullptr; // realtime fan-out (ChatHub::sendToGroup and friends)
};

} // namespace parlora::service
