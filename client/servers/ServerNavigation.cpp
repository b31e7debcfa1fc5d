/*
 * Decides which server and channel are shown and fills the server store from the service.
 * Selecting a server marks it active at once. loadServerSnapshot then fetches all of the server's
 * data in parallel and writes it into the server, unread and voice stores, and the repair helpers
 * move the active channel ids onto channels that exist. A generation counter, raised by
 * abandonPending when the module resets, lets each pending coroutine see after an await that it is
 * stale and stop without touching the stores. Changes to the server list schedule a single member
 * preload per event-loop turn, for servers where the user holds the invite permission.
 */
#include "servers/ServerNavigation.h"

#include "api/ApiClient.h"
#include "api/NotificationApi.h"
#include "api/ServerApi.h"
#include "notifications/NotificationStore.h"
#include "notifications/NotificationsModule.h"
#include "notifications/UnreadStore.h"
#include "realtime/RealtimeClient.h"
#include "realtime/RealtimeDispatch.h"
#include "servers/ServerActions.h"
#include "servers/ServerStore.h"
#include "servers/ServersModule.h"
#include "voice/VoiceModule.h"
#include "voice/VoiceSession.h"
#include "voice/VoiceStore.h"

#include <QJsonObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <vector>

namespace {

// The first channel of the given type in API order, or an empty id.
QString firstOfType(const QList<Channel> &channels, ChannelType type)
{
    for (const Channel &channel : channels) {
        if (channel.type == type)
            return channel.id;
    }
    return {};
}

// True only when a channel with this id exists and, if a type is given, has that type. An empty id
// is never contained.
bool containsChannel(const QList<Channel> &channels, const QString &id, std::optional<ChannelType> type)
{
    if (id.isEmpty())
        return false;
    for (const Channel &channel : channels) {
        if (channel.id == id)
            return !type || channel.type == *type;
    }
    return false;
}

// The text channel rule both repairs share.
void repairTextChannel(ServerStore &store, const QList<Channel> &channels)
{
    // A missing or wrong-typed text channel falls back to the first text channel, or to an empty
    // id when the server has none.
    if (!containsChannel(channels, store.activeTextChannelId(), ChannelType::Text))
        store.setActiveTextChannel(firstOfType(channels, ChannelType::Text));
}

} // namespace

ServerNavigation::ServerNavigation(ServersModule &module, QObject *parent) : QObject(parent), m_module(module)
{
    if (RealtimeClient *realtime = m_module.realtime())
        realtime->dispatch()->attachServers(this, this);
    // A module reset makes every coroutine started before it stale.
    connect(&m_module, &ServersModule::wasReset, this, &ServerNavigation::abandonPending);
    ServerStore *store = m_module.store();
    // Any change to the list may bring in servers whose members are not loaded yet.
    connect(store, &ServerStore::serversReset, this, &ServerNavigation::schedulePreload);
    connect(store, &ServerStore::serverAdded, this, &ServerNavigation::schedulePreload);
    connect(store, &ServerStore::serverUpdated, this, &ServerNavigation::schedulePreload);
}

ServerNavigation::~ServerNavigation() = default;

// ---- loading one server

