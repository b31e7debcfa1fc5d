/*
 * Builds every subsystem of the client, wires them to one another and decides which top-level
 * screen (update gate, restoring, sign-in or main) is shown. The constructor creates the objects
 * in dependency order and hands each subsystem callbacks that capture QPointer guards, so a
 * callback that outlives its target does nothing. The session's sign-out resets and hooks let it
 * clear the other stores and stop or restart the realtime hub. start() checks the text dictionary,
 * creates the QML engine, starts session restore and the update check, then builds the root at
 * once or when the asynchronous load ends. The stage is recomputed from the update phase, the
 * signed-in flag and the restored flag; followStage() starts or abandons the main layout's loading
 * before QML hears of the change, and the destructor tears everything down with the hub and the
 * QML root first.
 */
#include "shell/ClientApp.h"

#include "attachments/ThumbnailProvider.h"
#include "bridge/HostBridge.h"
#include "controls/MaskedTextAccessible.h"
#include "i18n/Localisation.h"
#include "realtime/RealtimeDispatch.h"
#include "shell/BackgroundIncubator.h"
#include "shell/InteractionBlocker.h"
#include "shell/ShellLog.h"
#include "support/Clock.h"

#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>

namespace {
// Twenty seconds: if the host's update check has given no answer by then and no update was found,
// the gate opens as if there were none.
constexpr qint64 kUpdateSafetyTimeoutMs = 20000;
// Dynamic property of the QML engine that holds this app; start() sets it and create() reads it
// back when QML asks for the singleton.
constexpr char kEngineAppProperty[] = "parloraClientApp";

// Opens a link the user confirmed through the messaging module's transfer route.
QCoro::Task<std::optional<QString>> openConfirmedLink(QPointer<AttachmentActions> actions, QString url)
{
    // With the attachment actions gone, the answer is an engaged but empty string, not
    // std::nullopt.
    if (!actions)
        co_return QString();
    co_return co_await actions->openExternalLink(url);
}

// What the hub needs of the session, as free coroutines holding no lambda captures.
QCoro::Task<QString> hubToken(QPointer<SessionStore> session, int marginSeconds)
{
    // The session is gone: the hub gets an empty token.
    if (!session)
        co_return QString();
    // The margin asks for a token still valid for at least that many seconds, so the session may
    // refresh first.
    TokenOptions options;
    options.minValiditySeconds = marginSeconds;
    co_return co_await session->getValidAccessToken(options);
}

// Only reads the stored token and never refreshes; true when it is non-empty.
QCoro::Task<bool> hubHasToken(QPointer<SessionStore> session)
{
    if (!session)
        co_return false;
    const QString token = co_await session->readAccessToken();
    co_return !token.isEmpty();
}

// The flag passes straight through as restartRealtime; the result is true when the refresh answer
// holds a value.
QCoro::Task<bool> hubRefresh(QPointer<SessionStore> session, bool restart)
{
    if (!session)
        co_return false;
    RefreshOptions options;
    options.restartRealtime = restart;
    const auto result = co_await session->refreshSession(options);
    co_return result.has_value();
}

// What the session needs of the hub; the hub may be gone when a sign-out reaches it.
QCoro::Task<> stopHub(QPointer<RealtimeClient> realtime)
{
    // A no-op when the hub has already been destroyed, so a late sign-out cannot reach a dangling
    // client.
    if (realtime)
        co_await realtime->stopSignalR();
}

QCoro::Task<> restartHub(QPointer<RealtimeClient> realtime)
{
    if (realtime)
        co_await realtime->restartSignalR();
}

// The friends page refresh, as the conversations await it.
QCoro::Task<> refreshFriendsPage(QPointer<FriendsModule> friends)
{
    if (friends)
        co_await friends->refreshPage();
}

// The reset runs synchronously; the coroutine finishes at once and exists only to match the hook's
// Task signature.
QCoro::Task<> resetPresence(QPointer<PresenceModule> presence)
{
    if (presence)
        presence->reset();
    co_return;
}

} // namespace

