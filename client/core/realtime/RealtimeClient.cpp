/*
 * Drives the hub connection and reports it through ConnectionStore. A start builds a HubConnection
 * and starts it; on success it marks Connected, begins the ping loop, tells presence and
 * reconciles groups. Overlapping starts share one Flight, whose waiters resume when it ends.
 * Desired server, channel and conversation ids are kept apart from the joined ones, and every new
 * or lost connection clears the joined side. Connection handlers and awaiting coroutines check
 * that their connection is still m_connection, so an overtaken connection changes nothing. Ping
 * and typing expiry run on Clock timers.
 */
#include "realtime/RealtimeClient.h"

#include "realtime/ConnectionStore.h"
#include "realtime/RealtimeDispatch.h"
#include "support/Clock.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

namespace {

// Only warnings and above are logged unless the category is enabled otherwise.
Q_LOGGING_CATEGORY(lcRealtime, "parlora.realtime", QtWarningMsg)

constexpr auto Connecting = ConnectionStore::Connecting;
constexpr auto Connected = ConnectionStore::Connected;
constexpr auto Disconnected = ConnectionStore::Disconnected;
constexpr auto Error = ConnectionStore::Error;

// Hub methods.
constexpr QLatin1String JoinServer("JoinServer");
constexpr QLatin1String LeaveServer("LeaveServer");
constexpr QLatin1String JoinChannel("JoinChannel");
constexpr QLatin1String LeaveChannel("LeaveChannel");
constexpr QLatin1String JoinConversation("JoinConversation");
constexpr QLatin1String LeaveConversation("LeaveConversation");
constexpr QLatin1String Ping("Ping");
constexpr QLatin1String StartTyping("StartTyping");
constexpr QLatin1String StartConversationTyping("StartConversationTyping");

// Built outside coroutines: g++ 12 cannot keep an initializer list in a coroutine frame.
QJsonArray oneArgument(const QString &value)
{
    // Every group and typing invocation passes its id through this single-element array.
    QJsonArray arguments;
    arguments.append(value);
    return arguments;
}

void logFailure(const QString &method, const QString &id, const HubResult &result)
{
    qCWarning(lcRealtime, "%s %s failed: %s", qPrintable(method), qPrintable(id),
              qPrintable(result.errorMessage()));
}

// A start asks for a token with at least 60 seconds of life left; a restart accepts 30.
constexpr int StartTokenMarginSeconds = 60;
constexpr int RestartTokenMarginSeconds = 30;

// A refused negotiation: the token was not accepted.
bool isAuthorizationFailure(const HubError &error)
{
    // The check accepts either the HTTP status or either marker in the message text, so a 401 is
    // caught however the failure is reported.
    return error.httpStatus == 401 || error.message.contains(QLatin1String("Unauthorized")) ||
           error.message.contains(QLatin1String("Status code '401'"));
}

} // namespace

