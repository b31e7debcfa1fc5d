#include "timeline/TimelineController.h"

#include "notifications/UnreadStore.h"
#include "realtime/RealtimeClient.h"
#include "support/Clock.h"
#include "timeline/MessageTransport.h"
#include "timeline/TimelineLog.h"
#include "timeline/TimelineRules.h"

#include <QMetaObject>

Q_LOGGING_CATEGORY(lcTimeline, "parlora.timeline", QtWarningMsg)

TimelineController::TimelineController(MessageStore *store, UnreadStore *unread, MessageTransport *transport,
                                       RealtimeClient *realtime, Clock *clock, QObject *parent)
    : QObject(parent), m_store(store), m_unread(unread), m_transport(transport), m_realtime(realtime),
      m_clock(clock ? clock : Clock::system())
{
    // After every change of the rows or of the highlight: the highlight rules and, at the
    // bottom, the read state (on the next turn of the event loop, once the view has the rows).
    const auto rowsChanged = [this](const QString &channelId) {
        if (channelId == m_channelId)
            scheduleFollow();
    };
    connect(m_store, &MessageStore::listReplaced, this, rowsChanged);
    // A page asked for before the list was replaced (a jump, an opening) belongs to the
    // list before it and is dropped.
    connect(m_store, &MessageStore::listReplaced, this,
            [this](const QString &channelId) { ++m_generations[channelId]; });
    connect(m_store, &MessageStore::rowsInserted, this, rowsChanged);
    connect(m_store, &MessageStore::rowRemoved, this, rowsChanged);
    connect(m_store, &MessageStore::highlightedMessageIdChanged, this, &TimelineController::scheduleFollow);
    // A jump queued for the open channel (from a notification, the pins or the search
    // panel) loads it at once, whoever queued it.
    connect(m_store, &MessageStore::pendingJumpTargetChanged, this, [this] {
        const std::optional<JumpTarget> pending = m_store->pendingJumpTarget();
        if (pending && !m_channelId.isEmpty() && pending->channelId == m_channelId)
            load(m_channelId);
    });
    connect(m_store, &MessageStore::storeReset, this, [this] {
        stopHighlightTimer();
        m_acks.clear();
        m_acknowledged.clear();
    });
}

TimelineController::~TimelineController()
{
    stopHighlightTimer();
}

// ---- opening and loading

QCoro::Task<> TimelineController::open(QString channelId)
{
    if (channelId.isEmpty())
        co_return;
    const QString previous = m_channelId;
    if (previous != channelId) {
        if (!previous.isEmpty())
            m_store->clearReplyTarget(previous);
        stopHighlightTimer();
        m_channelId = channelId;
        setAtBottom(false);
        emit channelIdChanged();
        if (m_realtime) {
            if (!previous.isEmpty())
                m_realtime->leaveChannel(previous);
            m_realtime->joinChannel(channelId);
        }
    }
    if (m_unread)
        m_unread->clearCount(channelId);
    // The last read message starts from the store's marker again.
    m_acknowledged.remove(channelId);
    const std::optional<JumpTarget> pending = m_store->pendingJumpTarget();
    if (!pending || pending->channelId != channelId)
        emit scrollToBottomRequested();
    scheduleFollow();
    co_await load(channelId);
}

void TimelineController::openChannel(const QString &channelId)
{
    open(channelId);
}

void TimelineController::closeChannel()
{
    const QString previous = m_channelId;
    stopHighlightTimer();
    if (previous.isEmpty())
        return;
    m_channelId.clear();
    setAtBottom(false);
    emit channelIdChanged();
    if (m_realtime)
        m_realtime->leaveChannel(previous);
    if (m_unread)
        m_unread->setViewportState(QString(), false);
}

