/*
 * Drives the open direct or group conversation. show switches the active conversation in the
 * store, the timeline rows and the realtime hub, and load then fetches its summary and first page.
 * The composer text feeds typing notices and send, which first creates a direct conversation when
 * only a draft contact is shown. The header getters read the stored summary, falling back to the
 * draft contact and then to generic texts. Follow requests collapse into one
 * scrollToBottomRequested per event-loop turn, and m_prepending keeps older pages from scrolling
 * the view.
 */
#include "conversations/ConversationCenter.h"

#include "api/ApiClient.h"
#include "api/ConversationApi.h"
#include "api/NotificationApi.h"
#include "conversations/ConversationRules.h"
#include "conversations/ConversationStore.h"
#include "conversations/ConversationsLog.h"
#include "i18n/LocaleFormat.h"
#include "i18n/Localisation.h"
#include "notifications/NotificationStore.h"
#include "realtime/RealtimeClient.h"
#include "timeline/TimelineModel.h"
#include "timeline/TimelineRules.h"

#include <QTimer>

namespace {

// Typing notices are sent at most this often.
constexpr qint64 TypingIntervalMs = 2000;

} // namespace

ConversationCenter::ConversationCenter(ConversationStore *store, ApiClient *api, RealtimeClient *realtime,
                                       NotificationStore *notifications, ConversationCenterServices services,
                                       QObject *parent)
    : QObject(parent), m_store(store), m_api(api), m_realtime(realtime), m_notifications(notifications),
      m_services(std::move(services)), m_rows(std::make_unique<TimelineModel>(store->messageStore()))
{
    TimelineRowContext context;
    context.flavour = TimelineFlavour::conversation();
    // The rows ask for the current user through this lambda, so each call sees the value at that
    // moment.
    context.currentUserId = [this] { return me(); };
    m_rows->setContext(std::move(context));
    // New messages in the open conversation scroll to the bottom, except while an older page is
    // being prepended.
    connect(store, &ConversationStore::messageCountChanged, this, [this](const QString &conversationId) {
        if (conversationId == m_conversationId && !m_prepending)
            follow();
    });
    connect(store->messageStore(), &MessageStore::channelStateChanged, this,
            [this](const QString &conversationId) {
                if (conversationId == m_conversationId)
                    emit stateChanged();
            });
    connect(store, &ConversationStore::summariesChanged, this, &ConversationCenter::headerChanged);
}

ConversationCenter::~ConversationCenter() = default;

QString ConversationCenter::me() const
{
    // Without a currentUserId service the user is empty, which makes send return early.
    return m_services.currentUserId ? m_services.currentUserId() : QString();
}

QString ConversationCenter::t(const QString &key, const QVariantMap &params) const
{
    return i18n::translate(key, params);
}

const Conversation *ConversationCenter::summary() const
{
    // Null when nothing is open or the store has no summary for the id yet.
    return m_conversationId.isEmpty() ? nullptr : m_store->summary(m_conversationId);
}

// ---- the view

void ConversationCenter::show(const QString &conversationId, const std::optional<DirectContact> &draft)
{
    // Example: the same id with a different draft still counts as a change, but it is not loaded
    // again.
    const bool sameConversation = conversationId == m_conversationId;
    const bool changed = !sameConversation || draft != m_draft;
    // A draft contact is kept only when no conversation id is given; opening a real conversation
    // drops it.
    m_draft = conversationId.isEmpty() ? draft : std::nullopt;
    if (!changed)
        return;
    m_conversationId = conversationId;
    m_store->setActiveConversation(conversationId);
    m_rows->setChannelId(conversationId);
    // The hub is left and joined only when the target differs from m_joined, so showing the same
    // conversation again sends nothing.
    if (m_realtime && m_joined != conversationId) {
        if (!m_joined.isEmpty())
            m_realtime->leaveConversation(m_joined);
        if (!conversationId.isEmpty())
            m_realtime->joinConversation(conversationId);
        m_joined = conversationId;
    }
    // Invalidating the timer lets the first keystroke in the new view send a typing notice at
    // once.
    m_lastTyping.invalidate();
    emit viewChanged();
    emit headerChanged();
    emit stateChanged();
    follow();
    // Only a newly shown conversation is loaded; a draft-only change keeps the current history.
    if (!conversationId.isEmpty() && !sameConversation)
        load(conversationId);
}

void ConversationCenter::close()
{
    show({}, std::nullopt);
}

