#pragma once

#include <QByteArray>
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
// Losing Redis is no error for the caller: publish() drops messages while the link is down
// (nothing is replayed), the loss is logged once, and both connections are retried with a
// growing delay until Redis answers again.
class Backplane : public QObject
{
    Q_OBJECT

public:
    // `url` is redis://HOST[:PORT] (port 6379 by default).
    Backplane(const QString &url, std::chrono::milliseconds retryDelay,
              std::chrono::milliseconds maxRetryDelay, QObject *parent = nullptr);
    ~Backplane() override;

    // Whether `url` is a backplane URL this class takes; *error says why not.
    static bool isValidUrl(const QString &url, QString *error);

    // Connects (and keeps reconnecting); returns at once.
    void start();
    // Both connections are up and subscribed.
    bool isConnected() const;
    // Sends the message to every subscribed instance; dropped while not connected.
    void publish(const QByteArray &message);

signals:
    void received(const QByteArray &message);
    void connectedChanged(bool connected);

private:
    struct Link;
    friend struct Link;

    void connectLink(Link &link);
    void onLinkUp(Link &link);
    void onLinkDown(Link &link);
    void onSubscribed();
    void scheduleRetry(Link &link);
    void updateConnected();

    QString m_host;
    int m_port = 6379;
    QByteArray m_channel;
    std::chrono::milliseconds m_retryDelay;
    std::chrono::milliseconds m_maxRetryDelay;
    std::unique_ptr<Link> m_publisher;
    std::unique_ptr<Link> m_subscriber;
    bool m_connected = false;
    bool m_everConnected = false;
    bool m_lossLogged = false;
    bool m_stopping = false;
};

} // namespace parlora::service