// An injected clock, storage or session storage is used when given; otherwise own instances are
// made and the plain pointers point at them. For example, with environment.storage null,
// m_ownStorage holds a new SessionStorage and m_storage points at it. SettingsStore dereferences
// m_storage, so that pointer must be set before it. Window controls get the window only when a
// host bridge exists.
ClientApp::ClientApp(const ClientEnvironment &environment, QObject *parent)
    : QObject(parent), m_env(environment), m_clock(environment.clock ? environment.clock : Clock::system()),
      m_ownStorage(environment.storage ? nullptr : std::make_unique<SessionStorage>()),
      m_ownSessionStorage(environment.sessionStorage ? nullptr : std::make_unique<SessionStorage>()),
      m_storage(environment.storage ? environment.storage : m_ownStorage.get()),
      m_sessionStorage(environment.sessionStorage ? environment.sessionStorage : m_ownSessionStorage.get()),
      m_settings(std::make_unique<SettingsStore>(*m_storage)), m_i18n(std::make_unique<I18n>()),
      m_toasts(std::make_unique<ToastStore>(m_clock)), m_workspace(std::make_unique<WorkspaceStore>()),
      m_connection(std::make_unique<ConnectionStore>()),
      m_startupUpdate(std::make_unique<StartupUpdate>(environment.bridge != nullptr)),
      m_windowControls(std::make_unique<WindowControls>(environment.bridge ? environment.window : nullptr))
{
    m_network = std::make_unique<QNetworkAccessManager>();
    // Without injected credentials a keychain store keyed by the configured app id is created and
    // owned here.
    if (!environment.credentials)
        m_ownCredentials = std::make_unique<KeychainCredentialStore>(environment.config.appId);
    m_credentials = environment.credentials ? environment.credentials : m_ownCredentials.get();
    // The session shares the network manager, storage and credentials; the API client then reaches
    // the session for its tokens.
    m_session = std::make_unique<SessionStore>(environment.config.apiOrigin, m_storage, m_credentials,
                                               m_network.get(), m_sessionStorage);
    m_api = std::make_unique<ApiClient>(environment.config.apiOrigin, m_session.get(), m_network.get());
    m_handoff = std::make_unique<HandoffExchange>(m_api.get(), m_session.get());
    // Guarded pointer shared by the toast callbacks below: once the toast store is gone, a message
    // is dropped.
    QPointer<ToastStore> toasts = m_toasts.get();
    PresenceModule::Dependencies presenceDependencies;
    presenceDependencies.storage = m_storage;
    presenceDependencies.connection = m_connection.get();
    presenceDependencies.session = m_session.get();
    presenceDependencies.api = m_api.get();
    presenceDependencies.errorToast = [toasts](const QString &text) {
        if (toasts)
            toasts->error(text);
    };
    m_presence = std::make_unique<PresenceModule>(std::move(presenceDependencies));
    QPointer<PresenceModule> presence = m_presence.get();
    // The session resets presence only through this hook, which does nothing once presence is
    // gone.
    m_session->setResetPresenceHook([presence] { return resetPresence(presence); });

    RealtimeSettings realtimeSettings;
    realtimeSettings.hubUrl = RealtimeSettings::hubUrlFor(environment.config.apiOrigin);
    RealtimeDependencies dependencies;
    QPointer<SessionStore> session = m_session.get();
    // The hub reaches the session only through these free coroutines, so a destroyed session
    // yields an empty token or false.
    dependencies.accessToken = [session](int margin) { return hubToken(session, margin); };
    dependencies.hasStoredToken = [session] { return hubHasToken(session); };
    dependencies.refreshSession = [session](bool restart) { return hubRefresh(session, restart); };
    dependencies.clock = m_clock;
    dependencies.presence = m_presence.get();
    m_realtime =
        std::make_unique<RealtimeClient>(m_connection.get(), realtimeSettings, std::move(dependencies));
    // Presence listens to the hub's dispatch, so it can only attach once the realtime client
    // exists.
    m_presence->attachDispatch(m_realtime->dispatch());
    QPointer<RealtimeClient> realtime = m_realtime.get();
    // Sign-out stops the hub and a refresh may restart it; both hooks skip a hub that is already
    // destroyed.
    m_session->setStopRealtimeHook([realtime] { return stopHub(realtime); });
    m_session->setRestartRealtimeHook([realtime] { return restartHub(realtime); });
    m_notifications = std::make_unique<NotificationsModule>();
    m_voice = std::make_unique<VoiceModule>();
    // shellServices() captures the toasts, workspace and session, so it is called only after all
    // three exist.
    m_servers = std::make_unique<ServersModule>(m_api.get(), m_realtime.get(), m_notifications.get(),
                                                m_voice.get(), shellServices());
    // The session's user change is the module's currentUserIdChanged; the module does not emit it
    // itself.
    connect(m_session.get(), &SessionStore::userChanged, m_servers.get(),
            &ServersModule::currentUserIdChanged);
    QPointer<ClientApp> self = this;
    // The translate callback answers an empty string once the app is gone.
    m_messaging = std::make_unique<MessagingModule>(
        m_api.get(), m_realtime.get(), m_notifications.get(), m_servers.get(),
        [self](const QString &key) { return self ? self->translate(key) : QString(); }, m_clock);
    // A language change re-renders the messaging texts.
    connect(m_i18n.get(), &I18n::languageChanged, m_messaging.get(), &MessagingModule::refreshTexts);
    m_messaging->setErrorToast([toasts](const QString &text) {
        if (toasts)
            toasts->error(text);
    });
    m_messaging->setConnection(m_connection.get());
    m_messaging->setSuccessToast([toasts](const QString &text) {
        if (toasts)
            toasts->success(text);
    });
    // Without a host bridge m_desktopCommands stays null, and the transfer route below is given a
    // null commands pointer.
    if (m_env.bridge)
        m_desktopCommands = std::make_unique<BridgeHostCommands>(m_env.bridge);
    m_messaging->setTransferRoute(TransferRoute{m_desktopCommands.get(), m_network.get(), {}});
    QPointer<AttachmentActions> attachmentActions = m_messaging->attachmentActions();
    // A confirmed link opens through the attachment actions; a failure key is translated and shown
    // as an error toast, provided both the app and the toasts still exist.
    m_links = std::make_unique<LinkOpenStore>(LinkOpenStore::Services{
        [attachmentActions](QString url) { return openConfirmedLink(attachmentActions, std::move(url)); },
        [self, toasts](const QString &key) {
            if (self && toasts)
                toasts->error(self->translate(key));
        }});
    QPointer<LinkOpenStore> links = m_links.get();
    // A link waiting for confirmation is dropped on sign-out.
    m_session->addSignOutReset([links] {
        if (links)
            links->clearPendingLink();
    });
    // The chat panel counts as shown only while the active workspace is "server".
    connect(m_workspace.get(), &WorkspaceStore::changed, m_messaging.get(), [this] {
        m_messaging->setChatPanelShown(m_workspace->activeWorkspace() == QStringLiteral("server"));
    });
    m_friends = std::make_unique<FriendsModule>(m_api.get());
    // Order matters: the conversations use the friends' store, wireFriends hooks into the
    // conversations, and the dispatch attaches both.
    buildConversations();
    wireFriends();
    wireRealtimeDispatch();

    QPointer<ConnectionStore> connection = m_connection.get();
    QPointer<WorkspaceStore> workspace = m_workspace.get();
    QPointer<ServersModule> servers = m_servers.get();
    QPointer<NotificationsModule> notifications = m_notifications.get();
    QPointer<VoiceModule> voice = m_voice.get();
    QPointer<MessagingModule> messaging = m_messaging.get();
    QPointer<FriendsModule> friends = m_friends.get();
    QPointer<ConversationsModule> conversations = m_conversations.get();
    // Every store this reset touches is guarded, since sign-out can arrive while the app is being
    // torn down; conversations clear first, then the connection.
    m_session->addSignOutReset(
        [connection, workspace, servers, notifications, voice, messaging, friends, conversations] {
            if (conversations)
                conversations->reset();
            if (connection)
                connection->reset();
            // The servers go first: the server workspace that comes back finds no channel to open.
            if (servers)
                servers->reset();
            if (workspace)
                workspace->reset();
            if (notifications)
                notifications->reset();
            if (voice)
                voice->reset();
            if (messaging)
                messaging->reset();
            if (friends)
                friends->reset();
        });

    // Signed-in follows authentication; setSignedIn ignores repeats, so the stage is recomputed
    // only on a real change.
    connect(m_session.get(), &SessionStore::isAuthenticatedChanged, this,
            [this] { setSignedIn(m_session->isAuthenticated()); });
    // The restored flag separates Restoring from SignIn while nobody is signed in.
    connect(m_session.get(), &SessionStore::restoredChanged, this, &ClientApp::updateStage);
    // A forced sign-out asks for the rebuild from inside a coroutine: rebuild afterwards.
    connect(m_session.get(), &SessionStore::reloadRequested, this, &ClientApp::requestReload,
            Qt::QueuedConnection);
    // A failed handoff shows its text as an error toast.
    connect(m_handoff.get(), &HandoffExchange::failed, m_toasts.get(), &ToastStore::error);

    // Any change of the update phase may open or close the update gate.
    connect(m_startupUpdate.get(), &StartupUpdate::changed, this, &ClientApp::updateStage);
    connect(this, &ClientApp::signedInChanged, this, &ClientApp::updateStage);
    connect(m_i18n.get(), &I18n::languageChanged, this, &ClientApp::languageChanged);
    // Bound after the languageChanged connections above, so a change it causes reaches messaging,
    // conversations and QML.
    m_i18n->bindPreference(m_settings.get());
}

