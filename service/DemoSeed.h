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

// Creates (once) the demo server owned by `demo` with a text and a voice channel, and
// makes every demo account a member. Run after seedDemoAccounts().
void seedDemoServer(const Database &db);

} // namespace parlora::service
