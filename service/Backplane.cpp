#include "service/Backplane.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QSocketNotifier>
#include <QUrl>

#include <hiredis/async.h>
#include <hiredis/hiredis.h>
#include <sodium.h>

#include <csignal>
#include <cstring>
#include <deque>
#include <utility>

Q_LOGGING_CATEGORY(lcBackplane, "parlora.service.backplane")

namespace parlora::service {

namespace {
constexpr QLatin1String ChannelName("parlora:hub");
// Bytes of publications awaiting Redis' answer, beside their number.
constexpr qint64 maxPendingBytes = 32 * 1024 * 1024;
} // namespace

// One hiredis connection: its context (owned by hiredis once connected; freed by hiredis
// after a failed connect or a disconnect) and the socket notifiers that drive it.
struct Backplane::Link
{
    Backplane *owner = nullptr;
    bool subscriber = false;
    redisAsyncContext *context = nullptr;
    QSocketNotifier *reader = nullptr;
    QSocketNotifier *writer = nullptr;
    bool ready = false;
    std::chrono::milliseconds nextDelay{0};
    QTimer retry;
    // When the connection attempt began (-1 once connected), and the send time and size of each
    // command whose reply is awaited, oldest first.
    qint64 connectingSince = -1;
    std::deque<std::pair<qint64, qint64>> pending;
    qint64 pendingBytes = 0;

    void sent(qint64 now, qint64 bytes)
    {
        pending.emplace_back(now, bytes);
        pendingBytes += bytes;
    }
    void answered()
    {
        if (pending.empty())
            return;
        pendingBytes -= pending.front().second;
        pending.pop_front();
    }
    void forget()
    {
        pending.clear();
        pendingBytes = 0;
        connectingSince = -1;
    }

    static Link *of(const redisAsyncContext *context) { return static_cast<Link *>(context->data); }

    QSocketNotifier *notifier(QSocketNotifier::Type type)
    {
        QSocketNotifier *&slot = type == QSocketNotifier::Read ? reader : writer;
        if (!slot) {
            slot = new QSocketNotifier(context->c.fd, type, owner);
            redisAsyncContext *const handled = context;
            QObject::connect(slot, &QSocketNotifier::activated, owner, [handled, type] {
                if (type == QSocketNotifier::Read)
                    redisAsyncHandleRead(handled);
                else
                    redisAsyncHandleWrite(handled);
            });
        }
        return slot;
    }

    // hiredis' event hooks.
    static void addRead(void *data)
    {
        static_cast<Link *>(data)->notifier(QSocketNotifier::Read)->setEnabled(true);
    }
    static void delRead(void *data)
    {
        if (auto *n = static_cast<Link *>(data)->reader)
            n->setEnabled(false);
    }
    static void addWrite(void *data)
    {
        static_cast<Link *>(data)->notifier(QSocketNotifier::Write)->setEnabled(true);
    }
    static void delWrite(void *data)
    {
        if (auto *n = static_cast<Link *>(data)->writer)
            n->setEnabled(false);
    }
    // The context goes away (its socket closes): the notifiers go too, later, since this may
    // run inside one of their signals.
    static void cleanup(void *data)
    {
        auto *link = static_cast<Link *>(data);
        for (QSocketNotifier **slot : {&link->reader, &link->writer}) {
            if (*slot) {
                (*slot)->setEnabled(false);
                (*slot)->disconnect();
                (*slot)->deleteLater();
                *slot = nullptr;
            }
        }
    }

    static void onConnect(const redisAsyncContext *context, int status)
    {
        Link *link = of(context);
        link->connectingSince = -1;
        if (status != REDIS_OK) {
            link->context = nullptr; // freed by hiredis after this call
            link->forget();
            link->owner->onLinkDown(*link);
            return;
        }
        link->owner->onLinkUp(*link);
    }

    static void onDisconnect(const redisAsyncContext *context, int)
    {
        Link *link = of(context);
        link->context = nullptr; // freed by hiredis after this call
        link->ready = false;
        link->forget();
        link->owner->onLinkDown(*link);
    }

