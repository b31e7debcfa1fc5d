#include "DemoSeed.h"

#include "Accounts.h"
#include "Database.h"
#include "LegalCatalog.h"
#include "Passwords.h"
#include "Tokens.h"

namespace parlora::service {

QList<DemoAccount> seedDemoAccounts(const Database &db, const PasswordHasher &hasher, const QString &password)
{
    struct Seed
    {
        const char *username;
        const char *displayName;
    };
    static const Seed seeds[] = {{"demo", "Demo"}, {"ayse", "Ayşe"}, {"mert", "Mert"}};

    QList<DemoAccount> result;
    for (const Seed &seed : seeds) {
        const QString username = QString::fromUtf8(seed.username);
        const QString accountPassword = password.isEmpty() ? QString::fromLatin1(randomToken().left(20)) : password;
        const QByteArray hash = hasher.hash(accountPassword);
        if (const auto existing = accounts::findByUsername(db, username)) {
            accounts::setPasswordHash(db, existing->id, hash);
        } else {
            accounts::create(db, NewAccount{username, username + QStringLiteral("@example.com"),
                                            QString::fromUtf8(seed.displayName), hash, requiredLegalVersions(db)});
        }
        result.append({username, accountPassword});
    }
    return result;
}

} // namespace parlora::service
