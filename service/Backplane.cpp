/*
 * Relays hub messages between instances of the service through one Redis pub/sub channel, using
 * two links: one publishes and one subscribes. Each link has its own socket, with optional TLS and
 * AUTH. Each publication is sealed with a crypto_auth tag over a header that holds the instance
 * id, a sequence number and the send time. Each incoming message is verified and checked for
 * replay, and only then is the bare message emitted through received. A watchdog drops both links
 * when a command or a connection attempt goes unanswered past commandTimeout, and each link
 * reconnects with a doubling delay. isConnected becomes true only when both links are ready, and
 * nothing connects until start is called.
 */
#include "service/Backplane.h"

#include "service/RespReader.h"

#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>
#include <QSslCertificate>
#include <QSslError>
#include <QSslSocket>
#include <QUrl>
#include <QtEndian>

#include <sodium.h>

#include <cstring>
#include <deque>
#include <optional>
#include <utility>

Q_LOGGING_CATEGORY(lcBackplane, "parlora.service.backplane")

namespace parlora::service {

namespace {
// Every instance publishes to and subscribes to this one channel, so each instance also hears its
// own publications.
constexpr QLatin1String ChannelName("parlora:hub");
// Bytes of publications awaiting Redis' answer, beside their number.
constexpr qint64 maxPendingBytes = 32 * 1024 * 1024;
// The envelope after the signature: the sending instance's id, its sequence number and the
// sending time (milliseconds since the epoch), then the message.
constexpr qsizetype InstanceIdBytes = 16;
// 16 + 8 + 8 = 32 bytes, placed after the crypto_auth_BYTES tag and before the message.
constexpr qsizetype HeaderBytes = InstanceIdBytes + 8 + 8;
// Instances not heard from for this many replay windows are forgotten.
constexpr int ForgetAfterWindows = 4;

// What a reply answers, in the order the commands were sent.
enum Awaiting
{
    // Redis answers commands in the order they were sent, so each reply is matched to the oldest
    // kind in Link::pending.
    AwaitAuth,
    AwaitSubscribe,
    AwaitPublish,
    AwaitPing
};

// Replies Redis may send: short ones, and pushes of the hub's messages.
RespReader::Limits replyLimits()
{
    RespReader::Limits limits;
    // The bulk limit bounds a single pushed publication. A push is an array of three items, which
    // fits the item and depth limits.
    limits.maxBulkBytes = 16 * 1024 * 1024;
    limits.maxArrayItems = 16;
    limits.maxDepth = 2;
    limits.maxLineBytes = 4096;
    return limits;
}
} // namespace

// One connection to Redis: its socket (recreated per attempt), the reader of its replies and the
// commands whose replies are awaited.
struct Backplane::Link
{
    struct Pending
    {
        // Measured on m_clock, and checkDeadlines compares it with commandTimeout.
        qint64 sentAtMs;
        // The sealed size of a publication, and 0 for control commands, so pendingBytes counts
        // only publications.
        qint64 bytes;
        int kind;
    };

    bool subscriber = false;
    QSslSocket *socket = nullptr;
    RespReader reader{replyLimits()};
    bool ready = false;
    std::chrono::milliseconds nextDelay{0};
    QTimer retry;
    // When the connection attempt began (-1 once connected), and the commands whose reply is
    // awaited, oldest first.
    qint64 connectingSince = -1;
    std::deque<Pending> pending;
    qint64 pendingBytes = 0;

