#pragma once

#include "notifications/NotificationsModule.h"
#include "servers/ServerActions.h"
#include "servers/ServerNavigation.h"
#include "servers/ServerStore.h"
#include "support/ShellServices.h"
#include "voice/VoiceModule.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

class ApiClient;
class RealtimeClient;

// Servers and channels of one signed-in client: the store, navigation and the user's
// changes, with the services they use.
class ServersModule : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the client")
    Q_PROPERTY(ServerStore *store READ store CONSTANT)
    Q_PROPERTY(ServerNavigation *navigation READ navigation CONSTANT)
    Q_PROPERTY(ServerActions *actions READ actions CONSTANT)
    Q_PROPERTY(NotificationsModule *notifications READ notifications CONSTANT)
    Q_PROPERTY(VoiceModule *voice READ voice CONSTANT)
    Q_PROPERTY(QString currentUserId READ currentUserId NOTIFY currentUserIdChanged)

public:
    ServersModule(ApiClient *api, RealtimeClient *realtime, NotificationsModule *notifications,
                  VoiceModule *voice, ShellServices shell, QObject *parent = nullptr);
    ~ServersModule() override;

    ApiClient *api() const { return m_api; }
    RealtimeClient *realtime() const { return m_realtime; }
    NotificationsModule *notifications() const { return m_notifications; }
    VoiceModule *voice() const { return m_voice.data(); }
    const ShellServices &shell() const { return m_shell; }
    ServerStore *store() const { return m_store.get(); }
    ServerNavigation *navigation() const { return m_navigation.get(); }
    ServerActions *actions() const { return m_actions.get(); }
    // Empty while nobody is signed in.
    QString currentUserId() const;

    // Back to the initial state (sign-out); `wasReset` follows.
    void reset();

signals:
    // The signed-in user changed; the owner of the module emits it.
    void currentUserIdChanged();
    // The store was emptied; navigation and actions drop what they hold.
    void wasReset();

private:
    ApiClient *m_api;
    RealtimeClient *m_realtime;
    NotificationsModule *m_notifications;
    QPointer<VoiceModule> m_voice;
    ShellServices m_shell;
    std::unique_ptr<ServerStore> m_store;
    std::unique_ptr<ServerNavigation> m_navigation;
    std::unique_ptr<ServerActions> m_actions;
};
