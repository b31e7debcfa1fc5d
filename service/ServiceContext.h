#pragma once

class QObject;
class QThreadPool;

namespace parlora::service {

class ChatHub;
class Database;
class LoginThrottle;
class ObjectStore;
class PasswordHasher;
class Sessions;
struct WriteLimits;
struct ServiceOptions;

// What the API areas share; owned by ServiceCore and valid while it runs.
struct ServiceContext
{
    const Database &db;
    const ServiceOptions &options;
    const PasswordHasher &passwords;
    Sessions &sessions;
    LoginThrottle &loginThrottle;
    ChatHub *hub = nullptr;         // realtime fan-out (ChatHub::sendToGroup and friends)
    ObjectStore *storage = nullptr; // attachment files under the data directory
    WriteLimits *limits = nullptr;  // per-user and per-address write limits
    // Requests are handled on the threads of `database` (each with its own connection). Work
    // that would hold up other requests (password hashing) runs on `workers`; what follows it
    // (database, reply) continues on `database` again. `home` lives on the service's thread.
    QThreadPool *workers = nullptr;
    QThreadPool *database = nullptr;
    QObject *home = nullptr;
};

} // namespace parlora::service
