#pragma once

namespace parlora::service {

class Database;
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
};

} // namespace parlora::service
