#include "service/DemoSeed.h"

#include "service/Accounts.h"
#include "service/Communities.h"
#include "service/Database.h"
#include "service/LegalCatalog.h"
#include "service/Passwords.h"
#include "service/Tokens.h"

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

namespace {

QString ensureCategory(const Database &db, const QString &serverId, const QString &name)
{
    for (const CategoryRecord &category : communities::categories(db, serverId)) {
        if (category.name == name)
            return category.id;
    }
    return communities::createCategory(db, serverId, name);
}

QString ensureChannel(const Database &db, const QString &serverId, const QString &categoryId,
                      const QString &name, const char *type, const QString &topic = {})
{
    for (const ChannelRecord &channel : communities::channels(db, serverId)) {
        if (channel.name == name)
            return channel.id;
    }
    return communities::createChannel(db, serverId, name, QLatin1String(type), categoryId, topic);
}

QString ensureRole(const Database &db, const QString &serverId, const QString &name,
                   PermissionSet permissions, const QString &colorHex)
{
    for (const RoleRecord &role : communities::roles(db, serverId)) {
        if (role.name == name)
            return role.id;
    }
    return communities::createRole(db, serverId, name, permissions, colorHex, true);
}

} // namespace

void seedDemoServer(const Database &db)
{
    const auto owner = accounts::findByUsername(db, QStringLiteral("demo"));
    if (!owner)
        return;
    const QString name = QStringLiteral("Parlora Demo");
    QString serverId = communities::findServerByOwnerAndName(db, owner->id, name).value_or(QString());
    if (serverId.isEmpty())
        serverId = communities::createServer(db, owner->id, name);

    // Each piece is looked up by name first, so that a second start (or a database seeded
    // by an older version) ends up with the same server.
    using P = Permission;
    const QString text = ensureCategory(db, serverId, QStringLiteral("Text Channels"));
    ensureChannel(db, serverId, text, QStringLiteral("general"), communities::textChannel,
                  QStringLiteral("Say hello to everyone"));
    ensureChannel(db, serverId, text, QStringLiteral("announcements"), communities::textChannel,
                  QStringLiteral("News about Parlora"));
    const QString voice = ensureCategory(db, serverId, QStringLiteral("Voice Channels"));
    ensureChannel(db, serverId, voice, QStringLiteral("Lounge"), communities::voiceChannel);
    ensureChannel(db, serverId, voice, QStringLiteral("Gaming"), communities::voiceChannel);
    const QString moderator =
        ensureRole(db, serverId, QStringLiteral("Moderator"),
                   {P::ManageInvites, P::ManageChannelOrder, P::KickMembers, P::MuteMembers, P::MoveMembers,
                    P::ManageMessages, P::ManageReactions, P::TimeoutMembers},
                   QStringLiteral("#3498DB"));
    // A category only moderators (and the owner) see.
    const QString staff = ensureCategory(db, serverId, QStringLiteral("Staff"));
    ensureChannel(db, serverId, staff, QStringLiteral("staff-room"), communities::textChannel,
                  QStringLiteral("Moderators only"));
    communities::setCategoryRule(db, staff, {RuleTarget::Everyone, {}, {}, {}, {P::ViewChannel}});
    communities::setCategoryRule(db, staff, {RuleTarget::Role, moderator, {}, {P::ViewChannel}, {}});

    for (const char *username : {"ayse", "mert"}) {
        if (const auto member = accounts::findByUsername(db, QString::fromLatin1(username)))
            communities::addMember(db, serverId, member->id);
    }
    if (const auto ayse = accounts::findByUsername(db, QStringLiteral("ayse")))
        communities::assignRole(db, serverId, ayse->id, moderator);
}

} // namespace parlora::service
