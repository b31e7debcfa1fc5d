#pragma once

#include <functional>
#include <vector>

namespace parlora::service {

class Database;

// One schema step. Steps run in ascending version order, each in its own
// transaction, and the applied version is recorded in schema_version.
// Later work appends steps to migrations(); never edit a released one.
struct Migration
{
    int version;
    const char *description;
    std::function<void(const Database &)> apply;
};

const std::vector<Migration> &migrations();

// Brings the schema up to the newest version; throws DatabaseError on failure or
// when the database was written by a newer service.
void migrate(const Database &db);

int schemaVersion(const Database &db);

} // namespace parlora::service
