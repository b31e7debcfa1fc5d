/*
 * Keeps the conversation summaries keyed by id and hands message lists to an owned MessageStore
 * that files messages under a channel id. Each message going in has its conversationId moved into
 * channelId, and on the way out it is moved back. This lets the channel-based message store hold
 * conversations without changes. Count changes from the message store are forwarded as
 * messageCountChanged with the conversation id. Summary changes emit summaryUpserted for one id or
 * summariesReplaced for a whole list, and summariesChanged after either.
 */
#include "conversations/ConversationStore.h"

ConversationStore::ConversationStore(QObject *parent)
    : QObject(parent), m_messages(std::make_unique<MessageStore>())
{
    connect(m_messages.get(), &MessageStore::listReplaced, this, &ConversationStore::messageCountChanged);
    // The lambdas forward only the conversation id from these two signals.
    connect(m_messages.get(), &MessageStore::rowsInserted, this,
            [this](const QString &conversationId) { emit messageCountChanged(conversationId); });
    connect(m_messages.get(), &MessageStore::rowRemoved, this,
            [this](const QString &conversationId) { emit messageCountChanged(conversationId); });
}

ConversationStore::~ConversationStore() = default;

namespace {

// A conversation message as the message store files it: under its conversation's id.
Message storedForm(const Message &message)
{
    Message copy = message;
    copy.channelId = message.conversationId;
    // The conversation id is cleared, so the stored copy carries its id only as the channel.
    copy.conversationId.clear();
    return copy;
}

// And back.
Message conversationForm(Message message)
{
    message.conversationId = message.channelId;
    message.channelId.clear();
    return message;
}

QList<Message> storedList(const QList<Message> &messages)
{
    QList<Message> list;
    list.reserve(messages.size());
    for (const Message &message : messages)
        list.append(storedForm(message));
    return list;
}

} // namespace

const Conversation *ConversationStore::summary(const QString &conversationId) const
{
    const auto it = m_summaries.constFind(conversationId);
    // The pointer points into the hash, so it can become invalid when the summaries are replaced,
    // upserted or reset.
    return it == m_summaries.cend() ? nullptr : &it.value();
}

QList<Message> ConversationStore::messages(const QString &conversationId) const
{
    // The list is a copy, and each message is converted back before it is returned.
    QList<Message> list = m_messages->messages(conversationId);
    for (Message &message : list)
        message = conversationForm(std::move(message));
    return list;
}

void ConversationStore::setActiveConversation(const QString &conversationId)
{
    // Setting the same id again emits nothing.
    if (conversationId == m_activeConversationId)
        return;
    m_activeConversationId = conversationId;
    emit activeConversationIdChanged();
}

void ConversationStore::setConversationSummaries(const QList<Conversation> &conversations)
{
    m_summaries.clear();
    m_summaries.reserve(conversations.size());
    // The whole set is replaced. Entries with an empty id are dropped, and a later entry with a
    // repeated id overwrites the earlier one.
    for (const Conversation &conversation : conversations) {
        if (!conversation.id.isEmpty())
            m_summaries.insert(conversation.id, conversation);
    }
    emit summariesReplaced();
    emit summariesChanged();
}

void ConversationStore::upsertConversationSummary(const Conversation &conversation)
{
    if (conversation.id.isEmpty())
        return;
    const auto it = m_summaries.constFind(conversation.id);
    // An identical summary emits nothing.
    if (it != m_summaries.cend() && it.value() == conversation)
        return;
    // Every summary the service gives has its members: one without them only names the
    // conversation to open and must not replace what is known of it.
    if (it != m_summaries.cend() && conversation.members.isEmpty())
        return;
    // A new id is stored even without members, because the member check above applies only to
    // known ids.
    m_summaries.insert(conversation.id, conversation);
    emit summaryUpserted(conversation.id);
    emit summariesChanged();
}

void ConversationStore::setMessages(const QString &conversationId, const QList<Message> &messages,
                                    bool hasMore, const std::optional<QString> &oldestId)
{
    m_messages->setMessages(conversationId, storedList(messages), hasMore, oldestId);
}

void ConversationStore::prependMessages(const QString &conversationId, const QList<Message> &messages,
                                        bool hasMore, const std::optional<QString> &oldestId)
{
    m_messages->prependMessages(conversationId, storedList(messages), hasMore, oldestId);
}

void ConversationStore::setLoading(const QString &conversationId, bool loading)
{
    m_messages->setLoading(conversationId, loading);
}

bool ConversationStore::appendMessage(const Message &message)
{
    // A message without a conversation id or its own id is refused with false and never reaches
    // the message store.
    if (message.conversationId.isEmpty() || message.id.isEmpty())
        return false;
    return m_messages->appendMessage(storedForm(message));
}

bool ConversationStore::updateMessage(const Message &message)
{
    if (message.conversationId.isEmpty())
        return false;
    return m_messages->updateMessage(storedForm(message));
}

bool ConversationStore::setConversationMessageReactions(const QString &conversationId,
                                                        const QString &messageId,
                                                        const QList<Reaction> &reactions)
{
    // The conversation id is passed as it is, because it is the channel id the messages were
    // stored under.
    return m_messages->setMessageReactions(conversationId, messageId, reactions);
}

bool ConversationStore::deleteMessage(const QString &conversationId, const QString &messageId)
{
    return m_messages->deleteMessage(conversationId, messageId);
}

void ConversationStore::updateUserProfile(const QString &userId, const AuthorProfilePatch &patch)
{
    // Each summary is copied, patched and then compared, so summaryUpserted fires only for
    // summaries that actually changed. summariesChanged fires once at the end in every case.
    for (auto it = m_summaries.begin(); it != m_summaries.end(); ++it) {
        Conversation updated = it.value();
        for (ConversationMember &member : updated.members) {
            if (member.userId != userId)
                continue;
            if (patch.displayName)
                member.displayName = *patch.displayName;
            if (patch.avatarUrl)
                member.avatarUrl = *patch.avatarUrl;
            if (patch.username)
                member.username = *patch.username;
        }
        // The last message's author name follows only a display-name patch.
        if (updated.lastMessage && updated.lastMessage->authorId == userId && patch.displayName)
            updated.lastMessage->authorDisplayName = *patch.displayName;
        if (!(updated == it.value())) {
            it.value() = updated;
            emit summaryUpserted(it.key());
        }
    }
    emit summariesChanged();
    // After the summaries are updated, the stored message lists get the same patch.
    m_messages->updateAuthorProfile(userId, patch);
}

void ConversationStore::reset()
{
    // The active conversation is cleared first, then the summaries, and the message lists last.
    setActiveConversation({});
    m_summaries.clear();
    emit summariesReplaced();
    emit summariesChanged();
    m_messages->reset();
}
