/*
 * Converts contacts between the struct, a QVariantMap for storage, and the friends or strangers
 * they are built from. toMap and fromMap meet through the userId key and the lowercase status
 * names that statusName and statusFromName map each way. fromFriends and stranger fill
 * sharedServers through sortedServers whenever a SharedServersOf callback is set, so built
 * contacts hold each server id once, ordered by name. fromFriends also orders the whole list by
 * presence and then by display name.
 */
#include "conversations/DirectContact.h"

#include "conversations/ConversationRules.h"
#include "i18n/LocaleFormat.h"

#include <QSet>

#include <algorithm>

// Passes the names in stored order, which fromFriends and stranger leave sorted by name.
QString DirectContact::sharedServerLabel() const
{
    QStringList names;
    for (const SharedServer &server : sharedServers)
        names.append(server.name);
    return conversations::sharedServerLabel(names);
}

namespace {

QString statusName(PresenceStatus status)
{
    // Offline breaks out of the switch, so it and any value outside the enumerators both reach the
    // final "offline".
    switch (status) {
    case PresenceStatus::Online:
        return QStringLiteral("online");
    case PresenceStatus::Idle:
        return QStringLiteral("idle");
    case PresenceStatus::Dnd:
        return QStringLiteral("dnd");
    case PresenceStatus::Offline:
        break;
    }
    return QStringLiteral("offline");
}

PresenceStatus statusFromName(const QString &name)
{
    // Any other text, including a missing or empty status, reads as Offline.
    if (name == QLatin1String("online"))
        return PresenceStatus::Online;
    if (name == QLatin1String("idle"))
        return PresenceStatus::Idle;
    if (name == QLatin1String("dnd"))
        return PresenceStatus::Dnd;
    return PresenceStatus::Offline;
}

} // namespace

QVariantMap DirectContact::toMap() const
{
    QVariantList servers;
    for (const SharedServer &server : sharedServers)
        servers.append(
            QVariantMap{{QStringLiteral("id"), server.id},
                        {QStringLiteral("name"), server.name},
                        {QStringLiteral("iconUrl"), server.iconUrl ? QVariant(*server.iconUrl) : QVariant()},
                        {QStringLiteral("memberCount"), server.memberCount}});
    // fromMap ignores sharedServerLabel; the method derives it again from sharedServers.
    return {{QStringLiteral("userId"), userId},
            {QStringLiteral("username"), username},
            {QStringLiteral("displayName"), displayName},
            {QStringLiteral("avatarUrl"), avatarUrl ? QVariant(*avatarUrl) : QVariant()},
            {QStringLiteral("status"), statusName(status)},
            {QStringLiteral("directConversationId"), directConversationId},
            {QStringLiteral("friendsSince"), friendsSince},
            {QStringLiteral("isFriend"), isFriend},
            {QStringLiteral("sharedServers"), servers},
            {QStringLiteral("sharedServerLabel"), sharedServerLabel()}};
}

std::optional<DirectContact> DirectContact::fromMap(const QVariantMap &map)
{
    // An empty or missing userId means no contact, so an empty map gives std::nullopt.
    const QString userId = map.value(QStringLiteral("userId")).toString();
    if (userId.isEmpty())
        return std::nullopt;
    DirectContact contact;
    contact.userId = userId;
    contact.username = map.value(QStringLiteral("username")).toString();
    contact.displayName = map.value(QStringLiteral("displayName")).toString();
    const QVariant avatar = map.value(QStringLiteral("avatarUrl"));
    // Two cases leave avatarUrl unset: a null value, which toMap writes for no avatar, and an
    // empty string.
    if (!avatar.isNull() && !avatar.toString().isEmpty())
        contact.avatarUrl = avatar.toString();
    contact.status = statusFromName(map.value(QStringLiteral("status")).toString());
    contact.directConversationId = map.value(QStringLiteral("directConversationId")).toString();
    contact.friendsSince = map.value(QStringLiteral("friendsSince")).toString();
    contact.isFriend = map.value(QStringLiteral("isFriend")).toBool();
    // Only id and name are read for each server, so iconUrl and memberCount keep their defaults.
    // The stored order is kept without sorting again.
    for (const QVariant &server : map.value(QStringLiteral("sharedServers")).toList()) {
        const QVariantMap entry = server.toMap();
        contact.sharedServers.append(
            {entry.value(QStringLiteral("id")).toString(), entry.value(QStringLiteral("name")).toString()});
    }
    return contact;
}

namespace contacts {

PresenceStatus friendStatus(const Friend &person)
{
    return person.status;
}

QList<SharedServer> sortedServers(QList<SharedServer> servers)
{
    QSet<QString> seen;
    // Keeps the first server with each id. removeIf visits the list front to back, so seen holds
    // the ids already kept.
    servers.removeIf([&seen](const SharedServer &server) {
        if (seen.contains(server.id))
            return true;
        seen.insert(server.id);
        return false;
    });
    // Equal names keep their order. Example: ids a, b, a named Beta, Alpha, Gamma give Alpha (b),
    // then Beta (a); Gamma is dropped as a repeated a.
    std::stable_sort(servers.begin(), servers.end(), [](const SharedServer &a, const SharedServer &b) {
        return i18n::compareText(a.name, b.name) < 0;
    });
    return servers;
}

QList<DirectContact> fromFriends(const QList<Friend> &friends, const SharedServersOf &sharedServersOf)
{
    QList<DirectContact> list;
    list.reserve(friends.size());
    for (const Friend &person : friends) {
        DirectContact contact;
        contact.userId = person.userId;
        contact.username = person.username;
        contact.displayName = person.displayName;
        contact.avatarUrl = person.avatarUrl;
        contact.status = friendStatus(person);
        contact.directConversationId = person.directConversationId.value_or(QString());
        contact.friendsSince = person.friendsSince;
        contact.isFriend = true;
        // With no callback set, the contact has no shared servers.
        if (sharedServersOf)
            contact.sharedServers = sortedServers(sharedServersOf(person.userId));
        list.append(std::move(contact));
    }
    // PresenceStatus is declared in the order contacts show: online, idle, dnd, offline.
    std::stable_sort(list.begin(), list.end(), [](const DirectContact &a, const DirectContact &b) {
        // A lower enumerator value sorts first. Within one status compareText orders display
        // names, and ties keep the friends' input order.
        if (a.status != b.status)
            return int(a.status) < int(b.status);
        return i18n::compareText(a.displayName, b.displayName) < 0;
    });
    return list;
}

DirectContact stranger(const QString &userId, const QString &username, const QString &displayName,
                       const std::optional<QString> &avatarUrl, const QString &directConversationId,
                       const SharedServersOf &sharedServersOf)
{
    // Status stays Offline, isFriend false and friendsSince empty, which are the struct defaults.
    DirectContact contact;
    contact.userId = userId;
    contact.username = username;
    contact.displayName = displayName;
    contact.avatarUrl = avatarUrl;
    contact.directConversationId = directConversationId;
    if (sharedServersOf)
        contact.sharedServers = sortedServers(sharedServersOf(userId));
    return contact;
}

} // namespace contacts