    void sent(qint64 now, qint64 bytes, int kind)
    {
        pending.push_back({now, bytes, kind});
        pendingBytes += bytes;
    }
    std::optional<int> answered()
    {
        // An empty queue means a reply arrived that nobody asked for, and onReply drops the link.
        if (pending.empty())
            return std::nullopt;
        const int kind = pending.front().kind;
        pendingBytes -= pending.front().bytes;
        pending.pop_front();
        return kind;
    }
    void forget()
    {
        pending.clear();
        pendingBytes = 0;
        connectingSince = -1;
        // Resetting the reader keeps a partial reply from the old socket out of the next
        // connection.
        reader.reset();
    }
    // Closes the socket without a word to the owner; true when there was one.
    bool close()
    {
        if (!socket)
            return false;
        QSslSocket *closing = std::exchange(socket, nullptr);
        // Removing every connection first means the signals that abort raises do not run the lost
        // handler again.
        closing->disconnect();
        closing->abort();
        // Later: this may run inside one of its signals.
        closing->deleteLater();
        ready = false;
        forget();
        return true;
    }
};

Backplane::Backplane(const QString &url, const Settings &settings, QObject *parent)
    : QObject(parent), m_channel(QByteArray(ChannelName.data(), ChannelName.size())), m_settings(settings),
      m_publisher(std::make_unique<Link>()), m_subscriber(std::make_unique<Link>())
{
    // seal and onMessage read exactly crypto_auth_KEYBYTES bytes of the key.
    Q_ASSERT(m_settings.key.size() == crypto_auth_KEYBYTES);
    if (!m_settings.wallClock)
        m_settings.wallClock = [] { return QDateTime::currentMSecsSinceEpoch(); };
    const QUrl parsed(url);
    m_tls = parsed.scheme() == QLatin1String("rediss");
    m_host = parsed.host();
    m_port = parsed.port(6379);
    m_user = parsed.userName(QUrl::FullyDecoded).toUtf8();
    // A password in settings takes precedence over one in the URL. The port defaults to 6379 when
    // the URL has none.
    m_password =
        (settings.password.isEmpty() ? parsed.password(QUrl::FullyDecoded) : settings.password).toUtf8();
    m_sslConfiguration = QSslConfiguration::defaultConfiguration();
    m_sslConfiguration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!m_settings.caFile.isEmpty())
        m_sslConfiguration.setCaCertificates(QSslCertificate::fromPath(m_settings.caFile, QSsl::Pem));
    m_instanceId = QByteArray(InstanceIdBytes, Qt::Uninitialized);
    // A random id for each process, so a restarted instance starts a fresh sequence that isReplay
    // does not compare with the old one.
    randombytes_buf(m_instanceId.data(), size_t(m_instanceId.size()));
    for (Link *link : {m_publisher.get(), m_subscriber.get()}) {
        link->nextDelay = m_settings.retryDelay;
        link->retry.setSingleShot(true);
        connect(&link->retry, &QTimer::timeout, this, [this, link] { connectLink(*link); });
    }
    m_subscriber->subscriber = true;
    // A quarter of commandTimeout, but at least 10 ms. For example, a 2000 ms timeout is checked
    // every 500 ms, so a stall shows within about 2500 ms.
    m_watchdog.setInterval(std::max(std::chrono::milliseconds(10), m_settings.commandTimeout / 4));
    connect(&m_watchdog, &QTimer::timeout, this, &Backplane::checkDeadlines);
}

Backplane::~Backplane()
{
    // Set first, so that callbacks during teardown neither reconnect nor schedule retries.
    m_stopping = true;
    m_watchdog.stop();
    for (Link *link : {m_publisher.get(), m_subscriber.get()}) {
        link->retry.stop();
        link->close();
    }
}

bool Backplane::isValidUrl(const QString &url, QString *error)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const bool tls = parsed.scheme() == QLatin1String("rediss");
    if (!parsed.isValid() || (parsed.scheme() != QLatin1String("redis") && !tls) || parsed.host().isEmpty() ||
        (!parsed.path().isEmpty() && parsed.path() != QLatin1String("/"))) {
        *error = QStringLiteral("the backplane is redis[s]://[:PASSWORD@]HOST:PORT");
        return false;
    }
    if (tls && !QSslSocket::supportsSsl()) {
        *error = QStringLiteral("TLS to the backplane (rediss://) needs a TLS backend, and Qt has none here");
        return false;
    }
    return true;
}

bool Backplane::isValidCaFile(const QString &caFile, QString *error)
{
    if (caFile.isEmpty())
        return true;
    if (!QFile::exists(caFile)) {
        *error = QStringLiteral("the backplane's CA file %1 cannot be read").arg(caFile);
        return false;
    }
    if (QSslCertificate::fromPath(caFile, QSsl::Pem).isEmpty()) {
        *error = QStringLiteral("the backplane's CA file %1 holds no PEM certificate").arg(caFile);
        return false;
    }
    return true;
}