QCoro::Task<> ConversationCenter::load(QString conversationId)
{
    QPointer<ConversationCenter> self(this);
    // While this flag is set, addArrived also buffers hub messages for the conversation.
    m_store->setLoading(conversationId, true);
    if (m_notifications)
        m_notifications->markConversationNotificationsAsRead(conversationId);
    // Both mark-as-read calls are made before the fetch, whether or not the history then loads.
    m_api->notifications().markConversationAsRead(conversationId); // failures ignored
    // Both tasks are created before the first co_await; their results are then awaited one after
    // the other.
    auto summaryTask = m_api->conversations().getConversation(conversationId);
    auto pageTask = m_api->conversations().getMessages(conversationId, std::nullopt, timeline::PageSize);
    const ApiResult<Conversation> summaryResult = co_await std::move(summaryTask);
    const ApiResult<MessagePage> page = co_await std::move(pageTask);
    if (!self)
        co_return;
    // A result for a conversation the center left is dropped.
    if (conversationId == m_conversationId) {
        // Both requests must succeed; a partial result is not stored.
        if (summaryResult && page) {
            m_store->upsertConversationSummary(summaryResult.value());
            m_store->setMessages(conversationId, page->messages, page->hasMore, page->oldestId);
            // Messages that addArrived buffered during the fetch are appended again after
            // setMessages.
            for (const Message &message : m_arrivedWhileLoading.take(conversationId))
                m_store->appendMessage(message);
            if (m_services.refreshVoiceParticipants)
                m_services.refreshVoiceParticipants(conversationId);
        } else if (m_services.toastError) {
            m_services.toastError(t(QStringLiteral("social.conversationCenter.historyLoadFailed")));
        }
    }
    // The buffer is dropped in every case, also when the result belongs to a conversation that is
    // no longer open.
    m_arrivedWhileLoading.remove(conversationId);
    // Reached on that path too, so the old conversation's loading flag is cleared after the view
    // has moved on.
    m_store->setLoading(conversationId, false);
}

bool ConversationCenter::addArrived(const Message &message)
{
    // Buffering happens only while loading; the message is still appended right away, and the
    // result of appendMessage is returned.
    if (m_store->loading(message.conversationId))
        m_arrivedWhileLoading[message.conversationId].append(message);
    return m_store->appendMessage(message);
}

QCoro::Task<> ConversationCenter::loadOlder()
{
    // The id is copied so the request continues for that conversation even if the view switches.
    const QString conversationId = m_conversationId;
    const std::optional<QString> cursor = m_store->oldestId(conversationId);
    // Nothing is fetched without an open conversation, during another load, when the store reports
    // no older page, or without a cursor.
    if (conversationId.isEmpty() || m_store->loading(conversationId) || !m_store->hasMore(conversationId) ||
        !cursor)
        co_return;
    QPointer<ConversationCenter> self(this);
    m_store->setLoading(conversationId, true);
    const ApiResult<MessagePage> page =
        co_await m_api->conversations().getMessages(conversationId, cursor, timeline::PageSize);
    if (!self)
        co_return;
    if (page) {
        // The view keeps its reading position instead of following.
        m_prepending = true;
        m_store->prependMessages(conversationId, page->messages, page->hasMore, page->oldestId);
        m_prepending = false;
    } else if (m_services.toastError && conversationId == m_conversationId) {
        m_services.toastError(t(QStringLiteral("social.conversationCenter.olderMessagesLoadFailed")));
    }
    m_store->setLoading(conversationId, false);
}

void ConversationCenter::requestOlder()
{
    loadOlder();
}

bool ConversationCenter::loading() const
{
    return !m_conversationId.isEmpty() && m_store->loading(m_conversationId);
}

bool ConversationCenter::hasMore() const
{
    return !m_conversationId.isEmpty() && m_store->hasMore(m_conversationId);
}

void ConversationCenter::follow()
{
    // Several follow calls before the event loop runs produce one scrollToBottomRequested.
    if (m_followScheduled)
        return;
    m_followScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_followScheduled = false;
        emit scrollToBottomRequested();
    });
}

// ---- composer

void ConversationCenter::setText(const QString &text)
{
    if (text == m_text)
        return;
    // canSend is compared before and after, so sendingChanged fires only when sendability flips.
    const bool couldSend = canSend();
    m_text = text;
    emit textChanged();
    if (couldSend != canSend())
        emit sendingChanged();
    // Text that is only white space sends no typing notice.
    if (!text.trimmed().isEmpty())
        sendTypingNotice();
}

void ConversationCenter::sendTypingNotice()
{
    // Only once the conversation exists; at most every two seconds.
    if (m_conversationId.isEmpty() || !m_realtime)
        return;
    // Example: keystrokes at 0 s, 1.5 s and 2.1 s send notices at 0 s and 2.1 s only.
    if (m_lastTyping.isValid() && m_lastTyping.elapsed() < TypingIntervalMs)
        return;
    m_lastTyping.start();
    m_realtime->sendConversationTyping(m_conversationId);
}

