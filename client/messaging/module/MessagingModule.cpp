/*
 * Builds and wires the messaging parts of the client: message store, composer, message editor,
 * typing line, attachment actions, timeline controller, timeline rows and realtime event handling.
 * The constructor hands each part its services as lambdas and connects the server store's signals
 * so that the active channel, members, roles, commands and current user flow into the composer,
 * the editor and the rows. The open channel follows the store's active channel only while the chat
 * panel is shown. Translated texts are captured when the row context and the directory are built,
 * so refreshTexts() rebuilds both.
 */
#include "module/MessagingModule.h"

#include "api/ApiClient.h"
#include "composer/MentionDirectory.h"
#include "i18n/Localisation.h"
#include "notifications/NotificationsModule.h"
#include "realtime/RealtimeClient.h"
#include "realtime/RealtimeDispatch.h"
#include "servers/ServerStore.h"
#include "servers/ServersModule.h"
#include "timeline/MessageTransport.h"
#include "timeline/TimelineEvents.h"

// Null transports fall back to API-backed ones; the upload transport is API-backed until
// setUploadTransport() replaces it.
MessagingModule::MessagingModule(ApiClient *api, RealtimeClient *realtime, NotificationsModule *notifications,
                                 ServersModule *servers, std::function<QString(const QString &)> translate,
                                 Clock *clock, std::unique_ptr<MessageTransport> transport, QObject *parent,
                                 std::unique_ptr<ComposerTransport> composerTransport)
    : QObject(parent), m_servers(servers), m_translate(std::move(translate)),
      m_transport(transport ? std::move(transport) : std::make_unique<ApiMessageTransport>(api)),
      m_store(std::make_unique<MessageStore>()),
      m_composerTransport(composerTransport ? std::move(composerTransport)
                                            : std::make_unique<ApiComposerTransport>(api)),
      m_uploadTransport(std::make_unique<ApiAttachmentUploadTransport>(api)),
      m_drops(std::make_unique<DropTracker>())
{
    // The toast hook is read at each call, so a hook set after construction still takes effect.
    const auto errorToast = [this](const QString &text) {
        if (m_errorToast)
            m_errorToast(text);
    };
    ComposerServices services;
    services.toastError = errorToast;
    // A guarded pointer: typing sent after the realtime client is destroyed is ignored.
    QPointer<RealtimeClient> hub = realtime;
    services.sendTyping = [hub](const QString &channelId) {
        if (hub)
            hub->sendTyping(channelId);
    };
    // Built per call, so the composer gets the current directory and fallback labels.
    services.resolver = [this] { return draftResolver(); };
    services.clock = clock;
    // Reads the upload transport and route when an upload starts, so setUploadTransport() and
    // setTransferRoute() apply to later uploads.
    services.uploadAttachments = [this](QString channelId, AttachmentList *list) {
        return uploadAttachments(list, std::move(channelId), m_uploadTransport.get(), m_route);
    };
    m_composer = std::make_unique<Composer>(m_store.get(), m_composerTransport.get(), std::move(services));
    m_editor = std::make_unique<MessageEditor>(
        m_store.get(), m_composerTransport.get(), [this] { return draftResolver(); }, errorToast);
    m_typing = std::make_unique<TypingLine>(nullptr);

    AttachmentActions::Services files;
    QPointer<ApiClient> client = api;
    files.accessUrl = [client](QString channelId, QString messageId,
                               QString attachmentId) -> ApiTask<QString> {
        // With the API client gone the task yields an empty result.
        if (!client)
            co_return ApiResult<QString>();
        co_return co_await client->messages().getAttachmentAccessUrl(channelId, messageId, attachmentId);
    };
    files.toastError = errorToast;
    files.toastSuccess = [this](const QString &text) {
        if (m_successToast)
            m_successToast(text);
    };
    m_attachmentActions = std::make_unique<AttachmentActions>(files);

    // Without notifications the timeline and rows run with no unread store.
    UnreadStore *unread = notifications ? notifications->unread() : nullptr;
    m_timeline =
        std::make_unique<TimelineController>(m_store.get(), unread, m_transport.get(), realtime, clock);
    m_rows = std::make_unique<TimelineModel>(m_store.get(), unread);
    m_rows->setContext(rowContext());
    m_events = std::make_unique<TimelineEvents>(m_store.get());
    if (realtime) {
        realtime->dispatch()->attachMessages(m_events.get(), m_events.get());
        connect(realtime, &RealtimeClient::resumed, m_timeline.get(), [this] { m_timeline->catchUp(); });
    }
    // The rows show the open channel.
    connect(m_timeline.get(), &TimelineController::channelIdChanged, m_rows.get(),
            [this] { m_rows->setChannelId(m_timeline->channelId()); });
    if (servers) {
        ServerStore *store = servers->store();
        connect(store, &ServerStore::activeChannelIdChanged, this, &MessagingModule::followActiveChannel);
        // Mention names and colours in rows depend on members, roles and the current user, so a
        // change to any of them refreshes the row context.
        const auto refresh = [this] { m_rows->refreshContext(); };
        connect(store, &ServerStore::membersChanged, m_rows.get(), refresh);
        connect(store, &ServerStore::rolesChanged, m_rows.get(), refresh);
        connect(servers, &ServersModule::currentUserIdChanged, m_rows.get(), refresh);
        // The draft's mention list follows the active server's members and roles.
        const auto directory = [this, store](const QString &serverId) {
            // Only changes to the active server matter, and they go through scheduleDirectory() so
            // that a burst rebuilds once.
            if (serverId == store->activeServerId())
                scheduleDirectory();
        };
        connect(store, &ServerStore::membersChanged, this, directory);
        connect(store, &ServerStore::rolesChanged, this, directory);
        // A new active server or current user rebuilds at once.
        connect(store, &ServerStore::activeServerIdChanged, this, &MessagingModule::rebuildDirectory);
        connect(servers, &ServersModule::currentUserIdChanged, this, &MessagingModule::rebuildDirectory);
        connect(store, &ServerStore::commandsChanged, this, [this, store](const QString &serverId) {
            if (serverId == store->activeServerId())
                followCommands();
        });
        connect(store, &ServerStore::activeServerIdChanged, this, &MessagingModule::followCommands);
    }
    // The first build gives the composer and editor a directory before any signal arrives.
    rebuildDirectory();
}

