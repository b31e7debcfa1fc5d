#pragma once

#include "api/ApiClient.h"
#include "attachments/HostCommands.h"
#include "bridge/AppConfig.h"
#include "conversations/ConversationsModule.h"
#include "friends/FriendsModule.h"
#include "i18n/I18n.h"
#include "module/MessagingModule.h"
#include "notifications/NotificationsModule.h"
#include "presence/PresenceModule.h"
#include "realtime/ConnectionStore.h"
#include "realtime/RealtimeClient.h"
#include "servers/ServersModule.h"
#include "session/CredentialStore.h"
#include "session/HandoffExchange.h"
#include "session/SessionStore.h"
#include "settings/SettingsStore.h"
#include "shell/ContentPolicy.h"
#include "shell/LinkOpenStore.h"
#include "shell/StartupUpdate.h"
#include "shell/ToastStore.h"
#include "shell/WindowControls.h"
#include "shell/WorkspaceStore.h"
#include "voice/VoiceModule.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <memory>

class BackgroundIncubator;
class HostBridge;
class InteractionBlocker;
class QQuickWindow;
class Clock;

// What outlives one client generation: the host side and the session-scoped storage.
struct ClientEnvironment
{
    AppConfig config;
    HostBridge *bridge = nullptr; // null: running without the desktop host (tests)
    QQuickWindow *window = nullptr;
    Clock *clock = nullptr;                    // null: the system clock
    KeyValueStorage *storage = nullptr;        // persistent; null: kept in memory (tests)
    KeyValueStorage *sessionStorage = nullptr; // survives a reload, not a restart; null: in memory
    CredentialStore *credentials = nullptr;    // null: the platform's credential store
    // The root's QML types load on the type loader's thread while the event loop runs
    // (the root then appears after start() returns), and the stage's screens are built in
    // slices with the event loop running between them; otherwise start() builds the root
    // and each screen is built at once.
    bool asynchronousRoot = false;
};