QCoro::Task<std::optional<QList<Channel>>> ServerNavigation::loadServerSnapshot(QString serverId)
{
    QPointer<ServerNavigation> self(this);
    // Captured before the first await and compared afterwards, so answers that belong to a reset
    // session are dropped.
    const quint64 generation = m_generation;
    ServerApi &api = m_module.api()->servers();
    // The store's edit counter for this server's layout when the requests go out. A different
    // value later means the layout was edited while the answers were on the way.
    quint64 layoutEdits = m_module.store()->layoutEdits(serverId);
    // Tasks start when created: the nine requests are in flight together.
    auto serverTask = api.getServer(serverId);
    auto categoriesTask = api.getChannelCategories(serverId);
    auto channelsTask = api.getChannels(serverId);
    auto membersTask = api.getMembers(serverId);
    auto directoryTask = api.getMemberDirectoryPage(serverId, 120);
    auto readStatesTask = api.getChannelReadStates(serverId);
    auto rolesTask = api.getRoles(serverId);
    auto commandsTask = api.getCommands(serverId);
    auto voiceTask = api.getVoiceState(serverId);
    // The awaits run in order, but all requests are already running, so the total wait is that of
    // the slowest one.
    const ApiResult<Server> server = co_await serverTask;
    ApiResult<QList<ChannelCategory>> categories = co_await categoriesTask;
    ApiResult<QList<Channel>> channels = co_await channelsTask;
    const ApiResult<QList<ServerMember>> members = co_await membersTask;
    const ApiResult<MemberDirectoryPage> directory = co_await directoryTask;
    const ApiResult<QList<ReadState>> readStates = co_await readStatesTask;
    const ApiResult<QList<Role>> roles = co_await rolesTask;
    const ApiResult<QJsonArray> commands = co_await commandsTask;
    const ApiResult<QList<ChannelVoiceSnapshot>> voice = co_await voiceTask;
    // The stale check comes first, because this object may already be gone.
    if (!self || generation != m_generation)
        co_return std::nullopt;
    // Any failed request discards the whole snapshot. Nothing partial is stored, and callers skip
    // their repair.
    if (!server || !categories || !channels || !members || !directory || !readStates || !roles || !commands ||
        !voice)
        co_return std::nullopt;
    ServerStore &store = *m_module.store();
    // A layout edited here while the answers were on the way is newer than their categories
    // and channels: those two are asked for again. Should edits keep coming, the layout on
    // screen stays, and the edits' own reloads bring the service's.
    for (int retry = 0; retry < 3 && store.layoutEdits(serverId) != layoutEdits; ++retry) {
        // Suppose the counter was 5 when the requests went out and is 6 when they arrive: both
        // requests go out again and 6 is remembered. If edits keep coming for three rounds, the
        // loop ends with the counters still different, and the check below keeps the shown layout.
        layoutEdits = store.layoutEdits(serverId);
        auto categoriesAgain = api.getChannelCategories(serverId);
        auto channelsAgain = api.getChannels(serverId);
        categories = co_await categoriesAgain;
        channels = co_await channelsAgain;
        if (!self || generation != m_generation || !categories || !channels)
            co_return std::nullopt;
    }
    // A server dropped while its snapshot was on the way stays dropped.
    if (!store.server(serverId))
        co_return std::nullopt;

    store.updateServer(server.value());
    // While a layout save is on the way, the service may still answer with the order before it:
    // the layout on screen (the one being saved) stays.
    const ServerActions *actions = m_module.actions();
    if (store.layoutEdits(serverId) == layoutEdits && !(actions && actions->isLayoutSaving(serverId))) {
        store.setCategories(serverId, categories.value());
        store.setChannels(serverId, channels.value());
    }
    // The channels are read back from the store rather than from the answer, so when the layout
    // was kept, the ids below describe what is on screen.
    const QList<Channel> shown = store.channels(serverId);
    store.setMembers(serverId, members.value());
    store.setMemberDirectoryPage(serverId, directory.value());
    store.setRoles(serverId, roles.value());
    store.setCommands(serverId, commands.value());

    QStringList textIds, voiceIds;
    for (const Channel &channel : shown)
        (channel.type == ChannelType::Voice ? voiceIds : textIds).append(channel.id);
    // Read states apply only to text channels. Voice channel ids go to the voice store instead.
    m_module.notifications()->unread()->setServerSnapshots(textIds, readStates.value());

    QHash<QString, QList<VoiceParticipantEntry>> participants;
    for (const ChannelVoiceSnapshot &snapshot : voice.value()) {
        QList<VoiceParticipantEntry> entries;
        entries.reserve(snapshot.participants.size());
        for (const VoiceParticipant &participant : snapshot.participants)
            entries.append(VoiceParticipantEntry::fromParticipant(participant));
        participants.insert(snapshot.channelId, entries);
    }
    // Passes every shown voice channel id together with the participants the answer lists for each
    // channel.
    m_module.voice()->store()->setChannelParticipantsSnapshot(voiceIds, participants);
    // The shown channels go back to the caller for the active-id repair.
    co_return shown;
}

// ---- selection

void ServerNavigation::repairAfterSelect(ServerStore &store, const QList<Channel> &channels)
{
    // On a select, the active channel must belong to this server, so an empty active id is also
    // replaced with the first text channel.
    repairTextChannel(store, channels);
    if (!containsChannel(channels, store.activeChannelId(), std::nullopt))
        store.setActiveChannel(firstOfType(channels, ChannelType::Text));
}

void ServerNavigation::repairAfterRefresh(ServerStore &store, const QList<Channel> &channels)
{
    repairTextChannel(store, channels);
    const QString active = store.activeChannelId();
    // On a refresh, an empty active channel stays empty; only an id that has vanished from the
    // server is replaced.
    if (!active.isEmpty() && !containsChannel(channels, active, std::nullopt))
        store.setActiveChannel(firstOfType(channels, ChannelType::Text));
}