    // The reply to a PUBLISH or PING (null when the context goes away with it unanswered).
    static void onReply(redisAsyncContext *context, void *replyData, void *)
    {
        if (!replyData || !context->data)
            return;
        Link *link = of(context);
        link->answered();
        Backplane *owner = link->owner;
        if (link->pending.empty() && owner->m_droppedSinceLog > 0) {
            qCWarning(lcBackplane).noquote()
                << QStringLiteral("the backplane caught up; %1 publications were dropped meanwhile")
                       .arg(owner->m_droppedSinceLog);
            owner->m_droppedSinceLog = 0;
        }
    }

    static void onAuth(redisAsyncContext *context, void *replyData, void *)
    {
        const auto *reply = static_cast<const redisReply *>(replyData);
        if (!reply || !context->data)
            return;
        Link *link = of(context);
        link->answered();
        if (reply->type == REDIS_REPLY_ERROR) {
            // The reply names no secret; the password itself is never logged.
            if (!std::exchange(link->owner->m_refusalLogged, true))
                qCWarning(lcBackplane).noquote()
                    << QStringLiteral("the backplane at %1:%2 refused the credentials: %3")
                           .arg(link->owner->m_host)
                           .arg(link->owner->m_port)
                           .arg(QString::fromUtf8(reply->str, qsizetype(reply->len)));
            redisAsyncDisconnect(context);
            return;
        }
        link->owner->onLinkReady(*link);
    }

    static void onSubscription(redisAsyncContext *context, void *replyData, void *)
    {
        const auto *reply = static_cast<const redisReply *>(replyData);
        if (!reply || !context->data || reply->type != REDIS_REPLY_ARRAY || reply->elements != 3)
            return;
        const redisReply *kind = reply->element[0];
        const redisReply *payload = reply->element[2];
        if (kind->type != REDIS_REPLY_STRING)
            return;
        Link *link = of(context);
        if (std::strcmp(kind->str, "subscribe") == 0) {
            link->answered();
            link->ready = true;
            link->owner->onSubscribed();
        } else if (std::strcmp(kind->str, "message") == 0 && payload->type == REDIS_REPLY_STRING) {
            link->owner->onMessage(QByteArray(payload->str, qsizetype(payload->len)));
        }
    }
};

Backplane::Backplane(const QString &url, const Settings &settings, QObject *parent)
    : QObject(parent), m_channel(QByteArray(ChannelName.data(), ChannelName.size())), m_settings(settings),
      m_publisher(std::make_unique<Link>()), m_subscriber(std::make_unique<Link>())
{
    Q_ASSERT(m_settings.key.size() == crypto_auth_KEYBYTES);
    const QUrl parsed(url);
    m_host = parsed.host();
    m_port = parsed.port(6379);
    m_user = parsed.userName(QUrl::FullyDecoded).toUtf8();
    m_password =
        (settings.password.isEmpty() ? parsed.password(QUrl::FullyDecoded) : settings.password).toUtf8();
    for (Link *link : {m_publisher.get(), m_subscriber.get()}) {
        link->owner = this;
        link->nextDelay = m_settings.retryDelay;
        link->retry.setSingleShot(true);
        connect(&link->retry, &QTimer::timeout, this, [this, link] { connectLink(*link); });
    }
    m_subscriber->subscriber = true;
    m_watchdog.setInterval(std::max(std::chrono::milliseconds(10), m_settings.commandTimeout / 4));
    connect(&m_watchdog, &QTimer::timeout, this, &Backplane::checkDeadlines);
}

Backplane::~Backplane()
{
    m_stopping = true;
    m_watchdog.stop();
    for (Link *link : {m_publisher.get(), m_subscriber.get()}) {
        link->retry.stop();
        if (link->context)
            redisAsyncFree(link->context); // calls onDisconnect and cleanup
        link->context = nullptr;
    }
}

bool Backplane::isValidUrl(const QString &url, QString *error)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (parsed.isValid() && parsed.scheme() == QLatin1String("rediss")) {
        *error = QStringLiteral("TLS to the backplane (rediss://) is not available: this build's hiredis "
                                "has no TLS support; reach Redis through a TLS tunnel instead");
        return false;
    }
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("redis") || parsed.host().isEmpty() ||
        (!parsed.path().isEmpty() && parsed.path() != QLatin1String("/"))) {
        *error = QStringLiteral("the backplane is redis://[:PASSWORD@]HOST:PORT");
        return false;
    }
    return true;
}

