#pragma once

#include <QList>
#include <QString>

namespace parlora::service {

class Database;
class PasswordHasher;

struct DemoAccount
{
    QString username;
    QString password;
};

// Creates the demo accounts, or resets their passwords when they exist. With an
// empty `password` each account gets a fresh random one.
QList<DemoAccount> seedDemoAccounts(const Database &db, const PasswordHasher &hasher,
                                    const QString &password);

// Messages of the demo server's "history" channel.
inline constexpr int demoHistoryLength = 4000;

// Creates the demo server owned by `demo`: text and voice channels in categories, a
// "Moderator" role with a colour held by `ayse`, and a staff category only moderators
// see; every demo account is a member; the text channel "history" holds a few days of
// conversation (demoHistoryLength messages); the bots "Parlora Bot" (/ping, /echo, /greet,
// /count) and "Echo Bot" (/echo) are members. Adds what is missing on each start. Run after
// seedDemoAccounts().
void seedDemoServer(const Database &db);

// The demo accounts' relationships: `demo` and `ayse`, `ayse` and `mert` are friends, `mert`
// has asked `demo` (a pending request with its notification); `demo` and `ayse` share a direct
// conversation and all three the group "Weekend plans" of `ayse`, each with a short history.
// Adds what is missing on each start; an answered request is not asked again. Run after
// seedDemoAccounts().
void seedDemoRelationships(const Database &db);

// Makes the demo bots members of the server: "Parlora Bot" and "Echo Bot" both answer
// /echo, so a hand-typed /echo is ambiguous.
void seedDemoBots(const Database &db, const QString &serverId);

} // namespace parlora::service