MessagingModule::~MessagingModule() = default;

void MessagingModule::setTransferRoute(TransferRoute route)
{
    // The route is kept for uploads as well as handed to the attachment actions; the member copy
    // is made before the move.
    m_route = route;
    m_attachmentActions->setRoute(std::move(route));
}

void MessagingModule::setUploadTransport(std::unique_ptr<AttachmentUploadTransport> transport)
{
    // The previous transport is destroyed here; uploads pick up the new one when they start.
    m_uploadTransport = std::move(transport);
}

void MessagingModule::followActiveChannel()
{
    ServerStore *store = m_servers ? m_servers->store() : nullptr;
    const QString channelId = store ? store->activeChannelId() : QString();
    // A missing store, an empty active channel or an unknown id all leave channel null, which
    // closes the timeline below.
    const Channel *channel = channelId.isEmpty() ? nullptr : store->findChannel(channelId);
    // Another channel drops the picked files (the composer) and any drag in progress.
    if (channelId != m_composer->channelId())
        m_drops->reset();
    // Only a panel on screen keeps its channel open: messages that arrive while it is hidden
    // are not read.
    if (m_chatPanelShown && channel && channel->type == ChannelType::Text) {
        m_composer->setChannel(channel->serverId, channelId, channel->name);
        m_typing->setScopeId(channelId);
        m_timeline->openChannel(channelId);
    } else {
        // Anything else, a hidden panel or a channel of another type, clears the composer, drops
        // an edit in progress and closes the timeline.
        m_composer->setChannel(QString(), QString(), QString());
        m_editor->cancel();
        m_typing->setScopeId(QString());
        m_timeline->closeChannel();
    }
}