QCoro::Task<> TimelineController::load(QString channelId)
{
    QPointer<TimelineController> self(this);
    const std::optional<JumpTarget> pending = m_store->pendingJumpTarget();
    const bool jump = pending && pending->channelId == channelId;
    m_store->setLoading(channelId, true);
    if (m_store->jumpLoading() != jump)
        m_store->setJumpLoading(jump);

    if (jump) {
        const ApiResult<MessageContext> context =
            co_await m_transport->context(channelId, pending->messageId);
        if (!self)
            co_return;
        if (context) {
            const QList<Message> &messages = context->messages;
            m_store->setMessages(channelId, messages, context->hasOlder,
                                 messages.isEmpty() ? std::nullopt
                                                    : std::optional<QString>(messages.first().id));
            m_store->clearPendingJumpTarget();
            m_store->setHighlightedMessageId(context->messageId);
            m_store->setLoading(channelId, false);
            // The context window stays as it is; newer messages are not fetched into it.
            m_catchUpDue.remove(channelId);
            co_return;
        }
        qCWarning(lcTimeline) << "message context failed, loading the latest page:"
                              << context.error().message;
        m_store->clearPendingJumpTarget();
        m_store->setHighlightedMessageId(QString());
    }

    const ApiResult<MessagePage> page =
        co_await m_transport->messages(channelId, std::nullopt, timeline::PageSize);
    if (!self)
        co_return;
    if (page) {
        m_store->setMessages(channelId, page->messages, page->hasMore, page->oldestId);
        // The replaced list starts at the bottom, also when live messages had filled it
        // before the channel was opened (the view starts a new list at its top).
        if (!page->messages.isEmpty() && channelId == m_channelId)
            emit scrollToBottomRequested();
    } else {
        qCWarning(lcTimeline) << "message page failed:" << page.error().message;
    }
    m_store->setLoading(channelId, false);
    // A jump that fell back to the latest page is over as well.
    m_store->setJumpLoading(false);
    if (channelId == m_channelId)
        scheduleFollow();
    runDueCatchUp(channelId);
}

QCoro::Task<> TimelineController::loadOlder()
{
    const QString channelId = m_channelId;
    if (channelId.isEmpty() || m_store->loading(channelId) || !m_store->hasMore(channelId))
        co_return;
    const std::optional<QString> before = m_store->oldestId(channelId);
    if (!before || before->isEmpty())
        co_return;
    QPointer<TimelineController> self(this);
    const quint64 generation = m_generations.value(channelId);
    m_store->setLoading(channelId, true);
    const ApiResult<MessagePage> page = co_await m_transport->messages(channelId, before, timeline::PageSize);
    if (!self)
        co_return;
    if (page && generation != m_generations.value(channelId))
        qCDebug(lcTimeline) << "older page of a replaced list dropped";
    else if (page)
        m_store->prependMessages(channelId, page->messages, page->hasMore, page->oldestId);
    else
        qCWarning(lcTimeline) << "older page failed:" << page.error().message;
    m_store->setLoading(channelId, false);
    runDueCatchUp(channelId);
}

void TimelineController::requestOlder()
{
    loadOlder();
}

QCoro::Task<> TimelineController::catchUp()
{
    const QString channelId = m_channelId;
    if (channelId.isEmpty())
        co_return;
    // A catch-up that runs already brings the latest page. Another load (an older page, or
    // one whose request may have gone out before the gap) is followed by the catch-up.
    if (m_store->loading(channelId)) {
        if (m_catchingUp != channelId)
            m_catchUpDue.insert(channelId);
        co_return;
    }
    m_catchUpDue.remove(channelId);
    QPointer<TimelineController> self(this);
    m_store->setLoading(channelId, true);
    m_catchingUp = channelId;
    const ApiResult<MessagePage> page =
        co_await m_transport->messages(channelId, std::nullopt, timeline::PageSize);
    if (!self)
        co_return;
    m_catchingUp.clear();
    if (page)
        m_store->mergeLatestPage(channelId, page->messages, page->hasMore, page->oldestId);
    else
        qCWarning(lcTimeline) << "catching up after a reconnect failed:" << page.error().message;
    m_store->setLoading(channelId, false);
}

void TimelineController::runDueCatchUp(const QString &channelId)
{
    if (channelId == m_channelId && m_catchUpDue.remove(channelId))
        catchUp();
}

// ---- jumps and the highlight

void TimelineController::queueJump(const JumpTarget &target)
{
    const std::optional<JumpTarget> pending = m_store->pendingJumpTarget();
    const bool running = pending == target && m_store->jumpLoading();
    m_store->queueJumpTarget(target);
    // A new target loads through the store's signal; the same one again only needs a load
    // when its jump is not running.
    if (pending == target && !running && target.channelId == m_channelId)
        load(target.channelId);
}

void TimelineController::jumpTo(const QString &channelId, const QString &messageId, bool fromNotification)
{
    JumpTarget target;
    target.channelId = channelId;
    target.messageId = messageId;
    target.source = fromNotification ? JumpTarget::Source::Notification : JumpTarget::Source::Reply;
    queueJump(target);
}

void TimelineController::scheduleFollow()
{
    if (m_followScheduled)
        return;
    m_followScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_followScheduled = false;
            followHighlight();
            acknowledge();
        },
        Qt::QueuedConnection);
}

