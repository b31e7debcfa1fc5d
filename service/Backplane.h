#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace parlora::service {

struct RespValue;

// The realtime hub's link to the other instances that share its database: messages published
// here reach every instance subscribed to the same Redis channel (this one included), through
// two Redis connections (RESP2 over TCP, or over TLS for rediss://) on the Qt event loop.
//
// Every message carries an HMAC over the instances' shared key; one that fails the check (a
// forgery by whoever can reach Redis) is dropped and logged. The signed part also names the
// sending instance, its sequence number and the time of sending, so that a genuine message
// published again (a replay by whoever can read and write Redis) is dropped too: one older than
// the replay window, or not newer than the last one heard from its instance. Losing Redis is no error for the
// caller: publish() drops messages while the link is down or while too many publications await
// Redis' answer (nothing is replayed), the loss is logged, and both connections are retried with
// a growing delay until Redis answers again. A Redis that stops answering without closing the
// connection is noticed by a command deadline (a PING when idle) and treated as lost.
class Backplane : public QObject
{
    Q_OBJECT

public:
    struct Settings
    {
        // 32 bytes shared by every instance; messages are signed and checked with it.
        QByteArray key;
        // Overrides a password in the URL when not empty.
        QString password;
        std::chrono::milliseconds retryDelay{250};
        std::chrono::milliseconds maxRetryDelay{10000};
        // A command unanswered for this long (or a connection attempt that long) drops the link.
        std::chrono::milliseconds commandTimeout{5000};
        // Publications awaiting Redis' answer; beyond it new ones are dropped.
        int maxPending = 10000;
        // For rediss://: the certificates that may sign Redis' certificate, in a PEM file;
        // empty trusts the system's certificate authorities.
        QString caFile;
        // A message sent longer ago than this (or dated this far ahead) is taken for a replay.
        std::chrono::milliseconds replayWindow{30000};
        // The wall clock in milliseconds since the epoch; empty uses the system's.
        std::function<qint64()> wallClock;
    };

    // `url` is redis[s]://[[USER]:PASSWORD@]HOST[:PORT] (port 6379 by default).
    Backplane(const QString &url, const Settings &settings, QObject *parent = nullptr);
    ~Backplane() override;

    // Whether `url` is a backplane URL this class takes; *error says why not.
    static bool isValidUrl(const QString &url, QString *error);
    // Whether `caFile` (when not empty) holds at least one PEM certificate; *error says why not.
    static bool isValidCaFile(const QString &caFile, QString *error);

    // What publish() sends for `message`: the signed envelope with the sender's id, sequence
    // number and time.
    static QByteArray seal(const QByteArray &key, const QByteArray &instanceId, quint64 sequence,
                           qint64 sentAtMs, const QByteArray &message);

    // Connects (and keeps reconnecting); returns at once.
    void start();
    // Both connections are up and subscribed.
    bool isConnected() const;
    // Sends the message to every subscribed instance; dropped while not connected or when the
    // queue of unanswered publications is full.
    void publish(const QByteArray &message);

    // Publications sent and not yet answered by Redis.
    int pendingCount() const;
    // Publications dropped because the queue was full, since start.
    qint64 droppedCount() const { return m_dropped; }
    // Received messages dropped because their signature failed, since start.
    qint64 rejectedCount() const { return m_rejected; }
    // Received messages with a valid signature dropped as replays (too old, or not newer than
    // the last one from their instance), since start.
    qint64 replayedCount() const { return m_replayed; }

signals:
    void received(const QByteArray &message);
    void connectedChanged(bool connected);

private:
    struct Link;
    friend struct Link;

    void connectLink(Link &link);
    void onLinkUp(Link &link);
    void onLinkReady(Link &link);
    void onLinkDown(Link &link);
    void onReadyRead(Link &link);
    void onReply(Link &link, const RespValue &reply);
    void onSubscribed();
    void onMessage(const QByteArray &signedMessage);
    bool isReplay(const QByteArray &instanceId, quint64 sequence, qint64 sentAtMs);
    void send(Link &link, const QList<QByteArray> &command, int kind, qint64 bytes);
    void scheduleRetry(Link &link);
    void updateConnected();
    void checkDeadlines();
    void dropLink(Link &link);

    QString m_host;
    int m_port = 6379;
    bool m_tls = false;
    QSslConfiguration m_sslConfiguration;
    QByteArray m_user;
    QByteArray m_password;
    QByteArray m_channel;
    Settings m_settings;
    std::unique_ptr<Link> m_publisher;
    std::unique_ptr<Link> m_subscriber;
    QTimer m_watchdog;
    QElapsedTimer m_clock;
    bool m_connected = false;
    bool m_everConnected = false;
    bool m_lossLogged = false;
    bool m_refusalLogged = false;
    bool m_stopping = false;
    qint64 m_dropped = 0;
    qint64 m_droppedSinceLog = 0;
    qint64 m_rejected = 0;
    qint64 m_rejectedLoggedAt = -1;
    bool m_tlsFailureLogged = false;
    // Replay protection: this instance's id and last sequence number, and per sending instance
    // the last sequence number heard and when (this clock).
    QByteArray m_instanceId;
    quint64 m_sequence = 0;
    struct Heard
    {
        quint64 sequence = 0;
        qint64 atMs = 0;
    };
    QHash<QByteArray, Heard> m_heard;
    qint64 m_replayed = 0;
    qint64 m_replayedLoggedAt = -1;
};

} // namespace parlora::service
