/*
 * Keeps a copy of the server store's list as the dock's rows, and derives each button's values and
 * the home badge from it. setModule gathers the store, the unread and notification stores and the
 * current user id into Sources. setSources then resets the rows from a fresh copy and reconnects
 * the store signals, so that each insert, update or removal changes the matching row. The marked
 * row depends on both the store's active id and the workspace, so both paths go through
 * updateActive, which repaints only the rows that lose or gain the mark.
 */
#include "servers/ServerDockModel.h"

#include "notifications/NotificationStore.h"
#include "notifications/UnreadStore.h"
#include "servers/PermissionChecks.h"
#include "servers/ServerStore.h"

#include <algorithm>
#include <utility>

QString serverInitials(const QString &name)
{
    QString initials;
    const QStringList words = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // At most two words are used, and empty pieces are skipped: "game  night crew" gives "gn",
    // which becomes "GN" after upper-casing. An empty name gives an empty string.
    for (qsizetype i = 0; i < words.size() && i < 2; ++i) {
        const QString &word = words.at(i);
        // A whole character, also one outside the basic plane.
        initials += QStringView(word).left(word.at(0).isHighSurrogate() && word.size() > 1 ? 2 : 1);
    }
    return initials.toUpper();
}

QString countBadgeText(int count)
{
    if (count <= 0)
        return {};
    // For example, 150 gives "99+", 42 gives "42", and 0 or a negative count gives an empty
    // string, so no badge shows.
    return count > 99 ? QStringLiteral("99+") : QString::number(count);
}

ServerDockModel::ServerDockModel(QObject *parent) : QAbstractListModel(parent) {}

void ServerDockModel::setModule(ServersModule *module)
{
    if (m_module == module)
        return;
    // Cutting every connection from the old module to this object also removes its
    // currentUserIdChanged handler, so only the new module's handler stays.
    if (m_module)
        disconnect(m_module, nullptr, this, nullptr);
    m_module = module;
    Sources sources;
    if (module) {
        sources.store = module->store();
        if (NotificationsModule *notifications = module->notifications()) {
            sources.unread = notifications->unread();
            sources.notifications = notifications->notifications();
        }
        sources.currentUserId = module->currentUserId();
        // The owner and settings roles depend on the user id, so a change of user repaints every
        // row.
        connect(module, &ServersModule::currentUserIdChanged, this, [this] {
            m_sources.currentUserId = m_module->currentUserId();
            updateAll();
        });
    }
    // Without a module, all sources are empty and the model resets to no rows and no badge.
    setSources(sources);
    emit moduleChanged();
}

void ServerDockModel::setSources(const Sources &sources)
{
    // The old source signals are cut before the reset, so none of them can touch the rows while
    // m_servers is replaced.
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    beginResetModel();
    m_sources = sources;
    m_servers = sources.store ? sources.store->servers() : QList<Server>();
    // Clearing the mark inside the reset lets updateActive compare against an empty id afterwards,
    // so it repaints the active server's new row.
    m_activeId.clear();
    endResetModel();
    connectSources();
    updateActive();
    updateHomeBadge();
}