QUrl RealtimeSettings::hubUrlFor(const QUrl &apiOrigin)
{
    // Trailing slashes are stripped before appending, so a path "/api//" becomes "/api/hubs/chat";
    // query and fragment are cleared.
    QUrl url = apiOrigin;
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/hubs/chat"));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

RealtimeClient::RealtimeClient(ConnectionStore *store, RealtimeSettings settings,
                               RealtimeDependencies dependencies, QObject *parent)
    : QObject(parent), m_store(store), m_settings(std::move(settings)), m_deps(std::move(dependencies)),
      m_clock(m_deps.clock ? m_deps.clock : Clock::system()), m_dispatch(std::make_unique<RealtimeDispatch>())
{
    // The dispatch registers its handlers through on() before any connection exists, so every
    // connection built later receives them.
    m_dispatch->registerWith(*this);
    m_dispatch->attachTyping(this, this);
    // Whenever the status leaves Connecting (connected, disconnected or error), the manual
    // reconnect flag drops, so the banner stops waiting even before manualReconnect resumes.
    connect(m_store, &ConnectionStore::statusChanged, this, [this] {
        if (m_store->status() != Connecting)
            setManualReconnectRunning(false);
    });
}

RealtimeClient::~RealtimeClient()
{
    // Pending clock timers are cancelled so none of them fires for this client after destruction.
    if (m_pingTimer)
        m_clock->cancel(m_pingTimer);
    for (const quint64 id : std::as_const(m_typingTimers))
        m_clock->cancel(id);
    // The connections are children: destroying them fails what is still awaited on them, and
    // the waiting coroutines see this object gone when they resume.
    if (m_startFlight)
        finishFlight(*m_startFlight);
}

void RealtimeClient::on(const QString &event, HubHandler handler)
{
    // The handler is remembered for connections built later and attached to the current one as
    // well.
    m_handlers.append({event, handler});
    if (m_connection)
        m_connection->on(event, std::move(handler));
}

HubConnection::State RealtimeClient::connectionState() const
{
    return m_connection ? m_connection->state() : HubConnection::State::Disconnected;
}

bool RealtimeClient::isConnected() const
{
    return m_connection && m_connection->state() == HubConnection::State::Connected;
}

bool RealtimeClient::isDisconnected() const
{
    return !m_connection || m_connection->state() == HubConnection::State::Disconnected;
}

// ---- start, stop, restart

QCoro::Task<QString> RealtimeClient::accessToken(int marginSeconds) const
{
    // Without a provider the token is empty, which startSignalR treats as having no session.
    if (!m_deps.accessToken)
        return []() -> QCoro::Task<QString> { co_return QString(); }();
    return m_deps.accessToken(marginSeconds);
}

QCoro::Task<> RealtimeClient::startSignalR()
{
    QPointer<RealtimeClient> self(this);
    const QString token = co_await accessToken(StartTokenMarginSeconds);
    // Every await can outlive this client, so the QPointer is checked before touching members.
    if (!self)
        co_return;
    if (token.isEmpty()) {
        // With no token nothing starts and the store shows a disconnected state with no latency.
        m_store->setStatus(Disconnected);
        m_store->setLatency(std::nullopt);
        co_return;
    }
    if (isConnected()) {
        // An established connection only needs its groups brought in line with the desired ids.
        co_await reconcile();
        co_return;
    }
    if (m_startFlight) {
        // A start is already running: wait for it rather than build a second connection. The local
        // shared_ptr keeps the Flight alive even if m_startFlight is reset meanwhile.
        const std::shared_ptr<Flight> flight = m_startFlight;
        FlightAwaiter awaiter{flight.get()};
        co_await awaiter;
        co_return;
    }
    auto flight = std::make_shared<Flight>();
    m_startFlight = flight;
    co_await runStart(flight);
}

QCoro::Task<> RealtimeClient::runStart(std::shared_ptr<Flight> flight)
{
    QPointer<RealtimeClient> self(this);
    // Whatever happens below, the callers waiting on this start resume at the end.
    struct Finish
    {
        std::shared_ptr<Flight> flight;
        ~Finish() { finishFlight(*flight); }
    } finish{flight};

    // The task returned by stopInternal is already running the old connection's stop.
    auto retired = stopInternal(true);
    // stopInternal resets m_startFlight, so this start must reclaim it afterwards for later
    // callers to join it.
    m_startFlight = flight; // stopInternal forgets any earlier start, not this one
    QPointer<HubConnection> connection = buildConnection();
    // Connecting is shown before the first await, so the UI reflects the attempt at once.
    m_store->setStatus(Connecting);

    // A start that was overtaken (stopped, or restarted with another connection) leaves the
    // state to whoever overtook it.
    auto overtaken = [&] { return !self || !connection || connection != m_connection; };

    // After each await, overtaken() ends this start silently if the client died or another start
    // or stop replaced the connection.
    HubResult result = co_await connection->start();
    if (overtaken())
        co_return;
    bool started = result.isOk();
    if (!started) {
        // On a refused token the session is refreshed without asking it to restart the hub, then
        // the same connection is started once more.
        if (isAuthorizationFailure(result.error())) {
            bool refreshed = false;
            if (m_deps.refreshSession)
                refreshed = co_await m_deps.refreshSession(false);
            if (overtaken())
                co_return;
            if (refreshed) {
                result = co_await connection->start();
                if (overtaken())
                    co_return;
                started = result.isOk();
                if (!started) {
                    qCWarning(lcRealtime, "hub start failed after a refresh: %s",
                              qPrintable(result.errorMessage()));
                    // A second refusal reads as signed out (Disconnected); any other failure shows
                    // Error.
                    m_store->setStatus(isAuthorizationFailure(result.error()) ? Disconnected : Error);
                }
            } else {
                // No refresher, or a refresh that got no tokens, leaves the client disconnected
                // rather than in error.
                m_store->setStatus(Disconnected);
            }
        } else {
            qCWarning(lcRealtime, "hub start failed: %s", qPrintable(result.errorMessage()));
            // A failure that is not an authorization failure is neither refreshed nor retried
            // here.
            m_store->setStatus(Error);
        }
    }

    if (started) {
        // Connected is set before the ping loop and presence run, and groups are joined last; the
        // start is finished only after reconcile returns.
        m_store->setStatus(Connected);
        startPingLoop();
        presenceConnected();
        co_await reconcile();
        if (!self)
            co_return;
    } else {
        m_store->setLatency(std::nullopt);
    }
    // Cleared only when still this flight, since a later start may already own m_startFlight.
    if (m_startFlight == flight)
        m_startFlight.reset();
}

void RealtimeClient::finishFlight(Flight &flight)
{
    // The done flag makes a repeated call a no-op; both Finish and the destructor may reach this
    // flight.
    if (flight.done)
        return;
    flight.done = true;
    // Waiters are resumed through the event loop when an application exists, so they run after the
    // finishing coroutine unwinds; without one they resume inline.
    for (const std::coroutine_handle<> waiter : std::exchange(flight.waiters, {})) {
        if (auto *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        else
            waiter.resume();
    }
}

HubConnection *RealtimeClient::buildConnection()
{
    auto *connection = new HubConnection(
        m_settings.hubUrl,
        HubConnection::AccessTokenProvider([this] { return accessToken(StartTokenMarginSeconds); }), this);
    connection->setKeepAliveInterval(m_settings.keepAliveInterval);
    connection->setServerTimeout(m_settings.serverTimeout);
    connection->setReconnectDelays(m_settings.reconnectDelays);
    // Stored handlers are attached before the connection starts, so early events are not missed.
    for (const auto &[event, handler] : std::as_const(m_handlers))
        connection->on(event, handler);
    // Each lambda captures its own connection, letting the on* handlers ignore a connection that
    // has since been replaced.
    connect(connection, &HubConnection::reconnecting, this, [this, connection](const HubError &error) {
        qCWarning(lcRealtime, "connection lost, reconnecting: %s", qPrintable(error.message));
        onReconnecting(connection);
    });
    connect(connection, &HubConnection::reconnected, this,
            [this, connection](const QString &) { onReconnected(connection); });
    connect(connection, &HubConnection::closed, this, [this, connection](const HubError &error) {
        if (error.isError())
            qCWarning(lcRealtime, "connection closed: %s", qPrintable(error.message));
        onClosed(connection);
    });
    // runStart's overtaken check compares against this assignment.
    m_connection = connection;
    return connection;
}

QCoro::Task<> RealtimeClient::stopInternal(bool keepDesired)
{
    // Group membership belongs to the connection being forgotten, so the joined side is cleared
    // even on a restart.
    m_joinedServers.clear();
    m_joinedChannel.clear();
    m_joinedConversation.clear();
    cancelPingLoop();
    m_store->setLatency(std::nullopt);
    // Restarts keep the desired ids so the next connection rejoins the same groups; a full stop
    // forgets them.
    if (!keepDesired) {
        m_desiredServers.clear();
        m_desiredChannel.clear();
        m_desiredConversation.clear();
    }
    // A start in progress belongs to the connection forgotten here.
    m_startFlight.reset();
    QPointer<HubConnection> connection = m_connection;
    m_connection = nullptr;
    if (!connection)
        return retire(nullptr);
    // Disconnecting first keeps the old connection's reconnecting and closed signals from touching
    // this client while it stops.
    connection->disconnect(this);
    return retire(connection);
}

QCoro::Task<> RealtimeClient::retire(QPointer<HubConnection> connection)
{
    if (!connection)
        co_return;
    // Only a connection that is not already disconnected is stopped; the QPointer is rechecked
    // because the stop can outlive it.
    if (connection->state() != HubConnection::State::Disconnected)
        co_await connection->stop();
    if (connection)
        connection->deleteLater();
}

QCoro::Task<> RealtimeClient::stopSignalR()
{
    auto retired = stopInternal(false);
    // The store shows Disconnected before the old connection has finished stopping.
    m_store->setStatus(Disconnected);
    m_store->setLatency(std::nullopt);
    presenceOffline();
    co_await std::move(retired);
}

QCoro::Task<> RealtimeClient::restartSignalR()
{
    QPointer<RealtimeClient> self(this);
    // A restart settles for a token with 30 seconds of life rather than 60.
    const QString token = co_await accessToken(RestartTokenMarginSeconds);
    if (!self)
        co_return;
    if (token.isEmpty()) {
        // No token turns a restart into a full stop, forgetting the desired groups.
        co_await stopSignalR();
        co_return;
    }
    auto retired = stopInternal(true);
    // With m_connection and m_startFlight cleared by stopInternal, this start builds a fresh
    // connection instead of reconciling or joining a flight.
    co_await startSignalR();
    if (self && isConnected())
        emit resumed();
}

QCoro::Task<> RealtimeClient::manualReconnect()
{
    QPointer<RealtimeClient> self(this);
    // The flag spans the whole restart; the status watcher in the constructor may lower it
    // earlier.
    setManualReconnectRunning(true);
    co_await restartSignalR();
    if (!self)
        co_return;
    setManualReconnectRunning(false);
    emit manualReconnectFinished();
}

void RealtimeClient::reconnect()
{
    // The task is not awaited here; its end is reported through manualReconnectFinished.
    manualReconnect();
}

void RealtimeClient::setManualReconnectRunning(bool running)
{
    if (running == m_manualReconnectRunning)
        return;
    m_manualReconnectRunning = running;
    emit manualReconnectRunningChanged();
}

// ---- lifecycle of a connection

void RealtimeClient::onReconnecting(HubConnection *connection)
{
    // Signals from a retired connection are ignored.
    if (connection != m_connection)
        return;
    cancelPingLoop();
    m_store->setStatus(Connecting);
    m_store->setLatency(std::nullopt);
    // The ping loop stops and latency is cleared while the connection retries on its own.
    presenceReconnecting();
}

QCoro::Task<> RealtimeClient::onReconnected(HubConnection *connection)
{
    if (connection != m_connection)
        co_return;
    QPointer<RealtimeClient> self(this);
    QPointer<HubConnection> guard(connection);
    // The new underlying connection is in no group yet.
    m_joinedServers.clear();
    m_joinedChannel.clear();
    m_joinedConversation.clear();
    m_store->setStatus(Connected);
    presenceConnected();
    // With the joined side empty, reconcile rejoins every desired group on the new underlying
    // connection.
    const bool reconciled = co_await reconcile();
    // The reconnect is abandoned if the client or connection died or was replaced during
    // reconcile.
    if (!self || !guard || guard != m_connection)
        co_return;
    if (reconciled) {
        startPingLoop();
        emit resumed();
    } else {
        // A failed rejoin shows Error but keeps the connection; no ping loop runs until a later
        // start.
        m_store->setStatus(Error);
        m_store->setLatency(std::nullopt);
    }
}

void RealtimeClient::onClosed(HubConnection *connection)
{
    // Only the current connection closing resets the state; a retired one was already disconnected
    // from this client.
    if (connection != m_connection)
        return;
    m_joinedServers.clear();
    m_joinedChannel.clear();
    m_joinedConversation.clear();
    cancelPingLoop();
    m_store->setStatus(Disconnected);
    m_store->setLatency(std::nullopt);
    presenceOffline();
}

void RealtimeClient::presenceConnected()
{
    if (m_deps.presence)
        m_deps.presence->onConnected();
}

void RealtimeClient::presenceReconnecting()
{
    if (m_deps.presence)
        m_deps.presence->onReconnecting();
}

void RealtimeClient::presenceOffline()
{
    if (m_deps.presence)
        m_deps.presence->onOffline();
}

// ---- groups

QCoro::Task<bool> RealtimeClient::reconcile()
{
    // Not connected counts as success: the next start reconciles from scratch.
    if (!isConnected())
        co_return true;
    QPointer<RealtimeClient> self(this);
    // The connection is captured so groupCall can tell whether it was replaced mid-pass.
    QPointer<HubConnection> connection = m_connection;

    // The order is: leave the stale channel and conversation, leave stale servers, join missing
    // servers, then join the channel and conversation. Example: joined A, desired B gives
    // LeaveServer A, then JoinServer B.
    if (!m_joinedChannel.isEmpty() && m_joinedChannel != m_desiredChannel) {
        const QString id = m_joinedChannel;
        if (!co_await groupCall(connection, LeaveChannel, id))
            co_return false;
        // Cleared only if still the same id, since an overlapping pass may have changed it during
        // the await.
        if (m_joinedChannel == id)
            m_joinedChannel.clear();
    }
    if (!m_joinedConversation.isEmpty() && m_joinedConversation != m_desiredConversation) {
        const QString id = m_joinedConversation;
        if (!co_await groupCall(connection, LeaveConversation, id))
            co_return false;
        if (m_joinedConversation == id)
            m_joinedConversation.clear();
    }
    // A copy is iterated because the list changes across awaits; the contains checks skip ids an
    // overlapping pass already handled.
    const QStringList joined = m_joinedServers;
    for (const QString &id : joined) {
        if (m_desiredServers.contains(id) || !m_joinedServers.contains(id))
            continue;
        if (!co_await groupCall(connection, LeaveServer, id))
            co_return false;
        m_joinedServers.removeAll(id);
    }
    const QStringList desired = m_desiredServers;
    for (const QString &id : desired) {
        if (m_joinedServers.contains(id) || !m_desiredServers.contains(id))
            continue;
        if (!co_await groupCall(connection, JoinServer, id))
            co_return false;
        // Guards against a duplicate when another pass joined the same server meanwhile.
        if (!m_joinedServers.contains(id))
            m_joinedServers.append(id);
    }
    if (!m_desiredChannel.isEmpty() && m_desiredChannel != m_joinedChannel) {
        const QString id = m_desiredChannel;
        if (!co_await groupCall(connection, JoinChannel, id))
            co_return false;
        m_joinedChannel = id;
    }
    if (!m_desiredConversation.isEmpty() && m_desiredConversation != m_joinedConversation) {
        const QString id = m_desiredConversation;
        if (!co_await groupCall(connection, JoinConversation, id))
            co_return false;
        m_joinedConversation = id;
    }
    co_return true;
}

QCoro::Task<bool> RealtimeClient::groupCall(QPointer<HubConnection> connection, QString method, QString id)
{
    QPointer<RealtimeClient> self(this);
    const HubResult result = co_await connection->invoke(method, oneArgument(id));
    // The pass ends when this client or its connection changed while waiting.
    if (!self || !connection || connection != m_connection)
        co_return false;
    if (!result) {
        logFailure(method, id, result);
        co_return false;
    }
    co_return true;
}

QCoro::Task<> RealtimeClient::applyDesired()
{
    QPointer<RealtimeClient> self(this);
    // An unset hasStoredToken counts as stored.
    bool stored = true;
    if (m_deps.hasStoredToken)
        stored = co_await m_deps.hasStoredToken();
    // Without a stored token nothing happens, but the desired ids stay for the next start.
    if (!self || !stored)
        co_return;
    // Disconnected starts the hub, which reconciles once connected; otherwise reconcile runs, and
    // it does nothing while a start is still connecting.
    if (isDisconnected())
        co_await startSignalR();
    else
        co_await reconcile();
}

QCoro::Task<> RealtimeClient::joinServer(const QString &serverId)
{
    // Empty ids are ignored and a repeated join adds no duplicate.
    if (serverId.isEmpty())
        co_return;
    if (!m_desiredServers.contains(serverId))
        m_desiredServers.append(serverId);
    co_await applyDesired();
}

QCoro::Task<> RealtimeClient::leaveServer(const QString &serverId)
{
    m_desiredServers.removeAll(serverId);
    // Disconnected: only the local list is trimmed, since there is no connection to call.
    if (isDisconnected())
        m_joinedServers.removeAll(serverId);
    else
        co_await reconcile();
}

QCoro::Task<> RealtimeClient::joinChannel(const QString &channelId)
{
    if (channelId.isEmpty())
        co_return;
    m_desiredChannel = channelId;
    co_await applyDesired();
}

QCoro::Task<> RealtimeClient::leaveChannel(const QString &channelId)
{
    // Only a matching id clears the desired channel: leaving channel A after switching to B keeps
    // B.
    if (m_desiredChannel == channelId)
        m_desiredChannel.clear();
    // A hub call is made only when that channel is actually joined.
    if (!channelId.isEmpty() && m_joinedChannel == channelId)
        co_await reconcile();
}

QCoro::Task<> RealtimeClient::joinConversation(const QString &conversationId)
{
    if (conversationId.isEmpty())
        co_return;
    m_desiredConversation = conversationId;
    co_await applyDesired();
}

QCoro::Task<> RealtimeClient::leaveConversation(const QString &conversationId)
{
    if (m_desiredConversation == conversationId)
        m_desiredConversation.clear();
    if (!conversationId.isEmpty() && m_joinedConversation == conversationId)
        co_await reconcile();
}

// ---- ping

void RealtimeClient::startPingLoop()
{
    // Cancelling first bumps the generation, so at most one loop is ever live.
    cancelPingLoop();
    ping(m_pingGeneration);
}

void RealtimeClient::cancelPingLoop()
{
    // The new generation invalidates any ping still awaiting its reply and any scheduled tick.
    ++m_pingGeneration;
    if (m_pingTimer)
        m_clock->cancel(std::exchange(m_pingTimer, 0));
}

QCoro::Task<> RealtimeClient::ping(quint64 generation)
{
    QPointer<RealtimeClient> self(this);
    // When not connected the latency is cleared, but the next tick is still scheduled.
    if (!isConnected()) {
        m_store->setLatency(std::nullopt);
    } else {
        const qint64 startedAt = m_clock->now();
        const HubResult result = co_await m_connection->invoke(Ping);
        // A reply for an older generation is dropped so it cannot overwrite a newer state.
        if (!self || generation != m_pingGeneration)
            co_return;
        if (result) {
            const double elapsed = double(m_clock->now() - startedAt);
            // Clamped at zero so a clock stepping backwards never reports a negative latency.
            m_store->setLatency(int(std::max(0.0, std::round(elapsed))));
        } else {
            m_store->setLatency(std::nullopt);
        }
    }
    // The next ping is scheduled after each reply, so the interval counts from the reply, not from
    // the send.
    m_pingTimer = m_clock->schedule(m_settings.pingIntervalMs, this, [this, generation] {
        m_pingTimer = 0;
        if (generation == m_pingGeneration)
            ping(generation);
    });
}

// ---- typing

QCoro::Task<> RealtimeClient::sendTyping(const QString &channelId)
{
    if (!isConnected() || channelId.isEmpty())
        co_return;
    const HubResult result = co_await m_connection->invoke(StartTyping, oneArgument(channelId));
    // A failed typing notice is ignored; the next keystroke sends another.
    Q_UNUSED(result);
}

QCoro::Task<> RealtimeClient::sendConversationTyping(const QString &conversationId)
{
    if (!isConnected() || conversationId.isEmpty())
        co_return;
    const HubResult result =
        co_await m_connection->invoke(StartConversationTyping, oneArgument(conversationId));
    Q_UNUSED(result);
}

void RealtimeClient::receiveTyping(const QString &scopeId, const QJsonObject &entry)
{
    const QString userId = entry.value(QStringLiteral("userId")).toString();
    // Entries with no scope or user id are dropped, since neither the store nor the timer key
    // could hold them.
    if (scopeId.isEmpty() || userId.isEmpty())
        return;
    m_store->setTyping(scopeId, entry);
    // One timer per scope and user: with a 3000 ms expiry, notices at 0 and 2000 ms clear the
    // entry at 5000 ms.
    const QString key = scopeId + QLatin1Char(':') + userId;
    if (const quint64 previous = m_typingTimers.take(key))
        m_clock->cancel(previous);
    m_typingTimers.insert(key,
                          m_clock->schedule(m_settings.typingExpiryMs, this, [this, key, scopeId, userId] {
                              // The timer removes its own key before clearing, so no cancelled id
                              // is left behind.
                              m_typingTimers.remove(key);
                              m_store->clearTyping(scopeId, userId);
                          }));
}

// ---- TypingThrottle

TypingThrottle::TypingThrottle(Clock *clock, qint64 intervalMs)
    : m_clock(clock ? clock : Clock::system()), m_intervalMs(intervalMs)
{
}

bool TypingThrottle::tryAcquire()
{
    const qint64 now = m_clock->now();
    // The first call always succeeds. With 2000 ms: 0 passes, 1500 fails, 2000 passes. A refusal
    // leaves m_last alone, so held keystrokes do not push the interval back.
    if (m_last && now - *m_last < m_intervalMs)
        return false;
    m_last = now;
    return true;
}