void Backplane::start()
{
    // hiredis writes with write(2): a Redis that went away must not end the process with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    m_clock.start();
    m_watchdog.start();
    connectLink(*m_publisher);
    connectLink(*m_subscriber);
}

bool Backplane::isConnected() const
{
    return m_connected;
}

void Backplane::publish(const QByteArray &message)
{
    if (!m_connected || !m_publisher->ready || !m_publisher->context)
        return;
    Link &link = *m_publisher;
    const qint64 bytes = qint64(message.size()) + crypto_auth_BYTES;
    if (int(link.pending.size()) >= m_settings.maxPending || link.pendingBytes + bytes > maxPendingBytes) {
        ++m_dropped;
        if (m_droppedSinceLog++ == 0)
            qCWarning(lcBackplane).noquote()
                << QStringLiteral("the backplane at %1:%2 is not keeping up; dropping publications")
                       .arg(m_host)
                       .arg(m_port);
        return;
    }
    QByteArray payload(crypto_auth_BYTES, Qt::Uninitialized);
    crypto_auth(reinterpret_cast<unsigned char *>(payload.data()),
                reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()),
                reinterpret_cast<const unsigned char *>(m_settings.key.constData()));
    payload.append(message);
    redisAsyncContext *context = link.context;
    if (redisAsyncCommand(context, &Link::onReply, nullptr, "PUBLISH %b %b", m_channel.constData(),
                          size_t(m_channel.size()), payload.constData(), size_t(payload.size())) != REDIS_OK)
        return;
    link.sent(m_clock.elapsed(), bytes);
    // Out at once rather than on the next pass of the event loop; whatever the socket does not
    // take now waits for the write notifier.
    redisAsyncHandleWrite(context);
}

int Backplane::pendingCount() const
{
    return int(m_publisher->pending.size());
}

void Backplane::connectLink(Link &link)
{
    if (m_stopping || link.context)
        return;
    redisAsyncContext *context = redisAsyncConnect(m_host.toUtf8().constData(), m_port);
    if (!context) {
        scheduleRetry(link);
        return;
    }
    if (context->err) {
        redisAsyncFree(context);
        onLinkDown(link);
        return;
    }
    link.context = context;
    link.connectingSince = m_clock.elapsed();
    context->data = &link;
    context->ev.data = &link;
    context->ev.addRead = &Link::addRead;
    context->ev.delRead = &Link::delRead;
    context->ev.addWrite = &Link::addWrite;
    context->ev.delWrite = &Link::delWrite;
    context->ev.cleanup = &Link::cleanup;
    redisAsyncSetConnectCallback(context, &Link::onConnect);
    redisAsyncSetDisconnectCallback(context, &Link::onDisconnect);
}

void Backplane::onLinkUp(Link &link)
{
    if (m_password.isEmpty()) {
        onLinkReady(link);
        return;
    }
    const int status =
        m_user.isEmpty()
            ? redisAsyncCommand(link.context, &Link::onAuth, nullptr, "AUTH %b", m_password.constData(),
                                size_t(m_password.size()))
            : redisAsyncCommand(link.context, &Link::onAuth, nullptr, "AUTH %b %b", m_user.constData(),
                                size_t(m_user.size()), m_password.constData(), size_t(m_password.size()));
    if (status == REDIS_OK)
        link.sent(m_clock.elapsed(), 0);
}

void Backplane::onLinkReady(Link &link)
{
    if (link.subscriber) {
        if (redisAsyncCommand(link.context, &Link::onSubscription, nullptr, "SUBSCRIBE %b",
                              m_channel.constData(), size_t(m_channel.size())) == REDIS_OK)
            link.sent(m_clock.elapsed(), 0);
    } else {
        link.ready = true;
        updateConnected();
    }
}

void Backplane::onSubscribed()
{
    updateConnected();
}

