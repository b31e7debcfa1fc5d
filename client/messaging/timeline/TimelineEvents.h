#pragma once

#include <QJsonArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class MessageStore;
class RealtimeClient;
class UnreadStore;

// The hub events that change loaded channel messages and the unread counts they raise:
// NewMessage, MessageUpdated, MessageDeleted, MessageReactionUpdated and the author side
// of UserProfileUpdated.
class TimelineEvents : public QObject
{
    Q_OBJECT

public:
    TimelineEvents(MessageStore *store, UnreadStore *unread, std::function<QString()> currentUserId,
                   QObject *parent = nullptr);

    // Attaches the handlers to every connection the client builds.
    void registerWith(RealtimeClient &realtime);

    // Each takes the event's arguments as the hub delivers them (the payload first).
    void onNewMessage(const QJsonArray &arguments);
    void onMessageUpdated(const QJsonArray &arguments);
    void onMessageDeleted(const QJsonArray &arguments);
    void onMessageReactionUpdated(const QJsonArray &arguments);
    void onUserProfileUpdated(const QJsonArray &arguments);

private:
    QPointer<MessageStore> m_store;
    QPointer<UnreadStore> m_unread;
    std::function<QString()> m_currentUserId;
};
