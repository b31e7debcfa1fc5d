/*
 * Keeps the client's copy of the server list, several per-server hashes (categories, channels,
 * members, member directory and its paging state, roles, commands) and three active ids, and turns
 * each write into the matching change signal. Most setters go through replaceEntry, so they emit
 * only when the stored value really differs. Member patches go through patchMember, which edits
 * both the member list and the directory of one server, and patchUserEverywhere, which repeats
 * that for every server holding either list. reset collects the affected ids, clears everything,
 * and only then emits, so handlers that read back see the emptied state.
 */
#include "servers/ServerStore.h"

#include "records/JsonRead.h"

#include <QSet>

#include <utility>

namespace {

// Replaces the map's entry; true when it changed (an empty list differs from none).
template <typename Map, typename Value> bool replaceEntry(Map &map, const QString &key, const Value &value)
{
    // A missing key always counts as a change, even for an empty list, so the first empty member
    // list still emits once and makes membersLoaded true.
    const auto it = map.constFind(key);
    if (it != map.cend() && it.value() == value)
        return false;
    map.insert(key, value);
    return true;
}

// Applies the patch to every entry of the user; true when one changed.
template <typename Patch> bool patchList(QList<ServerMember> &list, const QString &userId, const Patch &patch)
{
    // Only entries whose userId matches are touched; a user listed twice is patched in each entry.
    bool changed = false;
    for (ServerMember &member : list) {
        if (member.userId != userId)
            continue;
        // The patch runs on a copy so the comparison with the original shows whether anything
        // actually changed; an unchanged entry is not rewritten.
        ServerMember next = member;
        patch(next);
        if (next != member) {
            member = std::move(next);
            changed = true;
        }
    }
    return changed;
}

} // namespace

const Server *ServerStore::server(const QString &serverId) const
{
    const int row = serverRow(serverId);
    // The pointer points into m_servers and is only good until the list is next modified.
    return row < 0 ? nullptr : &m_servers.at(row);
}

int ServerStore::serverRow(const QString &serverId) const
{
    // Linear scan where the first match wins, so after a duplicate addServer the earlier row is
    // the one found.
    for (qsizetype i = 0; i < m_servers.size(); ++i) {
        if (m_servers.at(i).id == serverId)
            return int(i);
    }
    return -1;
}

const Channel *ServerStore::channel(const QString &serverId, const QString &channelId) const
{
    const auto it = m_channels.constFind(serverId);
    if (it == m_channels.cend())
        return nullptr;
    for (const Channel &channel : it.value()) {
        if (channel.id == channelId)
            return &channel;
    }
    return nullptr;
}

const Channel *ServerStore::findChannel(const QString &channelId) const
{
    // Searches every server in hash order; if two servers held the same channel id, which one is
    // returned is not defined.
    for (auto it = m_channels.cbegin(); it != m_channels.cend(); ++it) {
        for (const Channel &channel : it.value()) {
            if (channel.id == channelId)
                return &channel;
        }
    }
    return nullptr;
}

void ServerStore::setServers(const QList<Server> &servers)
{
    if (servers == m_servers)
        return;
    // The size is compared before the assignment; reordering three servers emits serversReset but
    // not serverCountChanged.
    const bool countChanged = servers.size() != m_servers.size();
    m_servers = servers;
    emit serversReset();
    if (countChanged)
        emit serverCountChanged();
}

void ServerStore::addServer(const Server &server)
{
    m_servers.append(server);
    // The row is the new last index: with three servers stored, the added one is row 3.
    emit serverAdded(int(m_servers.size() - 1));
    emit serverCountChanged();
}

void ServerStore::updateServer(const Server &server)
{
    const int row = serverRow(server.id);
    // Unknown ids and identical values are ignored without a signal.
    if (row < 0 || m_servers.at(row) == server)
        return;
    m_servers[row] = server;
    emit serverUpdated(row);
}

void ServerStore::removeServer(const QString &serverId)
{
    const int row = serverRow(serverId);
    if (row >= 0) {
        m_servers.removeAt(row);
        // serverRemoved fires while the server's categories, channels and members are still
        // stored, so its handlers can still read them.
        emit serverRemoved(row, serverId);
        emit serverCountChanged();
    }
    // The two removal results are added, so the server's data counts as dropped if either map held
    // it.
    const bool structure = m_categories.remove(serverId) + m_channels.remove(serverId) > 0;
    const bool members = m_members.remove(serverId) > 0;
    const bool directory = m_memberDirectory.remove(serverId) + m_memberDirectoryState.remove(serverId) > 0;
    const bool roles = m_roles.remove(serverId) > 0;
    const bool commands = m_commands.remove(serverId) > 0;
    // The active ids are cleared before the per-server signals, so those handlers never see a
    // removed server as active.
    if (m_activeServerId == serverId) {
        setActiveServerId({});
        setActiveChannel({});
        setActiveTextChannel({});
    }
    if (structure)
        emit structureChanged(serverId);
    if (members)
        emit membersChanged(serverId);
    if (directory)
        emit memberDirectoryChanged(serverId);
    if (roles)
        emit rolesChanged(serverId);
    if (commands)
        emit commandsChanged(serverId);
}