// Order matters throughout: each object goes before the ones it still calls into.
ClientApp::~ClientApp()
{
    // The hub goes first: it calls back into the session and presence while it winds down.
    m_realtime.reset();
    // Presence goes right after the hub, which referenced it through its dependencies.
    m_presence.reset();
    // A pending safety timer is cancelled so its callback, which captures this, cannot run during
    // teardown.
    if (m_safetyTimer)
        m_clock->cancel(m_safetyTimer);
    // The filter is removed while the blocker still lives; the blocker itself is freed later with
    // the members.
    if (m_env.window && m_blocker)
        m_env.window->removeEventFilter(m_blocker.get());
    // The root goes before the engine that built it.
    delete m_root.data();
    // The component and then the engine go after the root; the incubator goes after the engine,
    // since the engine holds it as its incubation controller.
    m_rootComponent.reset();
    m_engine.reset();
    m_incubator.reset();
    // The subsystems go once nothing in QML binds to them any more.
    m_conversations.reset();
    m_friends.reset();
    m_messaging.reset();
    m_servers.reset();
    m_voice.reset();
    m_notifications.reset();
    m_i18n.reset();
}

// QML singleton factory: returns the app stored on the engine, or null if start() never set it,
// and marks it C++-owned so the JS engine never deletes it.
ClientApp *ClientApp::create(QQmlEngine *engine, QJSEngine *)
{
    auto *app = engine->property(kEngineAppProperty).value<ClientApp *>();
    if (app)
        QJSEngine::setObjectOwnership(app, QJSEngine::CppOwnership);
    return app;
}