QCoro::Task<> ServerNavigation::selectServer(QString serverId)
{
    QPointer<ServerNavigation> self(this);
    // Any shown screen share belongs to the previous view and is cleared first.
    m_module.voice()->store()->setActiveScreenShare(QString());
    if (m_module.shell().setWorkspace)
        m_module.shell().setWorkspace(QStringLiteral("server"));
    ServerStore &store = *m_module.store();
    // The server is marked active before loading, so the dock and views switch at once.
    store.setActiveServer(serverId);
    // Groups of servers selected earlier stay joined.
    auto join = m_module.realtime()->joinServer(serverId);
    const std::optional<QList<Channel>> channels = co_await loadServerSnapshot(serverId);
    // Another server selected meanwhile keeps its own selection.
    if (self && channels && store.activeServerId() == serverId)
        repairAfterSelect(store, *channels);
    // The join is awaited even when the snapshot failed or another server took over, so the join
    // task runs to its end.
    co_await join;
}

void ServerNavigation::select(const QString &serverId)
{
    // Starts the coroutine without awaiting it.
    selectServer(serverId);
}

QCoro::Task<> ServerNavigation::selectChannel(QString channelId)
{
    ServerStore &store = *m_module.store();
    const Channel *channel = store.findChannel(channelId);
    // An unknown channel id does nothing.
    if (!channel)
        co_return;
    // The type and server id are copied out, so the steps below use values rather than the pointer
    // into the store.
    const ChannelType type = channel->type;
    const QString serverId = channel->serverId;
    m_module.voice()->store()->setActiveScreenShare(QString());
    // A voice channel becomes the active channel but not the active text channel, so leaving voice
    // can return to the remembered text channel.
    if (type == ChannelType::Voice) {
        store.setActiveChannel(channelId);
        co_await m_module.voice()->session()->joinVoiceChannel(serverId, channelId);
        co_return;
    }
    // The unread count and the channel's notifications are cleared locally at once, without
    // waiting for the service.
    m_module.notifications()->unread()->clearCount(channelId);
    m_module.notifications()->notifications()->markChannelNotificationsAsRead(channelId);
    // Sent at once; its answer changes nothing.
    auto markRead = m_module.api()->notifications().markChannelAsRead(channelId);
    // A text channel sets both the text id and the active id.
    store.setActiveTextChannel(channelId);
    store.setActiveChannel(channelId);
    co_await markRead;
}

void ServerNavigation::openChannel(const QString &channelId)
{
    selectChannel(channelId);
}

QCoro::Task<> ServerNavigation::leaveVoiceToText()
{
    ServerStore &store = *m_module.store();
    const QString serverId = store.activeServerId();
    // With no active server the list is empty, so the active channel becomes empty.
    const QList<Channel> channels = serverId.isEmpty() ? QList<Channel>() : store.channels(serverId);
    const QString text = store.activeTextChannelId();
    // Returns to the remembered text channel if it still exists, otherwise to the first text
    // channel.
    store.setActiveChannel(
        containsChannel(channels, text, std::nullopt) ? text : firstOfType(channels, ChannelType::Text));
    // The view switches before the voice session is left.
    co_await m_module.voice()->session()->leave();
}

void ServerNavigation::leaveVoice()
{
    leaveVoiceToText();
}

QCoro::Task<> ServerNavigation::reloadServer(QString serverId)
{
    QPointer<ServerNavigation> self(this);
    // A server that is not in the store is not loaded.
    if (!m_module.store()->server(serverId))
        co_return;
    const std::optional<QList<Channel>> channels = co_await loadServerSnapshot(serverId);
    if (!self || !channels)
        co_return;
    // Only the active server's channels can hold the active ids.
    ServerStore &store = *m_module.store();
    if (store.activeServerId() == serverId)
        repairAfterRefresh(store, *channels);
}

// ---- first load

QCoro::Task<bool> ServerNavigation::firstLoad()
{
    QPointer<ServerNavigation> self(this);
    const quint64 generation = m_generation;
    // True once the object is gone or a reset has happened since the generation was captured
    // above.
    auto stale = [&] { return !self || generation != m_generation; };
    setFirstLoadRunning(true);
    auto serversTask = m_module.api()->servers().getAll();
    auto centerTask = m_module.api()->notifications().getCenter();
    const ApiResult<QList<Server>> servers = co_await serversTask;
    // A failed notification center request leaves empty center data rather than failing the load.
    const ApiResult<NotificationCenter> center = co_await centerTask;
    // A stale run returns without clearing the running flag, because abandonPending has already
    // cleared it.
    if (stale())
        co_return false;
    // Only a failed server list fails the first load.
    if (!servers) {
        setFirstLoadRunning(false);
        co_return false;
    }
    const NotificationCenter snapshot = center ? center.value() : NotificationCenter{};
    m_module.notifications()->notifications()->applyCenterSnapshot(
        snapshot.notifications, snapshot.channelTagCounts, snapshot.unreadCount);
    // The servers are stored before realtime starts.
    m_module.store()->setServers(servers.value());
    co_await m_module.realtime()->startSignalR();
    if (stale())
        co_return false;
    // The first server in the answer is selected; with no servers, the load still succeeds.
    if (!servers->isEmpty())
        co_await selectServer(servers->constFirst().id);
    if (stale())
        co_return false;
    setFirstLoadRunning(false);
    co_return true;
}