// One generation of the client: its stores, its QML engine and the root item in the
// main window. Reloading the client destroys this object and builds a new one.
// QML reaches it as the singleton `App`.
class ClientApp : public QObject, public SessionEventSink
{
    Q_OBJECT
    QML_NAMED_ELEMENT(App)
    QML_SINGLETON
    Q_PROPERTY(bool desktop READ desktop CONSTANT)
    // The stage's screens are built in slices while the event loop runs on.
    Q_PROPERTY(bool asynchronousViews READ asynchronousViews CONSTANT)
    Q_PROPERTY(Stage stage READ stage NOTIFY stageChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY signedInChanged)
    Q_PROPERTY(QString productName READ productName CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(int languageRevision READ languageRevision NOTIFY languageChanged)
    Q_PROPERTY(ToastStore *toasts READ toasts CONSTANT)
    Q_PROPERTY(LinkOpenStore *links READ links CONSTANT)
    Q_PROPERTY(WorkspaceStore *workspace READ workspace CONSTANT)
    Q_PROPERTY(ConnectionStore *connection READ connection CONSTANT)
    Q_PROPERTY(StartupUpdate *startupUpdate READ startupUpdate CONSTANT)
    Q_PROPERTY(WindowControls *windowControls READ windowControls CONSTANT)
    Q_PROPERTY(I18n *i18n READ i18n CONSTANT)
    Q_PROPERTY(SettingsStore *settings READ settings CONSTANT)
    Q_PROPERTY(SessionStore *session READ session CONSTANT)
    Q_PROPERTY(ApiClient *api READ api CONSTANT)
    Q_PROPERTY(RealtimeClient *realtime READ realtime CONSTANT)
    Q_PROPERTY(PresenceModule *presence READ presence CONSTANT)
    Q_PROPERTY(ServersModule *servers READ servers CONSTANT)
    Q_PROPERTY(NotificationsModule *notifications READ notifications CONSTANT)
    Q_PROPERTY(VoiceModule *voice READ voice CONSTANT)
    Q_PROPERTY(MessagingModule *messaging READ messaging CONSTANT)
    Q_PROPERTY(FriendsModule *friends READ friends CONSTANT)
    Q_PROPERTY(ConversationsModule *conversations READ conversations CONSTANT)
    Q_PROPERTY(bool settingsOpen READ settingsOpen NOTIFY settingsOpenChanged)
    Q_PROPERTY(QString settingsTab READ settingsTab NOTIFY settingsOpenChanged)
    Q_PROPERTY(QString profileDialogUserId READ profileDialogUserId NOTIFY profileDialogChanged)

public:
    // What the window shows: the update gate, nothing while the stored session is read,
    // the sign-in screen or the main layout. QML reads them as App.Update and so on.
    enum Stage
    {
        Update,
        Restoring,
        SignIn,
        Main
    };
    Q_ENUM(Stage)

    explicit ClientApp(const ClientEnvironment &environment, QObject *parent = nullptr);
    ~ClientApp() override;

    static ClientApp *create(QQmlEngine *engine, QJSEngine *);
    static QString rootQmlPath() { return QStringLiteral(":/qt/qml/Parlora/Shell/Root.qml"); }

    // Module start: the interaction blockers, the notification bootstrap, the root and
    // its effects. False when the dictionary or the root could not be loaded.
    bool start();

    bool desktop() const { return m_env.bridge != nullptr; }
    bool asynchronousViews() const { return m_env.asynchronousRoot && m_env.window; }
    // Update while the startup update gate runs, Restoring until the stored session
    // was read, then SignIn or Main.
    Stage stage() const;
    bool signedIn() const { return m_signedIn; }
    QString productName() const { return m_env.config.productName; }
    QString version() const { return m_env.config.version; }
    int languageRevision() const { return m_i18n->revision(); }

    ToastStore *toasts() const { return m_toasts.get(); }
    LinkOpenStore *links() const { return m_links.get(); }
    WorkspaceStore *workspace() const { return m_workspace.get(); }
    ConnectionStore *connection() const { return m_connection.get(); }
    StartupUpdate *startupUpdate() const { return m_startupUpdate.get(); }
    WindowControls *windowControls() const { return m_windowControls.get(); }
    I18n *i18n() const { return m_i18n.get(); }
    SettingsStore *settings() const { return m_settings.get(); }
    SessionStore *session() const { return m_session.get(); }
    ApiClient *api() const { return m_api.get(); }
    // The network access of every REST call of this generation.
    QNetworkAccessManager *network() const { return m_network.get(); }
    RealtimeClient *realtime() const { return m_realtime.get(); }
    PresenceModule *presence() const { return m_presence.get(); }
    ServersModule *servers() const { return m_servers.get(); }
    NotificationsModule *notifications() const { return m_notifications.get(); }
    VoiceModule *voice() const { return m_voice.get(); }
    MessagingModule *messaging() const { return m_messaging.get(); }
    FriendsModule *friends() const { return m_friends.get(); }
    ConversationsModule *conversations() const { return m_conversations.get(); }
    HandoffExchange *handoff() const { return m_handoff.get(); }
    KeyValueStorage *storage() const { return m_storage; }
    KeyValueStorage *sessionStorage() const { return m_sessionStorage; }
    bool settingsOpen() const { return m_settingsOpen; }
    QString settingsTab() const { return m_settingsTab; }
    // The user whose profile dialog is asked for; empty while none is.
    QString profileDialogUserId() const;
    QQmlEngine *engine() const { return m_engine.get(); }
    QQuickItem *rootItem() const { return m_root.data(); }
    const AppConfig &config() const { return m_env.config; }
    HostBridge *bridge() const { return m_env.bridge; }

    Q_INVOKABLE QString translate(const QString &key, const QVariantMap &params = {}) const;
    // Tears this generation down and builds a new one (stores, QML) in the same process.
    Q_INVOKABLE void requestReload();
    // The settings screen over the current page, opened on a tab (profile, server, audio, app).
    Q_INVOKABLE void openSettings(const QString &tab = QStringLiteral("profile"));
    Q_INVOKABLE void closeSettings();
    Q_INVOKABLE void openProfileDialog(const QString &userId);
    Q_INVOKABLE void closeProfileDialog();
    // The open profile's membership in its server, for the dialog: {memberDisplayName,
    // nickname, joinedAt, roles: [{name, color}]} with the roles that are not the default
    // one, highest position first; empty when there is none.
    Q_INVOKABLE QVariantMap profileMembership() const;
    // The author of a message in the open channel as their menu names them: {displayName:
    // the member's shown name in the active server, else `authorDisplayName`; isBot}.
    Q_INVOKABLE QVariantMap messageAuthor(const QString &userId, const QString &authorDisplayName) const;

    void setSignedIn(bool signedIn);

    // The session's side of the hub's events.
    void updateOwnUser(const QJsonObject &partial) override;
    void endSession() override;

signals:
    void stageChanged();
    void signedInChanged();
    void languageChanged();
    void reloadRequested();
    // An asynchronously loaded root could not be built.
    void rootFailed();
    void settingsOpenChanged();
    void profileDialogChanged();

private:
    // What the subsystems may ask of the shell: toasts, the workspace and the user.
    ShellServices shellServices();
    void wireRealtimeDispatch();
    void buildConversations();
    void wireFriends();
    bool buildRoot();
    void updateStage();
    void followStage();
    void runStartupUpdateCheck();

    ClientEnvironment m_env;
    Clock *m_clock;
    std::unique_ptr<SessionStorage> m_ownStorage;
    std::unique_ptr<SessionStorage> m_ownSessionStorage;
    KeyValueStorage *m_storage;
    KeyValueStorage *m_sessionStorage;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<I18n> m_i18n;
    std::unique_ptr<ToastStore> m_toasts;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<CredentialStore> m_ownCredentials;
    CredentialStore *m_credentials;
    std::unique_ptr<SessionStore> m_session;
    std::unique_ptr<ApiClient> m_api;
    std::unique_ptr<HandoffExchange> m_handoff;
    std::unique_ptr<WorkspaceStore> m_workspace;
    std::unique_ptr<ConnectionStore> m_connection;
    std::unique_ptr<PresenceModule> m_presence; // outlives the hub, which reports to it
    std::unique_ptr<RealtimeClient> m_realtime;
    std::unique_ptr<NotificationsModule> m_notifications;
    std::unique_ptr<VoiceModule> m_voice;
    std::unique_ptr<ServersModule> m_servers;
    std::unique_ptr<HostCommands> m_desktopCommands;
    std::unique_ptr<MessagingModule> m_messaging;
    std::unique_ptr<LinkOpenStore> m_links;
    std::unique_ptr<FriendsModule> m_friends;
    std::unique_ptr<ConversationsModule> m_conversations;
    std::unique_ptr<StartupUpdate> m_startupUpdate;
    std::unique_ptr<WindowControls> m_windowControls;
    std::unique_ptr<InteractionBlocker> m_blocker;
    std::unique_ptr<ContentPolicy::Installed> m_policy;
    std::unique_ptr<QQmlEngine> m_engine;
    QPointer<QQuickItem> m_root;
    std::unique_ptr<QQmlComponent> m_rootComponent;
    std::unique_ptr<BackgroundIncubator> m_incubator;
    bool m_signedIn = false;
    bool m_mainShown = false;
    bool m_settingsOpen = false;
    QString m_settingsTab = QStringLiteral("profile");
    int m_updateGeneration = 0;
    quint64 m_safetyTimer = 0;
};
