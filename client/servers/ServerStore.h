#pragma once

#include "api/ServerApi.h"
#include "records/Server.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

// Where the paged member directory of a server stands.
struct MemberDirectoryState
{
    std::optional<QString> nextCursor;
    bool loading = false;
    bool operator==(const MemberDirectoryState &) const = default;
};

// The client's picture of the user's servers: the servers in dock order, each one's
// categories, channels, members, roles and commands, and what is selected. Lists are
// kept in the order the service sent them; views sort. Every signal fires only on a
// real change.
class ServerStore : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the servers module")
    Q_PROPERTY(QString activeServerId READ activeServerId NOTIFY activeServerIdChanged)
    Q_PROPERTY(QString activeChannelId READ activeChannelId NOTIFY activeChannelIdChanged)
    Q_PROPERTY(QString activeTextChannelId READ activeTextChannelId NOTIFY activeTextChannelIdChanged)
    Q_PROPERTY(int serverCount READ serverCount NOTIFY serverCountChanged)

public:
    using QObject::QObject;

    const QList<Server> &servers() const { return m_servers; }
    int serverCount() const { return int(m_servers.size()); }
    const Server *server(const QString &serverId) const;
    int serverRow(const QString &serverId) const; // -1 when not stored
    QList<ChannelCategory> categories(const QString &serverId) const { return m_categories.value(serverId); }
    QList<Channel> channels(const QString &serverId) const { return m_channels.value(serverId); }
    const Channel *channel(const QString &serverId, const QString &channelId) const;
    // The channel in whichever server holds it.
    const Channel *findChannel(const QString &channelId) const;
    QList<ServerMember> members(const QString &serverId) const { return m_members.value(serverId); }
    bool membersLoaded(const QString &serverId) const { return m_members.contains(serverId); }
    QList<ServerMember> memberDirectory(const QString &serverId) const
    {
        return m_memberDirectory.value(serverId);
    }
    MemberDirectoryState memberDirectoryState(const QString &serverId) const
    {
        return m_memberDirectoryState.value(serverId);
    }
    QList<Role> roles(const QString &serverId) const { return m_roles.value(serverId); }
    QJsonArray commands(const QString &serverId) const { return m_commands.value(serverId); }
    // Empty while none.
    QString activeServerId() const { return m_activeServerId; }
    QString activeChannelId() const { return m_activeChannelId; }
    QString activeTextChannelId() const { return m_activeTextChannelId; }

    void setServers(const QList<Server> &servers);
    // Appends without a duplicate check.
    void addServer(const Server &server);
    // Replaces the stored server with the same id; nothing when there is none.
    void updateServer(const Server &server);
    // Drops the server and everything stored for it; when it was active, nothing is
    // selected afterwards.
    void removeServer(const QString &serverId);
    // Selects the server and its first text channel (stored order) as both the active and
    // the active text channel.
    void setActiveServer(const QString &serverId);
    void setCategories(const QString &serverId, const QList<ChannelCategory> &categories);
    // Counts the layout edits made in this client (an edit shown at once, its save landing):
    // a snapshot asked for before the count last moved may hold the layout from before it.
    void noteLayoutEdit(const QString &serverId) { ++m_layoutEdits[serverId]; }
    quint64 layoutEdits(const QString &serverId) const { return m_layoutEdits.value(serverId); }
    void addCategory(const ChannelCategory &category);
    void setChannels(const QString &serverId, const QList<Channel> &channels);
    void addChannel(const Channel &channel);
    void setMembers(const QString &serverId, const QList<ServerMember> &members);
    // The directory becomes the page; its cursor is kept, loading ends.
    void setMemberDirectoryPage(const QString &serverId, const MemberDirectoryPage &page);
    // Entries of known users are replaced in place, new ones appended in page order.
    void appendMemberDirectoryPage(const QString &serverId, const MemberDirectoryPage &page);
    void setMemberDirectoryLoading(const QString &serverId, bool loading);
    void setRoles(const QString &serverId, const QList<Role> &roles);
    void setCommands(const QString &serverId, const QJsonArray &commands);
    // These patch one member in both the member list and the directory of the server.
    void updateMemberRoles(const QString &serverId, const QString &userId, const QList<QString> &roleIds);
    void updateMemberMute(const QString &serverId, const QString &userId, bool isMuted);
    void updateMemberTextMute(const QString &serverId, const QString &userId, bool isTextMuted);
    void updateMemberTimeout(const QString &serverId, const QString &userId,
                             const std::optional<QString> &timedOutUntil);
    void updateMemberMentionsEnabled(const QString &serverId, const QString &userId, bool mentionsEnabled);
    // These patch the user in every server's lists. A profile patch may hold username,
    // displayName, avatarUrl (null clears it) and status.
    void updateMemberStatus(const QString &userId, PresenceStatus status);
    void updateMemberProfile(const QString &userId, const QJsonObject &patch);
    void setActiveChannel(const QString &channelId);
    void setActiveTextChannel(const QString &channelId);
    // Back to the initial state (sign-out).
    void reset();

signals:
    // The whole server list was replaced.
    void serversReset();
    void serverAdded(int row);
    void serverUpdated(int row);
    void serverRemoved(int row, const QString &serverId);
    void serverCountChanged();
    // Categories or channels of the server changed.
    void structureChanged(const QString &serverId);
    void membersChanged(const QString &serverId);
    void memberDirectoryChanged(const QString &serverId);
    void rolesChanged(const QString &serverId);
    void commandsChanged(const QString &serverId);
    void activeServerIdChanged();
    void activeChannelIdChanged();
    void activeTextChannelIdChanged();

private:
    template <typename Patch> void patchMember(const QString &serverId, const QString &userId, Patch patch);
    template <typename Patch> void patchUserEverywhere(const QString &userId, Patch patch);
    void setActiveServerId(const QString &id);

    QList<Server> m_servers;
    QHash<QString, QList<ChannelCategory>> m_categories;
    QHash<QString, QList<Channel>> m_channels;
    QHash<QString, quint64> m_layoutEdits; // only grows, so that an old count never matches again
    QHash<QString, QList<ServerMember>> m_members;
    QHash<QString, QList<ServerMember>> m_memberDirectory;
    QHash<QString, MemberDirectoryState> m_memberDirectoryState;
    QHash<QString, QList<Role>> m_roles;
    QHash<QString, QJsonArray> m_commands;
    QString m_activeServerId;
    QString m_activeChannelId;
    QString m_activeTextChannelId;
};
