#pragma once

#include "timeline/MessageStore.h"
#include "timeline/MessageTransport.h"
#include "timeline/TimelineController.h"
#include "timeline/TimelineModel.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class ApiClient;
class Clock;
class NotificationsModule;
class RealtimeClient;
class ServersModule;
class TimelineEvents;

// Messaging of one signed-in client: the channel message store, the open channel's
// timeline and its rows, wired to the hub, the unread counts and the servers.
class MessagingModule : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the client")
    Q_PROPERTY(MessageStore *store READ store CONSTANT)
    Q_PROPERTY(TimelineController *timeline READ timeline CONSTANT)
    Q_PROPERTY(TimelineModel *rows READ rows CONSTANT)

public:
    // `translate` resolves dictionary keys (the fallback labels of mentions); `transport`
    // null: the service through `api`. `realtime`, `servers` and `clock` may be null.
    MessagingModule(ApiClient *api, RealtimeClient *realtime, NotificationsModule *notifications,
                    ServersModule *servers, std::function<QString(const QString &key)> translate,
                    Clock *clock = nullptr, std::unique_ptr<MessageTransport> transport = nullptr,
                    QObject *parent = nullptr);
    ~MessagingModule() override;

    MessageStore *store() const { return m_store.get(); }
    TimelineController *timeline() const { return m_timeline.get(); }
    TimelineModel *rows() const { return m_rows.get(); }
    TimelineEvents *events() const { return m_events.get(); }

    // The language changed: rows read the fallback labels of mentions again.
    void refreshTexts();
    // Back to the initial state (sign-out).
    void reset();

private:
    void followActiveChannel();
    TimelineRowContext rowContext() const;

    QPointer<ServersModule> m_servers;
    std::function<QString(const QString &)> m_translate;
    std::unique_ptr<MessageTransport> m_transport;
    std::unique_ptr<MessageStore> m_store;
    std::unique_ptr<TimelineController> m_timeline;
    std::unique_ptr<TimelineModel> m_rows;
    std::unique_ptr<TimelineEvents> m_events;
};
