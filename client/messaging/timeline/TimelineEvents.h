#pragma once

#include "realtime/RealtimeSinks.h"

#include <QObject>
#include <QPointer>

class MessageStore;

// The message store's side of the hub's message events: the dispatch reads the payloads
// and decides, this applies the result to the loaded channel messages.
class TimelineEvents : public QObject, public MessageEventSink
{
    Q_OBJECT

public:
    explicit TimelineEvents(MessageStore *store, QObject *parent = nullptr);

    bool appendMessage(const Message &message) override;
    void updateMessage(const Message &message) override;
    void deleteMessage(const QString &channelId, const QString &messageId) override;
    void setMessageReactions(const QString &channelId, const QString &messageId,
                             const QList<Reaction> &reactions) override;
    void updateAuthorProfile(const ProfileChange &change) override;

private:
    QPointer<MessageStore> m_store;
};