QByteArray Backplane::seal(const QByteArray &key, const QByteArray &instanceId, quint64 sequence,
                           qint64 sentAtMs, const QByteArray &message)
{
    // Pads with zeros or truncates to exactly 16 bytes. The tag goes into the first
    // crypto_auth_BYTES bytes and covers the header and the message. For example, a 100-byte
    // message seals to 32 + 32 + 100 = 164 bytes.
    const QByteArray id = instanceId.leftJustified(InstanceIdBytes, '\0', true);
    QByteArray sealed(crypto_auth_BYTES + HeaderBytes, Qt::Uninitialized);
    char *header = sealed.data() + crypto_auth_BYTES;
    std::memcpy(header, id.constData(), InstanceIdBytes);
    qToBigEndian(sequence, header + InstanceIdBytes);
    qToBigEndian(sentAtMs, header + InstanceIdBytes + 8);
    sealed.append(message);
    const auto *signedPart = reinterpret_cast<const unsigned char *>(sealed.constData()) + crypto_auth_BYTES;
    crypto_auth(reinterpret_cast<unsigned char *>(sealed.data()), signedPart,
                size_t(sealed.size()) - crypto_auth_BYTES,
                reinterpret_cast<const unsigned char *>(key.constData()));
    return sealed;
}

void Backplane::start()
{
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
    // Nothing is queued while disconnected, so publications made during an outage are lost.
    if (!m_connected || !m_publisher->ready || !m_publisher->socket)
        return;
    Link &link = *m_publisher;
    // Counts the sealed payload, not the RESP framing around it.
    const qint64 bytes = qint64(message.size()) + crypto_auth_BYTES + HeaderBytes;
    // The limit is a count of unanswered commands or 32 MiB of them. The warning is logged once
    // per streak of drops, and m_droppedSinceLog is reset when the queue drains or when a stall is
    // reported.
    if (int(link.pending.size()) >= m_settings.maxPending || link.pendingBytes + bytes > maxPendingBytes) {
        ++m_dropped;
        if (m_droppedSinceLog++ == 0)
            qCWarning(lcBackplane).noquote()
                << QStringLiteral("the backplane at %1:%2 is not keeping up; dropping publications")
                       .arg(m_host)
                       .arg(m_port);
        return;
    }
    send(link,
         {QByteArrayLiteral("PUBLISH"), m_channel,
          seal(m_settings.key, m_instanceId, ++m_sequence, m_settings.wallClock(), message)},
         AwaitPublish, bytes);
}

int Backplane::pendingCount() const
{
    return int(m_publisher->pending.size());
}

void Backplane::send(Link &link, const QList<QByteArray> &command, int kind, qint64 bytes)
{
    // The caller must make sure link.socket is set.
    link.socket->write(RespReader::command(command));
    link.sent(m_clock.elapsed(), bytes, kind);
}

void Backplane::connectLink(Link &link)
{
    // Returns early when a socket already exists, so a retry timer that fires during an attempt
    // has no effect.
    if (m_stopping || link.socket)
        return;
    auto *socket = new QSslSocket(this);
    link.socket = socket;
    link.connectingSince = m_clock.elapsed();
    connect(socket, &QSslSocket::readyRead, this, [this, &link] { onReadyRead(link); });
    // close returns true only the first time, so an error followed by a disconnect still produces
    // a single onLinkDown.
    const auto lost = [this, &link] {
        if (link.close())
            onLinkDown(link);
    };
    connect(socket, &QAbstractSocket::errorOccurred, this, lost);
    connect(socket, &QAbstractSocket::disconnected, this, lost);
    if (!m_tls) {
        // Without TLS the link is up as soon as TCP connects. With TLS it waits for the handshake
        // to finish (encrypted).
        connect(socket, &QAbstractSocket::connected, this, [this, &link] { onLinkUp(link); });
        socket->connectToHost(m_host, quint16(m_port));
        return;
    }
    // The certificate must chain to the configured authorities and name the host; nothing here
    // ever accepts one that does not.
    connect(socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
        // Logged once per outage, and updateConnected clears the flag.
        if (std::exchange(m_tlsFailureLogged, true))
            return;
        QStringList reasons;
        for (const QSslError &error : errors)
            reasons.append(error.errorString());
        qCWarning(lcBackplane).noquote()
            << QStringLiteral("the backplane at %1:%2 did not prove who it is: %3")
                   .arg(m_host)
                   .arg(m_port)
                   .arg(reasons.join(QStringLiteral("; ")));
    });
    connect(socket, &QSslSocket::encrypted, this, [this, &link] { onLinkUp(link); });
    socket->setSslConfiguration(m_sslConfiguration);
    socket->connectToHostEncrypted(m_host, quint16(m_port));
}