// The update gate wins over everything: a phase other than Idle gives Update even when signed in.
// Otherwise, not signed in and not yet restored gives Restoring, restored but signed out gives
// SignIn, and signed in gives Main.
ClientApp::Stage ClientApp::stage() const
{
    if (m_startupUpdate->phase() != StartupUpdate::Idle)
        return Update;
    if (!m_signedIn && !m_session->restored())
        return Restoring;
    return m_signedIn ? Main : SignIn;
}

QString ClientApp::translate(const QString &key, const QVariantMap &params) const
{
    return m_i18n->t(key, params);
}

// Unlike the other toast callbacks, these take dictionary keys and translate them before showing.
ShellServices ClientApp::shellServices()
{
    QPointer<ClientApp> self = this;
    QPointer<ToastStore> toasts = m_toasts.get();
    QPointer<WorkspaceStore> workspace = m_workspace.get();
    QPointer<SessionStore> session = m_session.get();
    ShellServices services;
    services.toastSuccess = [self, toasts](const QString &key) {
        if (self && toasts)
            toasts->success(self->translate(key));
    };
    services.toastError = [self, toasts](const QString &key) {
        if (self && toasts)
            toasts->error(self->translate(key));
    };
    services.setWorkspace = [workspace](const QString &name) {
        if (workspace)
            workspace->setActiveWorkspace(name);
    };
    services.workspace = [workspace] { return workspace ? workspace->activeWorkspace() : QString(); };
    services.currentUserId = [session] { return session ? session->userId() : QString(); };
    return services;
}

