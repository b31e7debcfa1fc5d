#include "servers/ChannelListModel.h"

#include "notifications/NotificationStore.h"
#include "notifications/UnreadStore.h"
#include "servers/PermissionChecks.h"
#include "servers/ServerDockModel.h"
#include "servers/ServerStore.h"
#include "voice/VoiceStore.h"

#include <algorithm>

namespace {

QString slotKey(const QString &scope, const QString &after)
{
    return QStringLiteral("slot:") + scope + QLatin1Char(':') + after;
}

} // namespace

ChannelListModel::ChannelListModel(QObject *parent) : QAbstractListModel(parent) {}

ChannelListModel::~ChannelListModel() = default;

void ChannelListModel::setModule(ServersModule *module)
{
    if (m_module == module)
        return;
    if (m_module)
        disconnect(m_module, nullptr, this, nullptr);
    m_module = module;
    Sources sources;
    if (module) {
        sources.store = module->store();
        sources.unread = module->notifications() ? module->notifications()->unread() : nullptr;
        sources.notifications = module->notifications() ? module->notifications()->notifications() : nullptr;
        sources.voice = module->voice() ? module->voice()->store() : nullptr;
        sources.currentUserId = module->currentUserId();
        connect(module, &ServersModule::currentUserIdChanged, this, [this] {
            m_sources.currentUserId = m_module->currentUserId();
            refresh();
        });
    }
    setSources(sources);
    emit moduleChanged();
}

void ChannelListModel::setSources(const Sources &sources)
{
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_sources = sources;
    connectSources();
    refresh();
}

void ChannelListModel::connectSources()
{
    const auto follow = [this](auto *source, auto signal) {
        m_connections << connect(source, signal, this, &ChannelListModel::refresh);
    };
    if (ServerStore *store = m_sources.store) {
        const auto ofActive = [this](const QString &serverId) {
            if (serverId == m_header.serverId)
                refresh();
        };
        m_connections << connect(store, &ServerStore::structureChanged, this, ofActive);
        m_connections << connect(store, &ServerStore::membersChanged, this, ofActive);
        follow(store, &ServerStore::serversReset);
        follow(store, &ServerStore::serverUpdated);
        follow(store, &ServerStore::serverRemoved);
        follow(store, &ServerStore::activeServerIdChanged);
        follow(store, &ServerStore::activeChannelIdChanged);
    }
    if (UnreadStore *unread = m_sources.unread) {
        follow(unread, &UnreadStore::countChanged);
        follow(unread, &UnreadStore::countsReset);
    }
    if (NotificationStore *notifications = m_sources.notifications)
        follow(notifications, &NotificationStore::channelTagCountsChanged);
    if (VoiceStore *voice = m_sources.voice) {
        follow(voice, &VoiceStore::activeChanged);
        follow(voice, &VoiceStore::participantsChanged);
        follow(voice, &VoiceStore::channelParticipantsChanged);
        follow(voice, &VoiceStore::isDeafenedChanged);
        follow(voice, &VoiceStore::activeScreenShareChanged);
        follow(voice, &VoiceStore::locallyMutedChanged);
    }
}

void ChannelListModel::setOwnAvatarUrl(const QString &url)
{
    if (m_ownAvatarUrl == url)
        return;
    m_ownAvatarUrl = url;
    emit ownAvatarUrlChanged();
    refresh();
}

const Server *ChannelListModel::activeServer() const
{
    return m_sources.store ? m_sources.store->server(m_sources.store->activeServerId()) : nullptr;
}

QList<ChannelCategory> ChannelListModel::categories() const
{
    return m_sources.store && !m_header.serverId.isEmpty() ? m_sources.store->categories(m_header.serverId)
                                                           : QList<ChannelCategory>();
}

QList<Channel> ChannelListModel::channels() const
{
    return m_sources.store && !m_header.serverId.isEmpty() ? m_sources.store->channels(m_header.serverId)
                                                           : QList<::Channel>();
}

void ChannelListModel::refresh()
{
    const Header header = buildHeader();
    const bool headerChangedNow = header != m_header;
    m_header = header;
    applyRows(buildRows());
    if (headerChangedNow)
        emit headerChanged();
}