void ConversationCenter::sendText()
{
    send();
}

QCoro::Task<> ConversationCenter::send()
{
    const QString content = m_text.trimmed();
    // Empty text, no current user, a send in flight or empty() stops the send before anything
    // changes.
    if (content.isEmpty() || me().isEmpty() || sending() || empty())
        co_return;
    QPointer<ConversationCenter> self(this);
    // The composer clears before the request; failSend puts the content back if the field is still
    // empty by then.
    m_text.clear();
    emit textChanged();
    // On every path that keeps self, the increment is undone exactly once: after a successful send
    // below, or in failSend.
    ++m_sendingCount;
    emit sendingChanged();

    QString conversationId = m_conversationId;
    if (conversationId.isEmpty() && m_draft) {
        // The first message to a person creates the direct conversation.
        const ApiResult<Conversation> created =
            co_await m_api->conversations().createDirectConversation(m_draft->userId);
        if (!self)
            co_return;
        if (!created) {
            failSend(created.error(), content);
            co_return;
        }
        // The new conversation is stored and selected before its first message is sent.
        m_store->upsertConversationSummary(created.value());
        conversationId = created->id;
        if (m_services.select)
            m_services.select(conversationId);
        // Friends are refreshed and awaited before the message goes out, and the object's lifetime
        // is checked again afterwards.
        if (m_services.refreshFriends) {
            co_await m_services.refreshFriends();
            if (!self)
                co_return;
        }
    }
    ConversationMessageDraft draft;
    draft.content = content;
    const ApiResult<Message> sent =
        co_await m_api->conversations().sendMessage(conversationId, std::move(draft));
    if (!self)
        co_return;
    if (!sent) {
        failSend(sent.error(), content);
        co_return;
    }
    // The own message comes from the answer; its echo over the hub finds it present.
    Message message = sent.value();
    // An answer without a conversation id gets the one it was sent to, so addArrived files it
    // under the right conversation.
    if (message.conversationId.isEmpty())
        message.conversationId = conversationId;
    // Going through addArrived means a load in progress also buffers the own message.
    addArrived(message);
    --m_sendingCount;
    emit sendingChanged();
}

void ConversationCenter::failSend(const ApiError &error, const QString &content)
{
    qCWarning(lcConversations) << "send failed:" << error.status << error.code;
    // On a 403 the friends are refreshed without awaiting the result.
    if (error.status == 403 && m_services.refreshFriends)
        m_services.refreshFriends(); // a block may have changed
    // The failed text comes back only if the user has not typed anything new meanwhile.
    if (m_text.isEmpty()) {
        m_text = content;
        emit textChanged();
    }
    if (m_services.toastError)
        m_services.toastError(i18n::errorText(error, QStringLiteral("chat.sendFailed")));
    --m_sendingCount;
    emit sendingChanged();
}

// ---- header texts

bool ConversationCenter::hasSummary() const
{
    return summary() != nullptr;
}

bool ConversationCenter::isGroup() const
{
    const Conversation *c = summary();
    return c && c->type == ConversationType::Group;
}

QString ConversationCenter::title() const
{
    const Conversation *c = summary();
    if (!c) {
        if (m_draft && !m_draft->displayName.isEmpty())
            return m_draft->displayName;
        return t(QStringLiteral("social.conversationCenter.newConversation"));
    }
    if (c->type == ConversationType::Direct) {
        // For a direct conversation the draft's name is the fallback before the generic text.
        const QString fallback = m_draft && !m_draft->displayName.isEmpty()
                                     ? m_draft->displayName
                                     : t(QStringLiteral("social.conversationCenter.directConversation"));
        return conversations::title(*c, me(), fallback);
    }
    return conversations::title(*c, me(), t(QStringLiteral("social.conversationCenter.groupConversation")));
}

QString ConversationCenter::subtitle() const
{
    const Conversation *c = summary();
    if (c && c->type == ConversationType::Group)
        return t(QStringLiteral("social.conversationCenter.groupSubtitle"),
                 {{QStringLiteral("count"), c->members.size()}});
    if (c) {
        // The other member must be someone else; when otherMember yields the user, the default
        // subtitle is shown.
        if (const ConversationMember *other = conversations::otherMember(*c, me());
            other && other->userId != me())
            return t(QStringLiteral("social.conversationCenter.directSubtitle"),
                     {{QStringLiteral("username"), other->username}});
    }
    if (!c && m_draft)
        return t(QStringLiteral("social.conversationCenter.newSubtitle"),
                 {{QStringLiteral("username"), m_draft->username}});
    return t(QStringLiteral("social.conversationCenter.defaultSubtitle"));
}

QString ConversationCenter::kicker() const
{
    return t(isGroup() ? QStringLiteral("social.conversationCenter.groupConversation")
                       : QStringLiteral("social.conversationCenter.directMessage"));
}