// Needs the notifications, friends, servers and voice modules to exist already, since their stores
// are passed in.
void ClientApp::buildConversations()
{
    QPointer<WorkspaceStore> workspace = m_workspace.get();
    QPointer<ToastStore> toasts = m_toasts.get();
    QPointer<SessionStore> session = m_session.get();
    ConversationsShell shell;
    shell.workspace = [workspace] { return workspace ? workspace->activeWorkspace() : QString(); };
    shell.setWorkspace = [workspace](const QString &name) {
        if (workspace)
            workspace->setActiveWorkspace(name);
    };
    shell.selectedConversationId = [workspace] {
        return workspace ? workspace->selectedConversationId() : QString();
    };
    shell.setSelectedConversationId = [workspace](const QString &id) {
        // Skips the write when that conversation is already selected.
        if (workspace && workspace->selectedConversationId() != id)
            workspace->setSelectedConversationId(id);
    };
    shell.draftContact = [workspace] {
        return workspace ? workspace->selectedDirectContact() : QVariantMap();
    };
    shell.setDraftContact = [workspace](const QVariantMap &contact) {
        if (workspace)
            workspace->setSelectedDirectContact(contact);
    };
    shell.toastSuccess = [toasts](const QString &text) {
        if (toasts)
            toasts->success(text);
    };
    shell.toastError = [toasts](const QString &text) {
        if (toasts)
            toasts->error(text);
    };
    shell.currentUserId = [session] { return session ? session->userId() : QString(); };
    m_conversations = std::make_unique<ConversationsModule>(
        m_api.get(), m_realtime.get(), m_notifications->notifications(), m_friends->store(),
        m_servers->store(), m_voice->store(), std::move(shell));
    m_conversations->setConnection(m_connection.get());
    connect(m_workspace.get(), &WorkspaceStore::changed, m_conversations.get(),
            &ConversationsModule::workspaceChanged);
    connect(m_i18n.get(), &I18n::languageChanged, m_conversations.get(), &ConversationsModule::refreshTexts);
    // An invite card joins through the servers' own join; its failure shows the join's text.
    QPointer<ServersModule> servers = m_servers.get();
    // The join answers an error text on failure and nothing on success. For example, an unknown
    // code gives a text, which is shown as an error, and the card gets false.
    m_conversations->invites()->setJoin([servers, toasts](QString code) -> QCoro::Task<bool> {
        if (!servers)
            co_return false;
        const std::optional<QString> failure = co_await servers->actions()->joinServer(code);
        if (failure && toasts)
            toasts->error(*failure);
        co_return !failure;
    });
}

void ClientApp::wireFriends()
{
    QPointer<ClientApp> self = this;
    QPointer<ToastStore> toasts = m_toasts.get();
    FriendsHooks hooks;
    hooks.success = [toasts](const QString &text) {
        if (toasts)
            toasts->success(text);
    };
    hooks.error = [toasts](const QString &text) {
        if (toasts)
            toasts->error(text);
    };
    hooks.info = [toasts](const QString &text) {
        if (toasts)
            toasts->info(text);
    };
    // Empty while the session holds no user.
    hooks.currentUserId = [self] {
        return self && self->m_session->user() ? self->m_session->user()->id : QString();
    };
    hooks.ownUserChanged = [self](const QJsonObject &partial) {
        if (self)
            self->updateOwnUser(partial);
    };
    hooks.openDirectMessage = [self](const DirectMessageTarget &target) {
        if (!self || !self->m_conversations)
            return;
        ConversationsModule *conversations = self->m_conversations.get();
        DirectContact contact =
            conversations->contactFor(target.userId, target.username, target.displayName, target.avatarUrl,
                                      target.directConversationId.value_or(QString()));
        contact.status = target.status;
        conversations->openDirectMessage(contact);
    };
    // The summary is stored before selection so the conversation being selected is already known
    // to the store; the view switches to the friends workspace first.
    hooks.showConversation = [self](const Conversation &conversation) {
        if (!self || !self->m_conversations)
            return;
        self->m_conversations->store()->upsertConversationSummary(conversation);
        self->m_workspace->setActiveWorkspace(QStringLiteral("friends"));
        self->m_conversations->selectConversation(conversation.id);
    };
    // Linear scan of the summaries: the first direct conversation with a member of that id wins;
    // empty when none matches.
    hooks.knownDirectConversation = [self](const QString &userId) {
        if (!self || !self->m_conversations)
            return QString();
        const auto &summaries = self->m_conversations->store()->summaries();
        for (auto it = summaries.cbegin(); it != summaries.cend(); ++it) {
            const Conversation &c = it.value();
            if (c.type == ConversationType::Direct &&
                std::any_of(c.members.cbegin(), c.members.cend(),
                            [&userId](const ConversationMember &m) { return m.userId == userId; }))
                return c.id;
        }
        return QString();
    };
    m_friends->setHooks(std::move(hooks));
    QPointer<FriendsModule> friends = m_friends.get();
    // The conversations await the friends page refresh through a guarded coroutine.
    m_conversations->setFriendsRefresh([friends] { return refreshFriendsPage(friends); });
    connect(m_friends->profile(), &ProfileDialogStore::profileChanged, this,
            &ClientApp::profileDialogChanged);
}

