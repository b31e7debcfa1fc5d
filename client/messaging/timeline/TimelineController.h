#pragma once

#include "timeline/MessageStore.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

class Clock;
class MessageTransport;
class RealtimeClient;
class UnreadStore;

// The chat panel's channel timeline: opening a channel (hub group, unread count, load),
// the normal and the jump load, older pages, the highlight after a jump, the viewport
// report with the read-state update it triggers, deleting a message, and catching up
// after the hub reconnects. The view reports geometry; every rule lives here.
class TimelineController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the messaging module")
    Q_PROPERTY(QString channelId READ channelId NOTIFY channelIdChanged)
    Q_PROPERTY(bool atBottom READ atBottom NOTIFY atBottomChanged)

public:
    // `realtime` may be null (no hub groups are joined then); `clock` null: the system clock.
    TimelineController(MessageStore *store, UnreadStore *unread, MessageTransport *transport,
                       RealtimeClient *realtime = nullptr, Clock *clock = nullptr, QObject *parent = nullptr);
    ~TimelineController() override;

    QString channelId() const { return m_channelId; }
    bool atBottom() const { return m_atBottom; }
    // Whether a read-state request of the channel is running.
    bool readStateRequestRunning(const QString &channelId) const { return m_acks.contains(channelId); }

    // Shows a text channel: joins its hub group (leaving the previous one), clears its unread
    // count, drops the reply target of the channel left, and loads it.
    QCoro::Task<> open(QString channelId);
    Q_INVOKABLE void openChannel(const QString &channelId);
    // The panel closes: the hub group is left, no timeline is on screen, the highlight stops.
    Q_INVOKABLE void closeChannel();

    // The jump or normal load of a channel.
    QCoro::Task<> load(QString channelId);
    // The next older page of the open channel, unless a request runs or there is none.
    QCoro::Task<> loadOlder();
    Q_INVOKABLE void requestOlder();

    // Queues a jump; when it names the open channel it loads at once.
    void queueJump(const JumpTarget &target);
    Q_INVOKABLE void jumpTo(const QString &channelId, const QString &messageId, bool fromNotification = true);

    // The view's at-bottom test result for the open channel (an empty list that is not
    // loading counts as at the bottom); at the bottom the read state is updated.
    Q_INVOKABLE void reportViewport(bool atBottom);
    // The same from the view's geometry.
    Q_INVOKABLE void reportGeometry(double contentHeight, double contentY, double viewHeight);

    // Deletes a message of the open channel at the service, then from the list.
    QCoro::Task<bool> remove(QString messageId);
    Q_INVOKABLE void deleteMessage(const QString &messageId);

    Q_INVOKABLE void replyTo(const QString &messageId);
    Q_INVOKABLE void cancelReply();

    // The hub is back after a gap: the open channel fetches its latest page and merges it.
    QCoro::Task<> catchUp();

    // Sends the read state of the newest message when the rules allow (see .cpp).
    void acknowledge();

signals:
    void channelIdChanged();
    void atBottomChanged();
    // The view should jump to the newest row without animation.
    void scrollToBottomRequested();
    // The view should scroll this row to its vertical centre.
    void centreRowRequested(int row);

private:
    QCoro::Task<> sendReadState(QString channelId, QString candidate);
    void scheduleFollow();
    void followHighlight();
    void stopHighlightTimer();
    void setAtBottom(bool atBottom);
    void runDueCatchUp(const QString &channelId);

    MessageStore *m_store;
    QPointer<UnreadStore> m_unread;
    MessageTransport *m_transport;
    QPointer<RealtimeClient> m_realtime;
    Clock *m_clock;
    QString m_channelId;
    bool m_atBottom = false;
    QHash<QString, QString> m_acks;         // channel id -> message id of its running read-state request
    QHash<QString, QString> m_acknowledged; // channel id -> last message id the service confirmed
    QHash<QString, quint64> m_generations;  // channel id -> number of times its list was replaced
    QSet<QString> m_catchUpDue;             // channels whose catch-up waits for the load running in them
    QString m_catchingUp;                   // the channel whose catch-up request runs
    bool m_followScheduled = false;
    quint64 m_highlightTimer = 0;
};