void TimelineController::followHighlight()
{
    if (m_channelId.isEmpty())
        return;
    const QString highlighted = m_store->highlightedMessageId();
    const int row = highlighted.isEmpty() ? -1 : m_store->rowOf(m_channelId, highlighted);
    if (row >= 0) {
        emit centreRowRequested(row);
        m_store->setJumpLoading(false);
        stopHighlightTimer();
        QPointer<MessageStore> store(m_store);
        m_highlightTimer = m_clock->schedule(timeline::HighlightMs, this, [this, store] {
            m_highlightTimer = 0;
            if (store)
                store->setHighlightedMessageId(QString());
        });
        return;
    }
    // While the channel loads, its jump is still on its way.
    if (m_store->jumpLoading() && !m_store->loading(m_channelId))
        m_store->setJumpLoading(false);
}

void TimelineController::stopHighlightTimer()
{
    if (m_highlightTimer)
        m_clock->cancel(m_highlightTimer);
    m_highlightTimer = 0;
}

// ---- viewport and read state

void TimelineController::setAtBottom(bool atBottom)
{
    if (atBottom == m_atBottom)
        return;
    m_atBottom = atBottom;
    emit atBottomChanged();
}

void TimelineController::reportViewport(bool atBottom)
{
    if (m_channelId.isEmpty())
        return;
    if (m_store->count(m_channelId) == 0 && !m_store->loading(m_channelId))
        atBottom = true;
    setAtBottom(atBottom);
    if (m_unread)
        m_unread->setViewportState(m_channelId, atBottom);
    if (atBottom)
        acknowledge();
}

void TimelineController::reportGeometry(double contentHeight, double contentY, double viewHeight)
{
    reportViewport(timeline::isAtBottom(contentHeight, contentY, viewHeight));
}

// One request per channel at a time, for the newest loaded message, only while the view
// is at the bottom and only when that message is not the last read one already. Running
// one at a time keeps a slower earlier answer from moving the read marker back.
void TimelineController::acknowledge()
{
    const QString channelId = m_channelId;
    if (channelId.isEmpty() || !m_atBottom || m_acks.contains(channelId))
        return;
    const int count = m_store->count(channelId);
    if (count == 0)
        return;
    const QString candidate = m_store->idAt(channelId, count - 1);
    const std::optional<QString> lastRead = m_unread ? m_unread->lastReadMessageId(channelId) : std::nullopt;
    if ((lastRead && *lastRead == candidate) || m_acknowledged.value(channelId) == candidate)
        return;
    sendReadState(channelId, candidate);
}

QCoro::Task<> TimelineController::sendReadState(QString channelId, QString candidate)
{
    QPointer<TimelineController> self(this);
    m_acks.insert(channelId, candidate);
    const ApiResult<ReadState> state = co_await m_transport->updateReadState(channelId, candidate);
    if (!self)
        co_return;
    m_acks.remove(channelId);
    if (!state) {
        qCDebug(lcTimeline) << "read state update failed:" << state.error().message;
        co_return;
    }
    ReadState applied = state.value();
    if (applied.channelId.isEmpty())
        applied.channelId = channelId;
    if (m_unread && applied.channelId == channelId)
        m_unread->applySnapshot(applied);
    // Confirmed: not sent again, even when the service keeps another marker (one it had
    // already, say), which would otherwise go out on every scroll at the bottom.
    m_acknowledged.insert(channelId, candidate);
    // A message that arrived meanwhile is acknowledged now. Only a newer candidate goes out
    // again, so an answer that keeps another marker cannot start a loop.
    const int count = m_store->count(channelId);
    if (channelId == m_channelId && count > 0 && m_store->idAt(channelId, count - 1) != candidate)
        acknowledge();
}

// ---- deleting and replying

QCoro::Task<bool> TimelineController::remove(QString messageId)
{
    const QString channelId = m_channelId;
    if (channelId.isEmpty() || messageId.isEmpty())
        co_return false;
    QPointer<TimelineController> self(this);
    const ApiResult<void> result = co_await m_transport->deleteMessage(channelId, messageId);
    if (!self)
        co_return false;
    if (!result) {
        qCWarning(lcTimeline) << "delete failed:" << result.error().message;
        co_return false;
    }
    m_store->deleteMessage(channelId, messageId);
    co_return true;
}

void TimelineController::deleteMessage(const QString &messageId)
{
    remove(messageId);
}

void TimelineController::replyTo(const QString &messageId)
{
    if (const std::optional<Message> message = m_store->find(m_channelId, messageId))
        m_store->setReplyTarget(m_channelId, *message);
}

void TimelineController::cancelReply()
{
    if (!m_channelId.isEmpty())
        m_store->clearReplyTarget(m_channelId);
}
