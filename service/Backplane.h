#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>

namespace parlora::service {

// The realtime hub's link to the other instances that share its database: messages published
// here reach every instance subscribed to the same Redis channel (this one included), through
// two hiredis connections driven by the Qt event loop.
//
// Every message carries an HMAC over the instances' shared key; one that fails the check (a
// forgery by whoever can reach Redis) is dropped and logged. Losing Redis is no error for the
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
    };

    // `url` is redis://[[USER]:PASSWORD@]HOST[:PORT] (port 6379 by default).
    Backplane(const QString &url, const Settings &settings, QObject *parent = nullptr);
    ~Backplane() override;

    // Whether `url` is a backplane URL this class takes; *error says why not.
    static bool isValidUrl(const QString &url, QString *error);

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
    void onSubscribed();
    void onMessage(const QByteArray &signedMessage);
    void scheduleRetry(Link &link);
    void updateConnected();
    void checkDeadlines();
    void dropLink(Link &link);

    QString m_host;
    int m_port = 6379;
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
};

} // namespace parlora::service