void ServerNavigation::abandonPending()
{
    // Every coroutine holding the old generation stops at its next check.
    ++m_generation;
    // Preloads still in flight are forgotten, so a later preload may request the same servers
    // again; stale preloads return without removing their ids.
    m_preloading.clear();
    setFirstLoadRunning(false);
}

void ServerNavigation::setFirstLoadRunning(bool running)
{
    if (running == m_firstLoadRunning)
        return;
    m_firstLoadRunning = running;
    emit firstLoadRunningChanged();
}

// ---- realtime

void ServerNavigation::setMemberStatus(const QString &userId, PresenceStatus status)
{
    m_module.store()->updateMemberStatus(userId, status);
}

void ServerNavigation::setMemberProfile(const ProfileChange &change)
{
    m_module.store()->updateMemberProfile(change.userId, change.patch());
}

void ServerNavigation::setMemberMute(const QString &serverId, const QString &userId, bool isMuted)
{
    m_module.store()->updateMemberMute(serverId, userId, isMuted);
}

void ServerNavigation::setMemberTextMute(const QString &serverId, const QString &userId, bool isTextMuted)
{
    m_module.store()->updateMemberTextMute(serverId, userId, isTextMuted);
}

void ServerNavigation::setMemberTimeout(const QString &serverId, const QString &userId,
                                        const std::optional<QString> &timedOutUntil)
{
    m_module.store()->updateMemberTimeout(serverId, userId, timedOutUntil);
}

QCoro::Task<> ServerNavigation::dropServer(QString serverId)
{
    QPointer<ServerNavigation> self(this);
    // When the user is in a voice channel of this server, leaving it is awaited first.
    if (m_module.voice()->session()->inChannelOfServer(serverId)) {
        co_await m_module.voice()->session()->leave();
        if (!self)
            co_return;
    }
    ServerStore &store = *m_module.store();
    RealtimeClient *realtime = m_module.realtime();
    const QString active = store.activeChannelId();
    // Both leaves take effect at once; their hub calls finish after the store forgot the server.
    std::optional<QCoro::Task<>> leaveChannel;
    // The active channel is left on the hub only when it belongs to this server.
    if (store.channel(serverId, active))
        leaveChannel.emplace(realtime->leaveChannel(active));
    auto leaveServer = realtime->leaveServer(serverId);
    store.removeServer(serverId);
    if (leaveChannel)
        co_await *leaveChannel;
    co_await leaveServer;
}

// ---- member preloading

void ServerNavigation::schedulePreload()
{
    // The loader and the first load change the list in several steps: look once they are done.
    if (m_preloadScheduled)
        return;
    m_preloadScheduled = true;
    // A zero-delay timer runs once the current event is handled, so a burst of serverAdded signals
    // leads to one preload.
    QTimer::singleShot(0, this, [this] {
        m_preloadScheduled = false;
        preloadMembers();
    });
}

QCoro::Task<> ServerNavigation::preloadMembers()
{
    QPointer<ServerNavigation> self(this);
    const quint64 generation = m_generation;
    ServerStore &store = *m_module.store();
    QStringList ids;
    for (const Server &server : store.servers()) {
        // Only servers where the user may create invites, whose members are neither loaded nor
        // being fetched, are requested.
        if (server.currentUserPermissions.contains(PermissionName::CreateInvites) &&
            !store.membersLoaded(server.id) && !m_preloading.contains(server.id))
            ids.append(server.id);
    }
    if (ids.isEmpty())
        co_return;
    std::vector<QCoro::Task<ApiResult<QList<ServerMember>>>> tasks;
    for (const QString &id : std::as_const(ids)) {
        // Marked before the request, so a preload scheduled meanwhile skips these servers.
        m_preloading.insert(id);
        tasks.push_back(m_module.api()->servers().getMembers(id));
    }
    // The requests run together and are awaited in the order they were made; ids and tasks share
    // the same indexes.
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const ApiResult<QList<ServerMember>> members = co_await tasks[i];
        if (!self || generation != m_generation)
            co_return;
        m_preloading.remove(ids.at(qsizetype(i)));
        // The members are stored only when the request succeeded, the server still exists, and
        // nothing else loaded its members in the meantime.
        if (members && store.server(ids.at(qsizetype(i))) && !store.membersLoaded(ids.at(qsizetype(i))))
            store.setMembers(ids.at(qsizetype(i)), members.value());
    }
}