void ServerStore::setActiveServerId(const QString &id)
{
    if (id == m_activeServerId)
        return;
    m_activeServerId = id;
    emit activeServerIdChanged();
}

void ServerStore::setActiveServer(const QString &serverId)
{
    // Stored order decides; with no channels loaded or no text channel, firstText stays empty and
    // both channel selections are cleared.
    QString firstText;
    for (const Channel &channel : m_channels.value(serverId)) {
        if (channel.type == ChannelType::Text) {
            firstText = channel.id;
            break;
        }
    }
    setActiveServerId(serverId);
    setActiveChannel(firstText);
    setActiveTextChannel(firstText);
}

void ServerStore::setCategories(const QString &serverId, const QList<ChannelCategory> &categories)
{
    if (replaceEntry(m_categories, serverId, categories))
        emit structureChanged(serverId);
}

void ServerStore::addCategory(const ChannelCategory &category)
{
    // Appends and emits unconditionally, creating the server's list if none existed.
    m_categories[category.serverId].append(category);
    emit structureChanged(category.serverId);
}

void ServerStore::setChannels(const QString &serverId, const QList<Channel> &channels)
{
    if (replaceEntry(m_channels, serverId, channels))
        emit structureChanged(serverId);
}

void ServerStore::addChannel(const Channel &channel)
{
    m_channels[channel.serverId].append(channel);
    emit structureChanged(channel.serverId);
}

void ServerStore::setMembers(const QString &serverId, const QList<ServerMember> &members)
{
    if (replaceEntry(m_members, serverId, members))
        emit membersChanged(serverId);
}

void ServerStore::setMemberDirectoryPage(const QString &serverId, const MemberDirectoryPage &page)
{
    const bool list = replaceEntry(m_memberDirectory, serverId, page.members);
    // Storing a page always sets loading back to false, so a finished fetch ends the loading state
    // even when the cursor is unchanged.
    const bool state =
        replaceEntry(m_memberDirectoryState, serverId, MemberDirectoryState{page.nextCursor, false});
    if (list || state)
        emit memberDirectoryChanged(serverId);
}

void ServerStore::appendMemberDirectoryPage(const QString &serverId, const MemberDirectoryPage &page)
{
    // Maps each userId to its row. Known users are overwritten in place and new ones are appended.
    // For example, [a, b] merged with the page [b', c] gives [a, b', c].
    QList<ServerMember> merged = m_memberDirectory.value(serverId);
    QHash<QString, qsizetype> rowOf;
    for (qsizetype i = 0; i < merged.size(); ++i)
        rowOf.insert(merged.at(i).userId, i);
    for (const ServerMember &member : page.members) {
        const auto it = rowOf.constFind(member.userId);
        if (it != rowOf.cend()) {
            merged[it.value()] = member;
        } else {
            rowOf.insert(member.userId, merged.size());
            merged.append(member);
        }
    }
    // A page that repeats the stored members with the same cursor changes nothing and emits
    // nothing.
    const bool list = replaceEntry(m_memberDirectory, serverId, merged);
    const bool state =
        replaceEntry(m_memberDirectoryState, serverId, MemberDirectoryState{page.nextCursor, false});
    if (list || state)
        emit memberDirectoryChanged(serverId);
}

void ServerStore::setMemberDirectoryLoading(const QString &serverId, bool loading)
{
    // For an unknown server, value() yields a default state (no cursor, not loading). Because
    // replaceEntry treats a missing key as a change, even setting loading to false inserts that
    // entry and emits.
    MemberDirectoryState state = m_memberDirectoryState.value(serverId);
    state.loading = loading;
    if (replaceEntry(m_memberDirectoryState, serverId, state))
        emit memberDirectoryChanged(serverId);
}

void ServerStore::setRoles(const QString &serverId, const QList<Role> &roles)
{
    if (replaceEntry(m_roles, serverId, roles))
        emit rolesChanged(serverId);
}

void ServerStore::setCommands(const QString &serverId, const QJsonArray &commands)
{
    if (replaceEntry(m_commands, serverId, commands))
        emit commandsChanged(serverId);
}

template <typename Patch>
void ServerStore::patchMember(const QString &serverId, const QString &userId, Patch patch)
{
    // Only lists that are already stored are patched. Each of the two lists emits its own signal,
    // and only if a matching member changed.
    if (auto it = m_members.find(serverId); it != m_members.end() && patchList(it.value(), userId, patch))
        emit membersChanged(serverId);
    if (auto it = m_memberDirectory.find(serverId);
        it != m_memberDirectory.end() && patchList(it.value(), userId, patch))
        emit memberDirectoryChanged(serverId);
}