void Backplane::onMessage(const QByteArray &signedMessage)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(signedMessage.constData());
    if (signedMessage.size() >= qsizetype(crypto_auth_BYTES) &&
        crypto_auth_verify(bytes, bytes + crypto_auth_BYTES, size_t(signedMessage.size()) - crypto_auth_BYTES,
                           reinterpret_cast<const unsigned char *>(m_settings.key.constData())) == 0) {
        emit received(signedMessage.mid(crypto_auth_BYTES));
        return;
    }
    // At most one line per ten seconds, however many arrive.
    ++m_rejected;
    const qint64 now = m_clock.elapsed();
    if (m_rejectedLoggedAt < 0 || now - m_rejectedLoggedAt >= 10000) {
        m_rejectedLoggedAt = now;
        qCWarning(lcBackplane).noquote()
            << QStringLiteral("dropped a backplane message whose signature does not hold (%1 so far); "
                              "something other than an instance of this service publishes on %2")
                   .arg(m_rejected)
                   .arg(QString::fromLatin1(m_channel));
    }
}

// A Redis that stops answering keeps its connections open: a command (or a connection attempt)
// unanswered past the deadline drops both links, since they reach the same server. An idle
// publisher is pinged so that a stall shows without traffic too.
void Backplane::checkDeadlines()
{
    const qint64 now = m_clock.elapsed();
    const qint64 limit = m_settings.commandTimeout.count();
    bool stalled = false;
    for (const Link *link : {m_publisher.get(), m_subscriber.get()}) {
        if (!link->context)
            continue;
        if ((link->connectingSince >= 0 && now - link->connectingSince > limit) ||
            (!link->pending.empty() && now - link->pending.front().first > limit))
            stalled = true;
    }
    if (stalled) {
        qCWarning(lcBackplane).noquote()
            << QStringLiteral("the backplane at %1:%2 did not answer within %3 ms; reconnecting")
                   .arg(m_host)
                   .arg(m_port)
                   .arg(limit);
        if (m_droppedSinceLog > 0) {
            qCWarning(lcBackplane).noquote()
                << QStringLiteral("%1 publications were dropped while it did not answer")
                       .arg(m_droppedSinceLog);
            m_droppedSinceLog = 0;
        }
        m_lossLogged = true; // the line above says it
        dropLink(*m_publisher);
        dropLink(*m_subscriber);
        return;
    }
    Link &publisher = *m_publisher;
    if (publisher.ready && publisher.context && publisher.pending.empty() &&
        redisAsyncCommand(publisher.context, &Link::onReply, nullptr, "PING") == REDIS_OK)
        publisher.sent(now, 0);
}

void Backplane::dropLink(Link &link)
{
    redisAsyncContext *context = link.context;
    if (!context)
        return;
    // A connected context reports through onDisconnect; one still connecting does not.
    redisAsyncFree(context);
    if (link.context == context) {
        link.context = nullptr;
        link.ready = false;
        link.forget();
        onLinkDown(link);
    }
}

void Backplane::onLinkDown(Link &link)
{
    link.ready = false;
    if (m_stopping)
        return;
    updateConnected();
    if (!m_lossLogged) {
        m_lossLogged = true;
        qCWarning(lcBackplane).noquote()
            << (m_everConnected
                    ? QStringLiteral("lost the backplane at %1:%2; hub events reach this instance's "
                                     "connections only until it is back")
                    : QStringLiteral("cannot reach the backplane at %1:%2; retrying"))
                   .arg(m_host)
                   .arg(m_port);
    }
    scheduleRetry(link);
}

void Backplane::scheduleRetry(Link &link)
{
    if (m_stopping || link.retry.isActive())
        return;
    link.retry.start(link.nextDelay);
    link.nextDelay = std::min(link.nextDelay * 2, m_settings.maxRetryDelay);
}

void Backplane::updateConnected()
{
    const bool connected = m_publisher->ready && m_subscriber->ready;
    if (connected == m_connected)
        return;
    m_connected = connected;
    if (connected) {
        if (m_lossLogged)
            qCInfo(lcBackplane).noquote()
                << QStringLiteral("backplane at %1:%2 reached").arg(m_host).arg(m_port);
        m_everConnected = true;
        m_lossLogged = false;
        // Reset only once Redis answers: one that accepts connections and stays silent keeps
        // the growing delay.
        m_publisher->nextDelay = m_settings.retryDelay;
        m_subscriber->nextDelay = m_settings.retryDelay;
        m_refusalLogged = false;
    }
    emit connectedChanged(connected);
}

} // namespace parlora::service