void ClientApp::wireRealtimeDispatch()
{
    // The servers module names the current user; the messaging module attaches the messages.
    RealtimeDispatch *dispatch = m_realtime->dispatch();
    // The app itself serves both session roles the dispatch asks for.
    dispatch->attachSession(this, this);
    dispatch->attachNotifications(m_notifications->notifications());
    dispatch->attachUnread(m_notifications->unread());
    dispatch->attachConversations(m_conversations.get(), m_conversations.get());
    dispatch->attachFriends(m_friends.get(), m_friends.get());
    QPointer<ClientApp> self = this;
    QPointer<ToastStore> toasts = m_toasts.get();
    RealtimeNotices notices;
    notices.translate = [self](const QString &key, const QVariantMap &params) {
        return self ? self->translate(key, params) : QString();
    };
    notices.error = [toasts](const QString &text) {
        if (toasts)
            toasts->error(text);
    };
    notices.info = [toasts](const QString &text) {
        if (toasts)
            toasts->info(text);
    };
    dispatch->setNotices(std::move(notices));
}

// Partial user fields from the friends module are merged into the session's user.
void ClientApp::updateOwnUser(const QJsonObject &partial)
{
    m_session->updateUser(partial);
}

// Ends the session through the same path as a platform ban.
void ClientApp::endSession()
{
    // The same end as a ban the REST client sees: one forced sign-out and a fresh client,
    // whichever of the two notices arrives first.
    m_session->handlePlatformBan();
}

// Arrives queued from the session, so the reload request is emitted after the coroutine that asked
// for it has returned.
void ClientApp::requestReload()
{
    emit reloadRequested();
}

// An empty tab opens "profile". The signal is emitted even when already open, so a tab switch is
// seen.
void ClientApp::openSettings(const QString &tab)
{
    m_settingsTab = tab.isEmpty() ? QStringLiteral("profile") : tab;
    m_settingsOpen = true;
    emit settingsOpenChanged();
}

// Already closed: no signal.
void ClientApp::closeSettings()
{
    if (!m_settingsOpen)
        return;
    m_settingsOpen = false;
    emit settingsOpenChanged();
}

// Empty while the friends module is absent.
QString ClientApp::profileDialogUserId() const
{
    return m_friends ? m_friends->profile()->userId() : QString();
}

// An empty user id closes the dialog instead of opening it.
void ClientApp::openProfileDialog(const QString &userId)
{
    if (userId.isEmpty()) {
        closeProfileDialog();
        return;
    }
    // From the server workspace the dialog shows the user's membership in the active server.
    const bool server = m_workspace->activeWorkspace() == QStringLiteral("server");
    m_friends->profile()->openProfile(userId, server ? m_servers->store()->activeServerId() : QString());
}

// An empty map when the dialog has no server or the user is not a member of it. Roles marked as
// the system default are left out; the rest are sorted by position, highest first, ties by
// locale-aware name. For example, positions 3, 1 and 1 give the 3 first, then the two 1s in name
// order.
QVariantMap ClientApp::profileMembership() const
{
    const ProfileDialogStore *profile = m_friends->profile();
    if (profile->serverId().isEmpty())
        return {};
    const QList<ServerMember> members = m_servers->store()->members(profile->serverId());
    const auto member = std::find_if(members.cbegin(), members.cend(), [profile](const ServerMember &m) {
        return m.userId == profile->userId();
    });
    if (member == members.cend())
        return {};
    QList<Role> roles;
    for (const Role &role : m_servers->store()->roles(profile->serverId())) {
        if (!role.isSystemDefault && member->roleIds.contains(role.id))
            roles.append(role);
    }
    std::sort(roles.begin(), roles.end(), [this](const Role &a, const Role &b) {
        return a.position != b.position ? a.position > b.position : m_i18n->compareText(a.name, b.name) < 0;
    });
    QVariantList roleList;
    for (const Role &role : std::as_const(roles))
        roleList.append(QVariantMap{{QStringLiteral("name"), role.name},
                                    {QStringLiteral("color"), role.colorHex.value_or(QString())}});
    return {{QStringLiteral("memberDisplayName"), member->shownName()},
            {QStringLiteral("nickname"), member->nickname.value_or(QString())},
            {QStringLiteral("joinedAt"), member->joinedAt},
            {QStringLiteral("roles"), roleList}};
}