ChannelListModel::Header ChannelListModel::buildHeader() const
{
    Header header;
    const Server *server = activeServer();
    if (!server)
        return header;
    const QString &user = m_sources.currentUserId;
    const auto can = [&](PermissionName name) { return hasServerPermission(server, user, name); };
    header.serverId = server->id;
    header.name = server->name;
    header.initials = ::serverInitials(server->name);
    header.iconUrl = server->iconUrl.value_or(QString());
    header.backgroundUrl = server->backgroundUrl.value_or(QString());
    header.isOwner = !user.isEmpty() && server->ownerId == user;
    header.canOpenSettings = can(PermissionName::ManageServerSettings) || can(PermissionName::ManageRoles) ||
                             can(PermissionName::ManageInvites);
    header.canCreateInvites = can(PermissionName::CreateInvites);
    header.canCreateChannels = can(PermissionName::CreateChannels);
    header.canEditChannels = can(PermissionName::EditChannels);
    header.canDeleteChannels = can(PermissionName::DeleteChannels);
    header.canReorder = can(PermissionName::ManageChannelOrder);
    header.topLevelCount = int(
        topLevelItems(m_sources.store->categories(server->id), m_sources.store->channels(server->id)).size());
    return header;
}

QList<ChannelListModel::Row> ChannelListModel::buildRows() const
{
    QList<Row> rows;
    const Server *server = activeServer();
    if (!server)
        return rows;
    ServerStore &store = *m_sources.store;
    const QList<ChannelCategory> categories = store.categories(server->id);
    const QList<::Channel> channels = store.channels(server->id);
    const QString activeChannelId = store.activeChannelId();
    const QString &user = m_sources.currentUserId;
    QHash<QString, const ServerMember *> members;
    const QList<ServerMember> memberList = store.members(server->id);
    for (const ServerMember &member : memberList)
        members.insert(member.userId, &member);
    VoiceStore *voice = m_sources.voice;
    const bool inChannelSession = voice && voice->activeScope() == VoiceStore::Scope::Channel;

    const auto addSlot = [&rows](InsertTarget target, const QString &after, int depth) {
        Row row;
        row.kind = Slot;
        row.key = slotKey(target.scope == InsertTarget::TopLevel ? QStringLiteral("top") : target.categoryId,
                          after);
        row.depth = depth;
        row.categoryId = target.categoryId;
        row.target = std::move(target);
        rows << row;
    };

    const auto addChannel = [&](const ::Channel &channel, int depth) {
        Row row;
        row.kind = Channel;
        row.key = QStringLiteral("channel:") + channel.id;
        row.id = channel.id;
        row.name = channel.name;
        row.depth = depth;
        row.categoryId = channel.categoryId.value_or(QString());
        row.voice = channel.type == ChannelType::Voice;
        row.active = channel.id == activeChannelId;
        if (!row.voice) {
            row.unread = m_sources.unread && m_sources.unread->count(channel.id) > 0 && !row.active;
            row.mentionBadge = countBadgeText(
                m_sources.notifications ? m_sources.notifications->channelTagCount(channel.id) : 0);
            rows << row;
            return;
        }
        const bool here = inChannelSession && voice->activeChannelId() == channel.id;
        row.connected = here && !row.active;
        QList<VoiceParticipantEntry> participants;
        if (voice)
            participants = here ? voice->participants() : voice->channelParticipants(channel.id);
        row.participantCount = int(participants.size());
        rows << row;

        // Speaking participants first, the rest in their order.
        const auto speaking = [voice](const VoiceParticipantEntry &entry) {
            return entry.isSpeaking && !entry.isMuted && !voice->isLocallyMuted(entry.base.userId);
        };
        std::stable_partition(participants.begin(), participants.end(), speaking);
        for (const VoiceParticipantEntry &entry : std::as_const(participants)) {
            const ServerMember *member = members.value(entry.base.userId);
            const bool own = entry.base.userId == user;
            Row person;
            person.kind = Participant;
            person.key = QStringLiteral("participant:") + channel.id + QLatin1Char(':') + entry.base.userId;
            person.id = entry.base.userId;
            person.name = !entry.base.displayName.isEmpty() ? entry.base.displayName
                          : member                          ? member->shownName()
                                                            : QString();
            person.depth = depth + 1;
            person.categoryId = row.categoryId;
            person.channelId = channel.id;
            person.voice = true;
            if (entry.base.avatarUrl && !entry.base.avatarUrl->isEmpty())
                person.avatarUrl = *entry.base.avatarUrl;
            else if (member && member->avatarUrl && !member->avatarUrl->isEmpty())
                person.avatarUrl = *member->avatarUrl;
            else if (own)
                person.avatarUrl = m_ownAvatarUrl;
            person.isBot = member && member->isBot;
            person.details = here;
            if (here) {
                person.speaking = speaking(entry);
                person.serverMuted = member && member->isMuted;
                person.micOff = !person.serverMuted && entry.isMuted;
                person.deafened = own && voice->isDeafened();
                person.locallyMuted = !own && voice->isLocallyMuted(entry.base.userId);
                person.live = entry.isScreenSharing;
                person.liveViewed =
                    entry.isScreenSharing && voice->activeScreenShareUserId() == entry.base.userId;
            }
            rows << person;
        }
    };

    const QList<LayoutItem> items = topLevelItems(categories, channels);
    addSlot({InsertTarget::TopLevel, {}, 0}, QString(), 0);
    int topIndex = 0;
    for (const LayoutItem &item : items) {
        ++topIndex;
        if (item.kind == LayoutKind::Channel) {
            const auto it = std::find_if(channels.cbegin(), channels.cend(),
                                         [&](const ::Channel &channel) { return channel.id == item.id; });
            if (it != channels.cend())
                addChannel(*it, 0);
            addSlot({InsertTarget::TopLevel, {}, topIndex}, item.id, 0);
            continue;
        }
        const auto category = std::find_if(categories.cbegin(), categories.cend(),
                                           [&](const ChannelCategory &entry) { return entry.id == item.id; });
        const QList<::Channel> inside = channelsOfCategory(channels, item.id);
        Row row;
        row.kind = Category;
        row.key = QStringLiteral("category:") + item.id;
        row.id = item.id;
        row.name = category != categories.cend() ? category->name : QString();
        row.categoryId = item.id;
        row.collapsed = m_collapsed.contains(item.id);
        row.target = {InsertTarget::Category, item.id, int(inside.size())};
        rows << row;
        if (!row.collapsed) {
            addSlot({InsertTarget::Category, item.id, 0}, QString(), 1);
            int index = 0;
            for (const ::Channel &channel : inside) {
                addChannel(channel, 1);
                addSlot({InsertTarget::Category, item.id, ++index}, channel.id, 1);
            }
        }
        addSlot({InsertTarget::TopLevel, {}, topIndex}, item.id, 0);
    }
    return rows;
}

