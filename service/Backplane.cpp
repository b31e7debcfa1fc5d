#include "service/Backplane.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QSocketNotifier>
#include <QUrl>

#include <hiredis/async.h>
#include <hiredis/hiredis.h>

#include <csignal>
#include <cstring>

Q_LOGGING_CATEGORY(lcBackplane, "parlora.service.backplane")

namespace parlora::service {

namespace {
constexpr QLatin1String ChannelName("parlora:hub");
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
        if (status != REDIS_OK) {
            link->context = nullptr; // freed by hiredis after this call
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
        link->owner->onLinkDown(*link);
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
            link->ready = true;
            link->owner->onSubscribed();
        } else if (std::strcmp(kind->str, "message") == 0 && payload->type == REDIS_REPLY_STRING) {
            emit link->owner->received(QByteArray(payload->str, qsizetype(payload->len)));
        }
    }
};

Backplane::Backplane(const QString &url, std::chrono::milliseconds retryDelay,
                     std::chrono::milliseconds maxRetryDelay, QObject *parent)
    : QObject(parent), m_channel(QByteArray(ChannelName.data(), ChannelName.size())),
      m_retryDelay(retryDelay), m_maxRetryDelay(maxRetryDelay), m_publisher(std::make_unique<Link>()),
      m_subscriber(std::make_unique<Link>())
{
    const QUrl parsed(url);
    m_host = parsed.host();
    m_port = parsed.port(6379);
    for (Link *link : {m_publisher.get(), m_subscriber.get()}) {
        link->owner = this;
        link->nextDelay = m_retryDelay;
        link->retry.setSingleShot(true);
        connect(&link->retry, &QTimer::timeout, this, [this, link] { connectLink(*link); });
    }
    m_subscriber->subscriber = true;
}

Backplane::~Backplane()
{
    m_stopping = true;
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
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("redis") || parsed.host().isEmpty() ||
        (!parsed.path().isEmpty() && parsed.path() != QLatin1String("/"))) {
        *error = QStringLiteral("the backplane is redis://HOST:PORT");
        return false;
    }
    return true;
}

void Backplane::start()
{
    // hiredis writes with write(2): a Redis that went away must not end the process with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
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
    redisAsyncContext *context = m_publisher->context;
    if (redisAsyncCommand(context, nullptr, nullptr, "PUBLISH %b %b", m_channel.constData(),
                          size_t(m_channel.size()), message.constData(), size_t(message.size())) != REDIS_OK)
        return;
    // Out at once rather than on the next pass of the event loop; whatever the socket does not
    // take now waits for the write notifier.
    redisAsyncHandleWrite(context);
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
    link.nextDelay = m_retryDelay;
    if (link.subscriber) {
        redisAsyncCommand(link.context, &Link::onSubscription, nullptr, "SUBSCRIBE %b", m_channel.constData(),
                          size_t(m_channel.size()));
    } else {
        link.ready = true;
        updateConnected();
    }
}

void Backplane::onSubscribed()
{
    updateConnected();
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
    link.nextDelay = std::min(link.nextDelay * 2, m_maxRetryDelay);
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
    }
    emit connectedChanged(connected);
}

} // namespace parlora::service
