#include "DemoSeed.h"

#include "Accounts.h"
#include "Communities.h"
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
        const QString accountPassword =
            password.isEmpty() ? QString::fromLatin1(randomToken().left(20)) : password;
        const QByteArray hash = hasher.hash(accountPassword);
        if (const auto existing = accounts::findByUsername(db, username)) {
            accounts::setPasswordHash(db, existing->id, hash);
        } else {
            accounts::create(db, NewAccount{username, username + QStringLiteral("@example.com"),
                                            QString::fromUtf8(seed.displayName), hash,
                                            requiredLegalVersions(db)});
        }
        result.append({username, accountPassword});
    }
    return result;
}

void seedDemoServer(const Database &db)
{
    const auto owner = accounts::findByUsername(db, QStringLiteral("demo"));
    if (!owner)
        return;
    const QString name = QStringLiteral("Parlora Demo");
    QString serverId = communities::findServerByOwnerAndName(db, owner->id, name).value_or(QString());
    if (serverId.isEmpty()) {
        serverId = communities::createServer(db, owner->id, name);
        const QString text = communities::createCategory(db, serverId, QStringLiteral("Text Channels"));
        communities::createChannel(db, serverId, QStringLiteral("general"),
                                   QLatin1String(communities::textChannel), text);
        const QString voice = communities::createCategory(db, serverId, QStringLiteral("Voice Channels"));
        communities::createChannel(db, serverId, QStringLiteral("Lounge"),
                                   QLatin1String(communities::voiceChannel), voice);
    }
    for (const char *username : {"ayse", "mert"}) {
        if (const auto member = accounts::findByUsername(db, QString::fromLatin1(username)))
            communities::addMember(db, serverId, member->id);
    }
}

} // namespace parlora::service
