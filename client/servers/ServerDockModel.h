#pragma once

#include "servers/ServersModule.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class NotificationStore;
class ServerStore;
class UnreadStore;

// The first letters of the first two space-separated words of a server's name, upper case.
QString serverInitials(const QString &name);
// A count as a badge shows it: empty at 0 or below, "99+" above 99.
QString countBadgeText(int count);

// The dock's servers in the stored order with what a button shows and which is marked,
// and the home button's badge: unread notifications plus every channel's unread count.
class ServerDockModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ServersModule *module READ module WRITE setModule NOTIFY moduleChanged)
    // The shown workspace ("server" or "friends"): a server is marked only in "server".
    Q_PROPERTY(QString workspace READ workspace WRITE setWorkspace NOTIFY workspaceChanged)
    Q_PROPERTY(QString homeBadge READ homeBadge NOTIFY homeBadgeChanged)

public:
    enum Roles
    {
        IdRole = Qt::UserRole + 1,
        NameRole,
        InitialsRole,
        IconUrlRole,
        ActiveRole,
        CanOpenSettingsRole,
        IsOwnerRole,
    };
    Q_ENUM(Roles)

    // What the dock reads; the module supplies them in the application.
    struct Sources
    {
        QPointer<ServerStore> store;
        QPointer<UnreadStore> unread;
        QPointer<NotificationStore> notifications;
        QString currentUserId;
    };

    explicit ServerDockModel(QObject *parent = nullptr);

    ServersModule *module() const { return m_module; }
    void setModule(ServersModule *module);
    void setSources(const Sources &sources);
    QString workspace() const { return m_workspace; }
    void setWorkspace(const QString &workspace);
    QString homeBadge() const { return m_homeBadge; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void moduleChanged();
    void workspaceChanged();
    void homeBadgeChanged();

private:
    void connectSources();
    void updateHomeBadge();
    // The marked row changes with the active server and the workspace.
    void updateActive();
    void updateAll();

    QPointer<ServersModule> m_module;
    Sources m_sources;
    QList<QMetaObject::Connection> m_connections;
    QList<Server> m_servers;
    QString m_workspace = QStringLiteral("server");
    QString m_homeBadge;
    QString m_activeId; // the marked server, empty while none
};