template <typename Patch> void ServerStore::patchUserEverywhere(const QString &userId, Patch patch)
{
    // The union of both maps' keys visits each server once, including servers that hold only one
    // of the two lists.
    QSet<QString> serverIds;
    for (auto it = m_members.cbegin(); it != m_members.cend(); ++it)
        serverIds.insert(it.key());
    for (auto it = m_memberDirectory.cbegin(); it != m_memberDirectory.cend(); ++it)
        serverIds.insert(it.key());
    for (const QString &serverId : std::as_const(serverIds))
        patchMember(serverId, userId, patch);
}

void ServerStore::updateMemberRoles(const QString &serverId, const QString &userId,
                                    const QList<QString> &roleIds)
{
    patchMember(serverId, userId, [&](ServerMember &m) { m.roleIds = roleIds; });
}

void ServerStore::updateMemberMute(const QString &serverId, const QString &userId, bool isMuted)
{
    patchMember(serverId, userId, [&](ServerMember &m) { m.isMuted = isMuted; });
}

void ServerStore::updateMemberTextMute(const QString &serverId, const QString &userId, bool isTextMuted)
{
    patchMember(serverId, userId, [&](ServerMember &m) { m.isTextMuted = isTextMuted; });
}

void ServerStore::updateMemberTimeout(const QString &serverId, const QString &userId,
                                      const std::optional<QString> &timedOutUntil)
{
    patchMember(serverId, userId, [&](ServerMember &m) { m.timedOutUntil = timedOutUntil; });
}

void ServerStore::updateMemberMentionsEnabled(const QString &serverId, const QString &userId,
                                              bool mentionsEnabled)
{
    patchMember(serverId, userId, [&](ServerMember &m) { m.mentionsEnabled = mentionsEnabled; });
}

void ServerStore::updateMemberStatus(const QString &userId, PresenceStatus status)
{
    patchUserEverywhere(userId, [&](ServerMember &m) { m.status = status; });
}

void ServerStore::updateMemberProfile(const QString &userId, const QJsonObject &patch)
{
    using namespace Qt::StringLiterals;
    patchUserEverywhere(userId, [&](ServerMember &m) {
        // Keys that are missing or not strings leave the field as it is.
        if (patch.value("username"_L1).isString())
            m.username = patch.value("username"_L1).toString();
        if (patch.value("displayName"_L1).isString())
            m.displayName = patch.value("displayName"_L1).toString();
        // avatarUrl is applied whenever the key is present, whatever its type, so a null value
        // reaches optString instead of being skipped.
        if (patch.contains("avatarUrl"_L1))
            m.avatarUrl = recordjson::optString(patch, "avatarUrl"_L1);
        if (patch.value("status"_L1).isString())
            m.status = readPresenceStatus(patch.value("status"_L1));
    });
}

void ServerStore::setActiveChannel(const QString &channelId)
{
    if (channelId == m_activeChannelId)
        return;
    m_activeChannelId = channelId;
    emit activeChannelIdChanged();
}

void ServerStore::setActiveTextChannel(const QString &channelId)
{
    if (channelId == m_activeTextChannelId)
        return;
    m_activeTextChannelId = channelId;
    emit activeTextChannelIdChanged();
}

void ServerStore::reset()
{
    // Ids are gathered before clearing because afterwards nothing is left to list. Categories and
    // channels share one set, as do the directory and its state, so each server gets one signal
    // per kind.
    QSet<QString> structure, members, directory, roles, commands;
    for (auto it = m_categories.cbegin(); it != m_categories.cend(); ++it)
        structure.insert(it.key());
    for (auto it = m_channels.cbegin(); it != m_channels.cend(); ++it)
        structure.insert(it.key());
    for (auto it = m_members.cbegin(); it != m_members.cend(); ++it)
        members.insert(it.key());
    for (auto it = m_memberDirectory.cbegin(); it != m_memberDirectory.cend(); ++it)
        directory.insert(it.key());
    for (auto it = m_memberDirectoryState.cbegin(); it != m_memberDirectoryState.cend(); ++it)
        directory.insert(it.key());
    for (auto it = m_roles.cbegin(); it != m_roles.cend(); ++it)
        roles.insert(it.key());
    for (auto it = m_commands.cbegin(); it != m_commands.cend(); ++it)
        commands.insert(it.key());
    // m_layoutEdits is deliberately left alone, so a count taken before the reset cannot match
    // again later.
    m_categories.clear();
    m_channels.clear();
    m_members.clear();
    m_memberDirectory.clear();
    m_memberDirectoryState.clear();
    m_roles.clear();
    m_commands.clear();
    // Selection and the server list are emptied before any per-server signal. setServers emits
    // only if the list was not already empty.
    setActiveServerId({});
    setActiveChannel({});
    setActiveTextChannel({});
    setServers({});
    for (const QString &id : std::as_const(structure))
        emit structureChanged(id);
    for (const QString &id : std::as_const(members))
        emit membersChanged(id);
    for (const QString &id : std::as_const(directory))
        emit memberDirectoryChanged(id);
    for (const QString &id : std::as_const(roles))
        emit rolesChanged(id);
    for (const QString &id : std::as_const(commands))
        emit commandsChanged(id);
}