void Backplane::onLinkUp(Link &link)
{
    // Clearing connectingSince ends the connection deadline, and from here the pending queue is
    // timed instead.
    link.connectingSince = -1;
    if (m_password.isEmpty()) {
        onLinkReady(link);
        return;
    }
    QList<QByteArray> auth{QByteArrayLiteral("AUTH")};
    // With a user name this is the two-argument AUTH, otherwise AUTH with the password alone. An
    // empty password skips AUTH entirely.
    if (!m_user.isEmpty())
        auth.append(m_user);
    auth.append(m_password);
    send(link, auth, AwaitAuth, 0);
}

void Backplane::onLinkReady(Link &link)
{
    // The publisher is ready at once, but the subscriber becomes ready only after Redis confirms
    // the subscription.
    if (link.subscriber) {
        send(link, {QByteArrayLiteral("SUBSCRIBE"), m_channel}, AwaitSubscribe, 0);
    } else {
        link.ready = true;
        updateConnected();
    }
}

void Backplane::onReadyRead(Link &link)
{
    QSslSocket *socket = link.socket;
    if (!socket)
        return;
    link.reader.feed(socket->readAll());
    // onReply may drop the link, which nulls link.socket. Comparing with the saved socket stops
    // the loop from handling leftover data from a dead connection.
    while (link.socket == socket) {
        const std::optional<RespValue> reply = link.reader.next();
        if (!reply)
            break;
        onReply(link, *reply);
    }
    if (link.socket == socket && link.reader.failed()) {
        qCWarning(lcBackplane).noquote()
            << QStringLiteral("the backplane at %1:%2 sent a malformed reply (%3); "
                              "reconnecting")
                   .arg(m_host)
                   .arg(m_port)
                   .arg(QString::fromLatin1(link.reader.error()));
        dropLink(link);
    }
}

void Backplane::onReply(Link &link, const RespValue &reply)
{
    const auto isWord = [](const RespValue &value, const char *word) {
        return value.isText() && value.text == word;
    };
    // A subscribed connection hears the channel's messages between replies.
    if (link.subscriber && link.ready) {
        if (reply.type == RespValue::Type::Array && reply.items.size() == 3 &&
            isWord(reply.items[0], "message") && reply.items[2].isText())
            onMessage(reply.items[2].text);
        return;
    }
    const std::optional<int> kind = link.answered();
    if (!kind) {
        qCWarning(lcBackplane).noquote()
            << QStringLiteral("the backplane at %1:%2 sent a reply nobody asked for; reconnecting")
                   .arg(m_host)
                   .arg(m_port);
        dropLink(link);
        return;
    }
    switch (*kind) {
    case AwaitAuth:
        if (reply.type == RespValue::Type::Error) {
            // The reply names no secret; the password itself is never logged.
            if (!std::exchange(m_refusalLogged, true))
                qCWarning(lcBackplane).noquote()
                    << QStringLiteral("the backplane at %1:%2 refused the credentials: %3")
                           .arg(m_host)
                           .arg(m_port)
                           .arg(QString::fromUtf8(reply.text.left(200)));
            dropLink(link);
            return;
        }
        onLinkReady(link);
        return;
    case AwaitSubscribe:
        // A confirmation is the array ["subscribe", channel, count].
        if (reply.type != RespValue::Type::Array || reply.items.size() != 3 ||
            !isWord(reply.items[0], "subscribe")) {
            // Once per outage: a Redis that wants a password refuses every attempt alike.
            if (!std::exchange(m_refusalLogged, true))
                qCWarning(lcBackplane).noquote()
                    << QStringLiteral("the backplane at %1:%2 refused the subscription: %3")
                           .arg(m_host)
                           .arg(m_port)
                           .arg(reply.type == RespValue::Type::Error ? QString::fromUtf8(reply.text.left(200))
                                                                     : QStringLiteral("unexpected reply"));
            dropLink(link);
            return;
        }
        link.ready = true;
        onSubscribed();
        return;
    default:
        // Replies to PUBLISH and PING carry nothing to act on. An empty queue means the publisher
        // has caught up, so it reports how many were dropped.
        if (link.pending.empty() && m_droppedSinceLog > 0) {
            qCWarning(lcBackplane).noquote()
                << QStringLiteral("the backplane caught up; %1 publications were dropped meanwhile")
                       .arg(m_droppedSinceLog);
            m_droppedSinceLog = 0;
        }
        return;
    }
}

void Backplane::onSubscribed()
{
    updateConnected();
}