// Looks only in the active server; outside it, the given display name is used and isBot is false.
QVariantMap ClientApp::messageAuthor(const QString &userId, const QString &authorDisplayName) const
{
    const ServerStore *servers = m_servers->store();
    const QList<ServerMember> members = servers->members(servers->activeServerId());
    const auto member = std::find_if(members.cbegin(), members.cend(),
                                     [&userId](const ServerMember &m) { return m.userId == userId; });
    if (member == members.cend())
        return {{QStringLiteral("displayName"), authorDisplayName}, {QStringLiteral("isBot"), false}};
    return {{QStringLiteral("displayName"), member->shownName()}, {QStringLiteral("isBot"), member->isBot}};
}

void ClientApp::closeProfileDialog()
{
    m_friends->profile()->reset();
}

// Emits only on a real change.
void ClientApp::setSignedIn(bool signedIn)
{
    if (signedIn == m_signedIn)
        return;
    m_signedIn = signedIn;
    emit signedInChanged();
}

// Returns false when the dictionary is missing or a synchronous build fails; a failure after an
// asynchronous load is reported by rootFailed instead.
bool ClientApp::start()
{
    // 0. Every text comes from the dictionary: without it the client would show keys.
    if (i18n::dictionary().isEmpty()) {
        const QString why = TextDictionary::builtinError();
        qCCritical(lcApp).noquote() << "the dictionary of the client's texts is missing or unreadable"
                                    << (why.isEmpty() ? QString() : QStringLiteral("(%1)").arg(why));
        return false;
    }

    // 1. Interaction blockers.
    if (m_env.window) {
        // The blocker filters every event of the window until it is removed in the destructor.
        m_blocker = std::make_unique<InteractionBlocker>();
        m_env.window->installEventFilter(m_blocker.get());
    }

    // 2. The desktop notification bootstrap arrives with the notifications facility.

    // 3. The root. Password fields answer assistive technology with their mask only.
    MaskedTextAccessible::install();
    // Each control built afterwards gets a password field that reports only its mask.
    m_engine = std::make_unique<QQmlEngine>();
    // Stored before any QML is loaded, so create() finds the app when the root asks for it.
    m_engine->setProperty(kEngineAppProperty, QVariant::fromValue(this));
    // Attachment thumbnails, decoded off the GUI thread.
    m_engine->addImageProvider(QStringLiteral("attachments"),
                               new ThumbnailProvider(m_messaging->attachmentActions()->thumbnails()));
    m_policy = ContentPolicy::install(*m_engine,
                                      ContentPolicy(m_env.config.webOrigin, m_env.config.developmentBuild));
    // Root effects, in order: restore the session, keep the tray in step, check for updates.
    // They start before the root is built, so that a gate decided at once (no stored session,
    // a check that fails at once) builds only the screen that comes after it; while the root
    // loads asynchronously, their first waits (the credential store, the first requests) run
    // beside the loading of the QML types.
    m_session->restore();
    m_presence->attachTray(m_env.bridge);
    // Each change of the retry counter reruns the check, as a new generation.
    connect(m_startupUpdate.get(), &StartupUpdate::retryCounterChanged, this,
            &ClientApp::runStartupUpdateCheck);
    runStartupUpdateCheck();

    // The background incubator is installed before the component is created, so asynchronously
    // loaded views build in slices from the start.
    if (asynchronousViews()) {
        m_incubator = std::make_unique<BackgroundIncubator>();
        m_engine->setIncubationController(m_incubator.get());
    }
    m_rootComponent = std::make_unique<QQmlComponent>(
        m_engine.get(), QUrl(QStringLiteral("qrc") + rootQmlPath()),
        m_env.asynchronousRoot ? QQmlComponent::Asynchronous : QQmlComponent::PreferSynchronous);
    // Not loading (ready or failed) means the root can be built now; the result of that build is
    // returned.
    if (!m_rootComponent->isLoading())
        return buildRoot();
    // Any status past Loading builds; on Error beginCreate yields no item, buildRoot fails and
    // rootFailed is emitted.
    connect(m_rootComponent.get(), &QQmlComponent::statusChanged, this, [this](QQmlComponent::Status status) {
        if (status != QQmlComponent::Loading && !buildRoot())
            emit rootFailed();
    });
    return true;
}

