/*
 * Forwards the hub's message events to the message store: appended, updated and deleted messages,
 * replaced reactions, and author profile changes turned into a profile patch keyed by user id.
 * Once the store is gone, each event is dropped.
 */
#include "timeline/TimelineEvents.h"

#include "timeline/MessageStore.h"

TimelineEvents::TimelineEvents(MessageStore *store, QObject *parent) : QObject(parent), m_store(store) {}

bool TimelineEvents::appendMessage(const Message &message)
{
    // Without a store the message counts as not appended; otherwise the store's own answer is
    // passed on.
    return m_store && m_store->appendMessage(message);
}

void TimelineEvents::updateMessage(const Message &message)
{
    if (m_store)
        m_store->updateMessage(message);
}

void TimelineEvents::deleteMessage(const QString &channelId, const QString &messageId)
{
    if (m_store)
        m_store->deleteMessage(channelId, messageId);
}

void TimelineEvents::setMessageReactions(const QString &channelId, const QString &messageId,
                                         const QList<Reaction> &reactions)
{
    if (m_store)
        m_store->setMessageReactions(channelId, messageId, reactions);
}

void TimelineEvents::updateAuthorProfile(const ProfileChange &change)
{
    if (!m_store)
        return;
    AuthorProfilePatch patch;
    patch.displayName = change.displayName;
    patch.avatarUrl = change.avatarUrl;
    patch.username = change.username;
    m_store->updateAuthorProfile(change.userId, patch);
}