void ServerDockModel::connectSources()
{
    if (ServerStore *store = m_sources.store) {
        // The store has changed its list when it tells; the rows follow from a copy.
        m_connections << connect(store, &ServerStore::serversReset, this, [this] {
            beginResetModel();
            m_servers = m_sources.store->servers();
            endResetModel();
            updateActive();
        });
        // The store reports the row after its own insert, so the new item is read from the store's
        // list at that same row. The copy stays in step only while every store change arrives
        // through these signals, in order.
        m_connections << connect(store, &ServerStore::serverAdded, this, [this](int row) {
            beginInsertRows({}, row, row);
            m_servers.insert(row, m_sources.store->servers().at(row));
            endInsertRows();
            updateActive();
        });
        m_connections << connect(store, &ServerStore::serverUpdated, this, [this](int row) {
            m_servers[row] = m_sources.store->servers().at(row);
            const QModelIndex at = index(row);
            emit dataChanged(at, at);
        });
        m_connections << connect(store, &ServerStore::serverRemoved, this, [this](int row) {
            beginRemoveRows({}, row, row);
            m_servers.removeAt(row);
            endRemoveRows();
            updateActive();
        });
        m_connections << connect(store, &ServerStore::activeServerIdChanged, this,
                                 &ServerDockModel::updateActive);
    }
    if (UnreadStore *unread = m_sources.unread)
        m_connections << connect(unread, &UnreadStore::totalCountChanged, this,
                                 &ServerDockModel::updateHomeBadge);
    if (NotificationStore *notifications = m_sources.notifications)
        m_connections << connect(notifications, &NotificationStore::unreadCountChanged, this,
                                 &ServerDockModel::updateHomeBadge);
}

void ServerDockModel::setWorkspace(const QString &workspace)
{
    if (m_workspace == workspace)
        return;
    m_workspace = workspace;
    emit workspaceChanged();
    updateActive();
}

void ServerDockModel::updateHomeBadge()
{
    const int notifications = m_sources.notifications ? m_sources.notifications->unreadCount() : 0;
    const int unread = m_sources.unread ? m_sources.unread->totalCount() : 0;
    // Negative counts are treated as zero before the sum: 3 notifications and -1 unread give "3",
    // and 80 plus 40 give "99+". The signal fires only when the shown text changes, so a move from
    // 120 to 130 emits nothing.
    const QString badge = countBadgeText(std::max(0, notifications) + std::max(0, unread));
    if (badge == m_homeBadge)
        return;
    m_homeBadge = badge;
    emit homeBadgeChanged();
}

void ServerDockModel::updateActive()
{
    // Any workspace other than "server" marks nothing, so switching to "friends" unmarks the
    // active server.
    const QString active = m_sources.store && m_workspace == QLatin1String("server")
                               ? m_sources.store->activeServerId()
                               : QString();
    if (active == m_activeId)
        return;
    const QString previous = std::exchange(m_activeId, active);
    for (qsizetype row = 0; row < m_servers.size(); ++row) {
        const QString &id = m_servers.at(row).id;
        // Only the rows holding the previous or the new id repaint, and only their ActiveRole. An
        // empty id never matches, so rows without an id are skipped.
        if (!id.isEmpty() && (id == previous || id == active)) {
            const QModelIndex at = index(int(row));
            emit dataChanged(at, at, {ActiveRole});
        }
    }
}

void ServerDockModel::updateAll()
{
    // The guard matters because an empty list has no valid index(0).
    if (rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1));
}

int ServerDockModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_servers.size());
}

QVariant ServerDockModel::data(const QModelIndex &index, int role) const
{
    // Indexes from another model or with a parent are rejected, so the row can index m_servers
    // directly.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Server &server = m_servers.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return server.name;
    case IdRole:
        return server.id;
    case InitialsRole:
        return serverInitials(server.name);
    case IconUrlRole:
        return server.iconUrl.value_or(QString());
    case ActiveRole:
        // An empty active id marks nothing, even a server whose id is also empty.
        return !m_activeId.isEmpty() && server.id == m_activeId;
    case CanOpenSettingsRole:
        return canOpenServerSettingsFromDock(server, m_sources.currentUserId);
    case IsOwnerRole:
        // With no known user, no server counts as owned.
        return !m_sources.currentUserId.isEmpty() && server.ownerId == m_sources.currentUserId;
    default:
        return {};
    }
}

QHash<int, QByteArray> ServerDockModel::roleNames() const
{
    return {{IdRole, "serverId"},     {NameRole, "name"},     {InitialsRole, "initials"},
            {IconUrlRole, "iconUrl"}, {ActiveRole, "active"}, {CanOpenSettingsRole, "canOpenSettings"},
            {IsOwnerRole, "isOwner"}};
}