void MessagingModule::followCommands()
{
    ServerStore *store = m_servers ? m_servers->store() : nullptr;
    const QString serverId = store ? store->activeServerId() : QString();
    // Commands are parsed from the store's JSON each time the active server or its commands
    // change.
    m_composer->setCommands(serverId.isEmpty() ? QList<ServerCommand>()
                                               : ServerCommand::listFromJson(store->commands(serverId)));
}

void MessagingModule::scheduleDirectory()
{
    // A burst of presence or profile updates builds the directory once.
    if (m_directoryScheduled)
        return;
    // Cleared in rebuildDirectory(), which the queued call runs once control is back in the event
    // loop.
    m_directoryScheduled = true;
    QMetaObject::invokeMethod(this, &MessagingModule::rebuildDirectory, Qt::QueuedConnection);
}

void MessagingModule::rebuildDirectory()
{
    // Clearing here means a direct rebuild also ends a pending schedule; the queued call still
    // rebuilds once more.
    m_directoryScheduled = false;
    ServerStore *store = m_servers ? m_servers->store() : nullptr;
    const QString serverId = store ? store->activeServerId() : QString();
    // Translated here, so refreshTexts() must rebuild to pick up new text.
    const QString roleType = i18n::translate(QStringLiteral("mentions.roleTypeLabel"));
    // One immutable directory shared by the composer and the editor; with no active server it is
    // empty.
    m_directory =
        serverId.isEmpty()
            ? std::make_shared<const MentionDirectory>()
            : std::make_shared<const MentionDirectory>(store->members(serverId), store->roles(serverId),
                                                       m_servers->currentUserId(), roleType);
    m_composer->setDirectory(m_directory);
    m_editor->setDirectory(m_directory);
}

MentionResolver MessagingModule::draftResolver() const
{
    // Fallback labels are translated on each call, unlike those fixed in rowContext().
    const QString userFallback =
        m_translate ? m_translate(QStringLiteral("mentions.labelFallback")) : QString();
    const QString roleFallback =
        m_translate ? m_translate(QStringLiteral("mentions.roleFallback")) : QString();
    // Before any directory exists, an empty one still gives a resolver that shows the fallback
    // labels.
    return m_directory ? m_directory->resolver(userFallback, roleFallback)
                       : MentionDirectory().resolver(userFallback, roleFallback);
}

void MessagingModule::setChatPanelShown(bool shown)
{
    if (shown == m_chatPanelShown)
        return;
    m_chatPanelShown = shown;
    // Hiding drops picked files and drags; followActiveChannel() then closes the timeline because
    // the panel is no longer shown.
    if (!shown)
        m_drops->reset();
    followActiveChannel();
}

void MessagingModule::setConnection(ConnectionStore *connection)
{
    m_typing->setConnection(connection);
}

TimelineRowContext MessagingModule::rowContext() const
{
    // The lambdas may outlive the servers module, so they hold a guarded pointer; translate is
    // copied, and the fallback labels are fixed when the context is built.
    QPointer<ServersModule> servers = m_servers;
    const auto translate = m_translate;
    TimelineRowContext context;
    context.currentUserId = [servers] { return servers ? servers->currentUserId() : QString(); };
    // The current user's join time in the server that owns the channel; nullopt when the module,
    // the channel, the user or the membership is missing.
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
    // Mentions resolve against the active server's members and roles, not those of the channel's
    // server.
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
        // Fetched once outside the loop for memberColor().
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
    // Rebuilds everything that captured translated text (the row context's fallbacks and the
    // directory's role label) and refreshes the typing line.
    m_rows->setContext(rowContext());
    rebuildDirectory();
    m_typing->refresh();
}

void MessagingModule::reset()
{
    // Returns every part to no channel and empties the message store last.
    m_composer->setChannel(QString(), QString(), QString());
    m_drops->reset();
    m_editor->cancel();
    m_timeline->closeChannel();
    m_store->reset();
}