// Turns the old rows into the new ones with the fewest signals: rows kept at both ends
// get data changes, the differing middle is removed and inserted.
void ChannelListModel::applyRows(QList<Row> rows)
{
    const qsizetype oldCount = m_rows.size();
    const qsizetype newCount = rows.size();
    qsizetype prefix = 0;
    while (prefix < oldCount && prefix < newCount && m_rows[prefix].key == rows[prefix].key)
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < oldCount - prefix && suffix < newCount - prefix &&
           m_rows[oldCount - 1 - suffix].key == rows[newCount - 1 - suffix].key)
        ++suffix;

    const auto updateRange = [&](qsizetype from, qsizetype to, qsizetype offset) {
        for (qsizetype i = from; i < to; ++i) {
            Row &fresh = rows[i + offset];
            if (m_rows[i] == fresh)
                continue;
            m_rows[i] = std::move(fresh);
            const QModelIndex at = index(int(i));
            emit dataChanged(at, at);
        }
    };
    updateRange(0, prefix, 0);

    if (const qsizetype removed = oldCount - prefix - suffix; removed > 0) {
        beginRemoveRows({}, int(prefix), int(prefix + removed - 1));
        m_rows.remove(prefix, removed);
        endRemoveRows();
    }
    if (const qsizetype inserted = newCount - prefix - suffix; inserted > 0) {
        beginInsertRows({}, int(prefix), int(prefix + inserted - 1));
        m_rows.insert(prefix, inserted, Row());
        std::move(rows.begin() + prefix, rows.begin() + prefix + inserted, m_rows.begin() + prefix);
        endInsertRows();
    }
    updateRange(newCount - suffix, newCount, 0);
}

int ChannelListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ChannelListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return row.name;
    case KindRole:
        return row.kind;
    case IdRole:
        return row.id;
    case DepthRole:
        return row.depth;
    case CategoryIdRole:
        return row.categoryId;
    case ChannelIdRole:
        return row.channelId;
    case CollapsedRole:
        return row.collapsed;
    case VoiceRole:
        return row.voice;
    case ActiveRole:
        return row.active;
    case UnreadRole:
        return row.unread;
    case MentionBadgeRole:
        return row.mentionBadge;
    case ParticipantCountRole:
        return row.participantCount;
    case ConnectedRole:
        return row.connected;
    case TargetScopeRole:
        return int(row.target.scope);
    case TargetCategoryIdRole:
        return row.target.categoryId;
    case TargetIndexRole:
        return row.target.index;
    case AvatarUrlRole:
        return row.avatarUrl;
    case IsBotRole:
        return row.isBot;
    case DetailsRole:
        return row.details;
    case SpeakingRole:
        return row.speaking;
    case ServerMutedRole:
        return row.serverMuted;
    case MicOffRole:
        return row.micOff;
    case DeafenedRole:
        return row.deafened;
    case LocallyMutedRole:
        return row.locallyMuted;
    case LiveRole:
        return row.live;
    case LiveViewedRole:
        return row.liveViewed;
    default:
        return {};
    }
}