void Backplane::onMessage(const QByteArray &signedMessage)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(signedMessage.constData());
    const qsizetype signedSize = signedMessage.size() - qsizetype(crypto_auth_BYTES);
    // signedSize is negative when the frame is shorter than the tag. Requiring at least
    // HeaderBytes rejects that case and headers that are too short before verifying.
    if (signedSize >= HeaderBytes &&
        crypto_auth_verify(bytes, bytes + crypto_auth_BYTES, size_t(signedSize),
                           reinterpret_cast<const unsigned char *>(m_settings.key.constData())) == 0) {
        const char *header = signedMessage.constData() + crypto_auth_BYTES;
        const QByteArray instanceId(header, InstanceIdBytes);
        const auto sequence = qFromBigEndian<quint64>(header + InstanceIdBytes);
        const auto sentAtMs = qFromBigEndian<qint64>(header + InstanceIdBytes + 8);
        if (!isReplay(instanceId, sequence, sentAtMs))
            emit received(signedMessage.mid(crypto_auth_BYTES + HeaderBytes));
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

// A genuine message is taken once: within the window of its sending time, and newer than the
// last one heard from its instance (an instance that restarts has a new id).
bool Backplane::isReplay(const QByteArray &instanceId, quint64 sequence, qint64 sentAtMs)
{
    const qint64 now = m_clock.elapsed();
    const qint64 window = m_settings.replayWindow.count();
    // Compares the wall clocks of two instances, so their clocks must agree to within the window.
    // Example: with a 60000 ms window, a message sent 70 s earlier, or stamped 70 s in the future,
    // is a replay.
    const qint64 age = m_settings.wallClock() - sentAtMs;
    bool replay = age > window || age < -window;
    if (!replay) {
        // Pruning runs only beyond 1024 known instances. It forgets those whose last accepted
        // message arrived more than four windows ago on the local monotonic clock.
        if (m_heard.size() > 1024) {
            const qint64 forgetBefore = now - ForgetAfterWindows * window;
            m_heard.removeIf([forgetBefore](const auto &entry) { return entry.value().atMs < forgetBefore; });
        }
        const auto it = m_heard.find(instanceId);
        // A sequence no greater than the last accepted one is a replay. Only accepted messages
        // update the record, so one rejected by the window does not move it.
        if (it != m_heard.end() && sequence <= it->sequence)
            replay = true;
        else
            m_heard.insert(instanceId, Heard{sequence, now});
    }
    if (!replay)
        return false;
    ++m_replayed;
    if (m_replayedLoggedAt < 0 || now - m_replayedLoggedAt >= 10000) {
        m_replayedLoggedAt = now;
        qCWarning(lcBackplane).noquote()
            << QStringLiteral("dropped a signed backplane message heard before or sent too long ago "
                              "(%1 so far); someone who can read %2 publishes old messages again")
                   .arg(m_replayed)
                   .arg(QString::fromLatin1(m_channel));
    }
    return true;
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
        if (!link->socket)
            continue;
        // The front of pending is the oldest command, so its age is the longest wait.
        if ((link->connectingSince >= 0 && now - link->connectingSince > limit) ||
            (!link->pending.empty() && now - link->pending.front().sentAtMs > limit))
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
        // Marking the loss as already logged keeps onLinkDown from adding a second line for the
        // same outage.
        m_lossLogged = true; // the line above says it
        dropLink(*m_publisher);
        dropLink(*m_subscriber);
        return;
    }
    Link &publisher = *m_publisher;
    // The publisher is pinged only when idle, so at most one PING is outstanding and it never
    // queues behind publications.
    if (publisher.ready && publisher.socket && publisher.pending.empty())
        send(publisher, {QByteArrayLiteral("PING")}, AwaitPing, 0);
}

void Backplane::dropLink(Link &link)
{
    if (link.close())
        onLinkDown(link);
}

void Backplane::onLinkDown(Link &link)
{
    link.ready = false;
    if (m_stopping)
        return;
    updateConnected();
    // One line per outage, with different wording before the first successful connection.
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
    // Waits the current delay and then doubles it, up to maxRetryDelay. For example, a 500 ms base
    // gives 500, 1000, 2000 ms and so on.
    link.retry.start(link.nextDelay);
    link.nextDelay = std::min(link.nextDelay * 2, m_settings.maxRetryDelay);
}

void Backplane::updateConnected()
{
    const bool connected = m_publisher->ready && m_subscriber->ready;
    // connectedChanged is emitted only when the combined state actually changes.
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
        m_tlsFailureLogged = false;
    }
    emit connectedChanged(connected);
}

} // namespace parlora::service