bool ClientApp::buildRoot()
{
    // Kept for the generation: this may run inside the component's own signal.
    QQmlComponent *component = m_rootComponent.get();
    // Creation is split so the root gets its parent item before completion.
    QObject *object = component->beginCreate(m_engine->rootContext());
    auto *root = qobject_cast<QQuickItem *>(object);
    // A null or non-item object fails the build; a non-item object is deleted here.
    if (!root) {
        qCWarning(lcApp).noquote() << "the root could not be built:" << component->errorString();
        delete object;
        return false;
    }
    // Set before completeCreate, so completion handlers already see the window's content item.
    if (m_env.window)
        root->setParentItem(m_env.window->contentItem());
    m_root = root;
    component->completeCreate();
    return true;
}

void ClientApp::updateStage()
{
    // The stage's effects start before the views hear of it: bindings are told of a change
    // before any connected slot, and the main layout's first load then waits for the whole
    // layout to be built instead of running beside it.
    followStage();
    // Emitted after followStage, so the views hear of the stage only once its effects have
    // started.
    emit stageChanged();
}

void ClientApp::followStage()
{
    // The main layout exists while signed in past the update gate: its first load starts
    // the hub once the server list is in, and the hub stops when the layout goes away.
    const bool main = stage() == Main;
    // Acts only on a change between main and not main; m_mainShown remembers the last one. For
    // example, a signed-in user hitting a retried update check goes Main to Update: pending
    // navigation is abandoned, the hub stops and both dialogs close.
    if (main == m_mainShown)
        return;
    m_mainShown = main;
    if (main) {
        m_servers->navigation()->firstLoad();
        m_conversations->loadAll();
        m_friends->refreshPage();
    } else {
        m_servers->navigation()->abandonPending();
        m_realtime->stopSignalR();
        closeSettings();
        closeProfileDialog();
    }
}

void ClientApp::runStartupUpdateCheck()
{
    // A new run makes the previous one's results stale.
    const int generation = ++m_updateGeneration;
    if (m_safetyTimer)
        m_clock->cancel(m_safetyTimer);
    m_safetyTimer = 0;
    // Without a host, or a host without an updater, the check fails at once: decide the
    // gate now so the first screen built is the one after it.
    if (!m_env.bridge || !m_env.bridge->hasCommand(QStringLiteral("check_for_app_update"))) {
        // With no updater on the host, the gate opens before the root is built.
        m_startupUpdate->setIdle();
        return;
    }
    // Shared by the timer and the answer callback; set once an update is found, so a late timer
    // never opens the gate over a download.
    auto found = std::make_shared<bool>(false);
    // If nothing answers within the timeout, the gate opens with a warning, unless an update was
    // found or a newer run took over.
    m_safetyTimer = m_clock->schedule(kUpdateSafetyTimeoutMs, this, [this, generation, found] {
        m_safetyTimer = 0;
        if (generation != m_updateGeneration || *found)
            return;
        qCWarning(lcApp) << "startup updater check exceeded safety timeout, skipping";
        m_startupUpdate->setIdle();
    });
    // Checking is set before the host call, so the Update stage holds for the whole wait.
    m_startupUpdate->setChecking();
    m_env.bridge->invoke(
        QStringLiteral("check_for_app_update"), {}, this,
        [this, generation, found](const BridgeResult &result) {
            if (generation != m_updateGeneration)
                return;
            // The check has ended: the safety timer has nothing left to guard.
            if (m_safetyTimer)
                m_clock->cancel(m_safetyTimer);
            m_safetyTimer = 0;
            // A failed call or a non-object answer both mean no update to install.
            if (!result.ok || !result.value.isObject()) {
                // No update, or the check failed: let the user in silently.
                m_startupUpdate->setIdle();
                return;
            }
            *found = true;
            const QJsonObject info = result.value.toObject();
            // Trimmed notes are shown; empty or whitespace-only notes fall back to the generic
            // "update found" key.
            const QString notes = info.value(QStringLiteral("notes")).toString().trimmed();
            m_startupUpdate->setDownloading(info.value(QStringLiteral("version")).toString(),
                                            notes.isEmpty() ? QStringLiteral("app.updater.updateFound")
                                                            : notes);
            // Only a failed install is reported, as a download error; success changes nothing
            // here, and a stale generation is ignored.
            m_env.bridge->invoke(QStringLiteral("install_app_update"), {}, this,
                                 [this, generation](const BridgeResult &install) {
                                     if (generation != m_updateGeneration || install.ok)
                                         return;
                                     m_startupUpdate->setError(QStringLiteral("app.updater.downloadFailed"));
                                 });
        });
}