QHash<int, QByteArray> ChannelListModel::roleNames() const
{
    return {{KindRole, "kind"},
            {IdRole, "rowId"},
            {NameRole, "name"},
            {DepthRole, "depth"},
            {CategoryIdRole, "categoryId"},
            {ChannelIdRole, "channelId"},
            {CollapsedRole, "collapsed"},
            {VoiceRole, "voice"},
            {ActiveRole, "active"},
            {UnreadRole, "unread"},
            {MentionBadgeRole, "mentionBadge"},
            {ParticipantCountRole, "participantCount"},
            {ConnectedRole, "connected"},
            {TargetScopeRole, "targetScope"},
            {TargetCategoryIdRole, "targetCategoryId"},
            {TargetIndexRole, "targetIndex"},
            {AvatarUrlRole, "avatarUrl"},
            {IsBotRole, "isBot"},
            {DetailsRole, "details"},
            {SpeakingRole, "speaking"},
            {ServerMutedRole, "serverMuted"},
            {MicOffRole, "micOff"},
            {DeafenedRole, "deafened"},
            {LocallyMutedRole, "locallyMuted"},
            {LiveRole, "live"},
            {LiveViewedRole, "liveViewed"}};
}

QString ChannelListModel::serverId() const
{
    return m_header.serverId;
}
QString ChannelListModel::serverName() const
{
    return m_header.name;
}
QString ChannelListModel::serverInitials() const
{
    return m_header.initials;
}
QString ChannelListModel::iconUrl() const
{
    return m_header.iconUrl;
}
QString ChannelListModel::backgroundUrl() const
{
    return m_header.backgroundUrl;
}
bool ChannelListModel::isOwner() const
{
    return m_header.isOwner;
}
bool ChannelListModel::canOpenSettings() const
{
    return m_header.canOpenSettings;
}
bool ChannelListModel::canCreateInvites() const
{
    return m_header.canCreateInvites;
}
bool ChannelListModel::canCreateChannels() const
{
    return m_header.canCreateChannels;
}
bool ChannelListModel::canEditChannels() const
{
    return m_header.canEditChannels;
}
bool ChannelListModel::canDeleteChannels() const
{
    return m_header.canDeleteChannels;
}
bool ChannelListModel::canReorder() const
{
    return m_header.canReorder;
}
int ChannelListModel::topLevelCount() const
{
    return m_header.topLevelCount;
}

void ChannelListModel::toggleCollapsed(const QString &categoryId)
{
    if (!m_collapsed.remove(categoryId))
        m_collapsed.insert(categoryId);
    refresh();
}

bool ChannelListModel::rowMenuAvailable(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return false;
    switch (m_rows.at(row).kind) {
    case Category:
        return m_header.canCreateChannels || m_header.canEditChannels || m_header.canDeleteChannels;
    case Channel:
        return m_header.canEditChannels || m_header.canDeleteChannels;
    case Slot:
        return m_header.canCreateChannels;
    case Participant:
        return false;
    }
    return false;
}

void ChannelListModel::toggleScreenShare(const QString &userId)
{
    if (VoiceStore *voice = m_sources.voice)
        voice->setActiveScreenShare(voice->activeScreenShareUserId() == userId ? QString() : userId);
}

int ChannelListModel::rowOf(const QString &id) const
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        const Row &row = m_rows.at(i);
        if ((row.kind == Category || row.kind == Channel) && row.id == id)
            return int(i);
    }
    return -1;
}

std::optional<LayoutItem> ChannelListModel::dragItemAt(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return std::nullopt;
    const Row &entry = m_rows.at(row);
    if (entry.kind == Category)
        return LayoutItem{LayoutKind::Category, entry.id, 0};
    if (entry.kind == Channel)
        return LayoutItem{LayoutKind::Channel, entry.id, 0};
    return std::nullopt;
}

std::optional<InsertTarget> ChannelListModel::targetAt(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return std::nullopt;
    const Row &entry = m_rows.at(row);
    switch (entry.kind) {
    case Slot:
    case Category:
        return entry.target;
    case Channel:
    case Participant:
        // The slot just before the channel row (a participant lies between its channel
        // and the slot after it).
        for (int i = row - 1; i >= 0; --i) {
            if (m_rows.at(i).kind == Slot)
                return m_rows.at(i).target;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

int ChannelListModel::rowShowing(const InsertTarget &target) const
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).kind == Slot && m_rows.at(i).target == target)
            return int(i);
    }
    if (target.scope == InsertTarget::Category)
        return rowOf(target.categoryId);
    return -1;
}
