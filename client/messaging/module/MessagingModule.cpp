#include "module/MessagingModule.h"

#include "notifications/NotificationsModule.h"
#include "realtime/RealtimeClient.h"
#include "realtime/RealtimeDispatch.h"
#include "servers/ServerStore.h"
#include "servers/ServersModule.h"
#include "timeline/MessageTransport.h"
#include "timeline/TimelineEvents.h"

namespace {

// The colour of the member's strongest role that has one (higher position first, then name).
QString memberColor(const ServerMember &member, const QList<Role> &roles)
{
    const Role *best = nullptr;
    for (const Role &role : roles) {
        if (!role.colorHex || role.colorHex->isEmpty() || !member.roleIds.contains(role.id))
            continue;
        if (!best || role.position > best->position ||
            (role.position == best->position && role.name < best->name))
            best = &role;
    }
    return best ? *best->colorHex : QString();
}

} // namespace

MessagingModule::MessagingModule(ApiClient *api, RealtimeClient *realtime, NotificationsModule *notifications,
                                 ServersModule *servers, std::function<QString(const QString &)> translate,
                                 Clock *clock, std::unique_ptr<MessageTransport> transport, QObject *parent)
    : QObject(parent), m_servers(servers), m_translate(std::move(translate)),
      m_transport(transport ? std::move(transport) : std::make_unique<ApiMessageTransport>(api)),
      m_store(std::make_unique<MessageStore>())
{
    UnreadStore *unread = notifications ? notifications->unread() : nullptr;
    m_timeline =
        std::make_unique<TimelineController>(m_store.get(), unread, m_transport.get(), realtime, clock);
    m_rows = std::make_unique<TimelineModel>(m_store.get(), unread);
    m_rows->setContext(rowContext());
    m_events = std::make_unique<TimelineEvents>(m_store.get());
    if (realtime) {
        realtime->dispatch()->attachMessages(m_events.get(), m_events.get());
        if (unread)
            realtime->dispatch()->attachUnread(unread);
        connect(realtime, &RealtimeClient::resumed, m_timeline.get(), [this] { m_timeline->catchUp(); });
    }
    // The rows show the open channel.
    connect(m_timeline.get(), &TimelineController::channelIdChanged, m_rows.get(),
            [this] { m_rows->setChannelId(m_timeline->channelId()); });
    if (servers) {
        ServerStore *store = servers->store();
        connect(store, &ServerStore::activeChannelIdChanged, this, &MessagingModule::followActiveChannel);
        const auto refresh = [this] { m_rows->refreshContext(); };
        connect(store, &ServerStore::membersChanged, m_rows.get(), refresh);
        connect(store, &ServerStore::rolesChanged, m_rows.get(), refresh);
        connect(servers, &ServersModule::currentUserIdChanged, m_rows.get(), refresh);
    }
}

MessagingModule::~MessagingModule() = default;

void MessagingModule::followActiveChannel()
{
    ServerStore *store = m_servers ? m_servers->store() : nullptr;
    const QString channelId = store ? store->activeChannelId() : QString();
    const Channel *channel = channelId.isEmpty() ? nullptr : store->findChannel(channelId);
    if (channel && channel->type == ChannelType::Text)
        m_timeline->openChannel(channelId);
    else
        m_timeline->closeChannel();
}

TimelineRowContext MessagingModule::rowContext() const
{
    QPointer<ServersModule> servers = m_servers;
    const auto translate = m_translate;
    TimelineRowContext context;
    context.currentUserId = [servers] { return servers ? servers->currentUserId() : QString(); };
    context.joinedAt = [servers](const QString &channelId) -> std::optional<QString> {
        if (!servers)
            return std::nullopt;
        const Channel *channel = servers->store()->findChannel(channelId);
        const QString me = servers->currentUserId();
        if (!channel || me.isEmpty())
            return std::nullopt;
        for (const ServerMember &member : servers->store()->members(channel->serverId)) {
            if (member.userId == me)
                return member.joinedAt;
        }
        return std::nullopt;
    };
    context.mentions.userFallback =
        translate ? translate(QStringLiteral("mentions.labelFallback")) : QString();
    context.mentions.roleFallback =
        translate ? translate(QStringLiteral("mentions.roleFallback")) : QString();
    context.mentions.lookup = [servers](MentionKind kind, const QString &id) -> std::optional<MentionLabel> {
        if (!servers)
            return std::nullopt;
        const ServerStore *store = servers->store();
        const QString serverId = store->activeServerId();
        if (serverId.isEmpty())
            return std::nullopt;
        if (kind == MentionKind::Role) {
            for (const Role &role : store->roles(serverId)) {
                if (role.id == id)
                    return MentionLabel{role.name, role.colorHex.value_or(QString())};
            }
            return std::nullopt;
        }
        const QList<Role> roles = store->roles(serverId);
        for (const ServerMember &member : store->members(serverId)) {
            if (member.userId == id)
                return MentionLabel{member.shownName(), memberColor(member, roles)};
        }
        return std::nullopt;
    };
    return context;
}

void MessagingModule::refreshTexts()
{
    m_rows->setContext(rowContext());
}

void MessagingModule::reset()
{
    m_timeline->closeChannel();
    m_store->reset();
}
