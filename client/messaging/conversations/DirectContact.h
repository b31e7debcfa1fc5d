#pragma once

#include "records/Enums.h"
#include "records/Friends.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

// A server two people share, as a contact lists it.
struct SharedServer
{
    QString id;
    QString name;
    std::optional<QString> iconUrl;
    int memberCount = 0;
    bool operator==(const SharedServer &) const = default;
};

// A person as the friends workspace shows them: a friend, or someone met elsewhere (a member
// list, a profile) who may have no conversation with the user yet.
struct DirectContact
{
    QString userId;
    QString username;
    QString displayName;
    std::optional<QString> avatarUrl;
    PresenceStatus status = PresenceStatus::Offline;
    QString directConversationId; // empty: none yet
    QString friendsSince;         // empty: not a friend
    bool isFriend = false;
    QList<SharedServer> sharedServers; // sorted by name

    QString sharedServerLabel() const;
    // The form WorkspaceStore keeps (selectedDirectContact), and back; an empty map is none.
    QVariantMap toMap() const;
    static std::optional<DirectContact> fromMap(const QVariantMap &map);
    bool operator==(const DirectContact &) const = default;
};

namespace contacts {

// The servers a person shares with the user, for one user id.
using SharedServersOf = std::function<QList<SharedServer>(const QString &userId)>;

// The status a contact shows for a friend. One place, so that the presence rules can take
// it over.
PresenceStatus friendStatus(const Friend &person);

// Every friend as a contact, sorted by presence (online, idle, dnd, offline) and then by
// name.
QList<DirectContact> fromFriends(const QList<Friend> &friends, const SharedServersOf &sharedServersOf);
// A person who is not a friend.
DirectContact stranger(const QString &userId, const QString &username, const QString &displayName,
                       const std::optional<QString> &avatarUrl, const QString &directConversationId,
                       const SharedServersOf &sharedServersOf);

// Servers sorted by name (compareText), each once.
QList<SharedServer> sortedServers(QList<SharedServer> servers);

} // namespace contacts