QString ConversationCenter::avatarLabel() const
{
    // Groups show the fixed "GR"; other conversations take the title's upper-cased first letter.
    return isGroup() ? QStringLiteral("GR") : title().left(1).toUpper();
}

QString ConversationCenter::avatarUrl() const
{
    const Conversation *c = summary();
    if (c && c->type == ConversationType::Group)
        return {};
    if (c) {
        const ConversationMember *other = conversations::otherMember(*c, me());
        if (other && other->avatarUrl)
            return *other->avatarUrl;
    }
    // Without a summary avatar, the draft contact's avatar or an empty string is returned.
    return m_draft ? m_draft->avatarUrl.value_or(QString()) : QString();
}

QString ConversationCenter::summaryText() const
{
    const Conversation *c = summary();
    if (!c)
        return t(QStringLiteral("social.conversationCenter.summary.new"));
    return t(c->type == ConversationType::Group ? QStringLiteral("social.conversationCenter.summary.group")
                                                : QStringLiteral("social.conversationCenter.summary.direct"));
}

QString ConversationCenter::leadText() const
{
    const Conversation *c = summary();
    if (!c)
        return t(QStringLiteral("social.conversationCenter.lead.new"));
    return t(c->type == ConversationType::Group ? QStringLiteral("social.conversationCenter.lead.group")
                                                : QStringLiteral("social.conversationCenter.lead.direct"));
}

QString ConversationCenter::leadLabel() const
{
    const Conversation *c = summary();
    if (c && c->type == ConversationType::Group)
        return t(QStringLiteral("common.membersCount"), {{QStringLiteral("count"), c->members.size()}});
    if (c) {
        const ConversationMember *other = conversations::otherMember(*c, me());
        if (other && other->userId != me())
            return u'@' + other->username;
        return t(QStringLiteral("social.conversationCenter.directLeadLabel"));
    }
    if (m_draft)
        return u'@' + m_draft->username;
    return t(QStringLiteral("social.conversationCenter.newLeadLabel"));
}

QString ConversationCenter::lastMessageAtText() const
{
    const Conversation *c = summary();
    if (!c || !c->lastMessageAt)
        return {};
    const QString time = i18n::formatDateTime(*c->lastMessageAt, u"dMMMjjmm");
    // An output equal to the raw timestamp is treated as unformatted, and the line is hidden.
    if (time == *c->lastMessageAt)
        return {};
    return t(QStringLiteral("social.friendsCenter.lastMessageAt"), {{QStringLiteral("value"), time}});
}

QStringList ConversationCenter::memberPills() const
{
    const Conversation *c = summary();
    QStringList pills;
    if (!c)
        return pills;
    const QString owner = t(QStringLiteral("social.conversationCenter.ownerSuffix"));
    for (const ConversationMember &member : c->members)
        pills.append(member.displayName + (member.isOwner ? owner : QString()));
    return pills;
}

QString ConversationCenter::sharedServerLabel() const
{
    // The shared-server label appears only for a draft contact while no summary exists.
    return m_draft && !hasSummary() ? m_draft->sharedServerLabel() : QString();
}

QString ConversationCenter::placeholder() const
{
    const Conversation *c = summary();
    if (c && c->type == ConversationType::Group)
        return t(QStringLiteral("social.conversationCenter.composer.group"),
                 {{QStringLiteral("title"), title()}});
    if (c) {
        if (const ConversationMember *other = conversations::otherMember(*c, me());
            other && other->userId != me())
            return t(QStringLiteral("social.conversationCenter.composer.direct"),
                     {{QStringLiteral("username"), other->username}});
    }
    if (!c && m_draft)
        return t(QStringLiteral("social.conversationCenter.composer.new"),
                 {{QStringLiteral("username"), m_draft->username}});
    return t(QStringLiteral("social.conversationCenter.composer.default"));
}

bool ConversationCenter::canRename() const
{
    const Conversation *c = summary();
    if (!c || c->type != ConversationType::Group)
        return false;
    // Only the current user's own membership decides; a user who is not a member cannot rename.
    for (const ConversationMember &member : c->members) {
        if (member.userId == me())
            return member.isOwner;
    }
    return false;
}

void ConversationCenter::reset()
{
    // Forgets every view and composer field, the sending count included, then notifies each
    // property group.
    m_conversationId.clear();
    m_joined.clear();
    m_draft.reset();
    m_text.clear();
    m_sendingCount = 0;
    m_arrivedWhileLoading.clear();
    m_rows->setChannelId({});
    emit viewChanged();
    emit headerChanged();
    emit textChanged();
    emit sendingChanged();
    emit stateChanged();
}
