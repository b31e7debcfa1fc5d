#include "timeline/MessageStore.h"

#include <QSet>

#include <algorithm>

MessageStore::~MessageStore() = default;

int MessageStore::Channel::rowOf(const QString &messageId) const
{
    const auto it = keys.constFind(messageId);
    return it == keys.cend() ? -1 : int(it.value() - frontKey);
}

MessageStore::Channel *MessageStore::channel(const QString &channelId) const
{
    const auto it = m_channels.constFind(channelId);
    return it == m_channels.cend() ? nullptr : it.value().get();
}

MessageStore::Channel &MessageStore::ensure(const QString &channelId)
{
    std::shared_ptr<Channel> &slot = m_channels[channelId];
    if (!slot)
        slot = std::make_shared<Channel>();
    return *slot;
}

// ---- reading

int MessageStore::count(const QString &channelId) const
{
    const Channel *c = channel(channelId);
    return c ? int(c->rows.size()) : 0;
}

const Message *MessageStore::at(const QString &channelId, int row) const
{
    const Channel *c = channel(channelId);
    if (!c || row < 0 || std::size_t(row) >= c->rows.size())
        return nullptr;
    return &c->rows[std::size_t(row)];
}

const Message *MessageStore::find(const QString &channelId, const QString &messageId) const
{
    return at(channelId, rowOf(channelId, messageId));
}

int MessageStore::rowOf(const QString &channelId, const QString &messageId) const
{
    const Channel *c = channel(channelId);
    return c ? c->rowOf(messageId) : -1;
}

QList<Message> MessageStore::messages(const QString &channelId) const
{
    const Channel *c = channel(channelId);
    return c ? QList<Message>(c->rows.begin(), c->rows.end()) : QList<Message>();
}

bool MessageStore::hasMore(const QString &channelId) const
{
    const Channel *c = channel(channelId);
    return c && c->hasMore;
}

std::optional<QString> MessageStore::oldestId(const QString &channelId) const
{
    const Channel *c = channel(channelId);
    return c ? c->oldestId : std::nullopt;
}

bool MessageStore::loading(const QString &channelId) const
{
    const Channel *c = channel(channelId);
    return c && c->loading;
}

std::optional<Message> MessageStore::replyTarget(const QString &channelId) const
{
    const auto it = m_replyTargets.constFind(channelId);
    if (it == m_replyTargets.cend())
        return std::nullopt;
    return it.value();
}

// ---- lists

void MessageStore::share(QString &value)
{
    if (value.isEmpty())
        return;
    const auto it = m_shared.constFind(value);
    if (it != m_shared.cend())
        value = *it;
    else
        m_shared.insert(value);
}

void MessageStore::share(std::optional<QString> &value)
{
    if (value)
        share(*value);
}

void MessageStore::shareStrings(Message &message)
{
    share(message.channelId);
    share(message.conversationId);
    share(message.authorId);
    share(message.authorDisplayName);
    share(message.authorAvatarUrl);
    share(message.authorUsername);
    if (message.replyTo) {
        share(message.replyTo->authorId);
        share(message.replyTo->authorDisplayName);
        share(message.replyTo->authorAvatarUrl);
    }
    for (Reaction &reaction : message.reactions) {
        share(reaction.key);
        share(reaction.unicodeEmoji);
    }
}

void MessageStore::setCursors(const QString &channelId, Channel &c, bool hasMore,
                              const std::optional<QString> &oldestId)
{
    if (c.hasMore == hasMore && c.oldestId == oldestId)
        return;
    c.hasMore = hasMore;
    c.oldestId = oldestId;
    emit channelStateChanged(channelId);
}

void MessageStore::setMessages(const QString &channelId, const QList<Message> &messages, bool hasMore,
                               const std::optional<QString> &oldestId)
{
    emit listAboutToBeReplaced(channelId);
    Channel &c = ensure(channelId);
    c.rows.clear();
    c.keys.clear();
    c.frontKey = 0;
    for (const Message &message : messages) {
        if (c.keys.contains(message.id))
            continue;
        c.keys.insert(message.id, qint64(c.rows.size()));
        c.rows.push_back(message);
        shareStrings(c.rows.back());
    }
    emit listReplaced(channelId);
    setCursors(channelId, c, hasMore, oldestId);
}

void MessageStore::prependMessages(const QString &channelId, const QList<Message> &messages, bool hasMore,
                                   const std::optional<QString> &oldestId)
{
    Channel &c = ensure(channelId);
    QList<const Message *> fresh;
    fresh.reserve(messages.size());
    QSet<QString> seen;
    for (const Message &message : messages) {
        if (c.keys.contains(message.id) || seen.contains(message.id))
            continue;
        seen.insert(message.id);
        fresh.append(&message);
    }
    if (!fresh.isEmpty()) {
        const int added = int(fresh.size());
        emit rowsAboutToBeInserted(channelId, 0, added);
        c.frontKey -= added;
        for (int i = added - 1; i >= 0; --i) {
            c.keys.insert(fresh[i]->id, c.frontKey + i);
            c.rows.push_front(*fresh[i]);
            shareStrings(c.rows.front());
        }
        emit rowsInserted(channelId, 0, added);
    }
    setCursors(channelId, c, hasMore, oldestId);
}

void MessageStore::appendRows(const QString &channelId, Channel &c, const QList<Message> &messages)
{
    if (messages.isEmpty())
        return;
    const int first = int(c.rows.size());
    emit rowsAboutToBeInserted(channelId, first, int(messages.size()));
    for (const Message &message : messages) {
        c.keys.insert(message.id, c.frontKey + qint64(c.rows.size()));
        c.rows.push_back(message);
        shareStrings(c.rows.back());
    }
    emit rowsInserted(channelId, first, int(messages.size()));
}

bool MessageStore::appendMessage(const Message &message)
{
    Channel &c = ensure(message.channelId);
    if (c.keys.contains(message.id))
        return false;
    appendRows(message.channelId, c, {message});
    return true;
}

bool MessageStore::updateMessage(const Message &message)
{
    Channel *c = channel(message.channelId);
    const int row = c ? c->rowOf(message.id) : -1;
    if (row < 0)
        return false;
    c->rows[std::size_t(row)] = message;
    shareStrings(c->rows[std::size_t(row)]);
    emit rowChanged(message.channelId, row);
    return true;
}

bool MessageStore::setMessageReactions(const QString &channelId, const QString &messageId,
                                       const QList<Reaction> &reactions)
{
    Channel *c = channel(channelId);
    const int row = c ? c->rowOf(messageId) : -1;
    if (row < 0)
        return false;
    c->rows[std::size_t(row)].reactions = reactions;
    shareStrings(c->rows[std::size_t(row)]);
    emit rowChanged(channelId, row);
    return true;
}

void MessageStore::updateAuthorProfile(const QString &userId, const AuthorProfilePatch &patch)
{
    const auto patchAuthor = [&](Message &message) {
        if (message.authorId != userId)
            return false;
        const Message before = message;
        if (patch.displayName)
            message.authorDisplayName = *patch.displayName;
        if (patch.avatarUrl)
            message.authorAvatarUrl = *patch.avatarUrl;
        if (patch.username)
            message.authorUsername = *patch.username;
        return !(before == message);
    };
    const auto patchReply = [&](Message &message) {
        if (!message.replyTo || message.replyTo->authorId != userId)
            return false;
        const ReplyReference before = *message.replyTo;
        if (patch.displayName)
            message.replyTo->authorDisplayName = *patch.displayName;
        if (patch.avatarUrl)
            message.replyTo->authorAvatarUrl = *patch.avatarUrl;
        return !(before == *message.replyTo);
    };
    for (auto it = m_channels.cbegin(); it != m_channels.cend(); ++it) {
        Channel &c = *it.value();
        for (std::size_t row = 0; row < c.rows.size(); ++row) {
            const bool author = patchAuthor(c.rows[row]);
            const bool reply = patchReply(c.rows[row]);
            if (author || reply)
                emit rowChanged(it.key(), int(row));
        }
    }
    for (auto it = m_replyTargets.begin(); it != m_replyTargets.end(); ++it) {
        if (patchAuthor(it.value()))
            emit replyTargetChanged(it.key());
    }
}

bool MessageStore::deleteMessage(const QString &channelId, const QString &messageId)
{
    Channel *c = channel(channelId);
    const int row = c ? c->rowOf(messageId) : -1;
    if (row < 0)
        return false;
    emit rowAboutToBeRemoved(channelId, row);
    c->keys.remove(messageId);
    const auto index = std::size_t(row);
    // Renumber the shorter side: rows in front move one key up, rows behind one key down.
    if (index < c->rows.size() / 2) {
        for (std::size_t i = 0; i < index; ++i)
            ++c->keys[c->rows[i].id];
        ++c->frontKey;
    } else {
        for (std::size_t i = index + 1; i < c->rows.size(); ++i)
            --c->keys[c->rows[i].id];
    }
    c->rows.erase(c->rows.begin() + std::ptrdiff_t(index));
    emit rowRemoved(channelId, row);
    return true;
}

bool MessageStore::mergeLatestPage(const QString &channelId, const QList<Message> &messages, bool hasMore,
                                   const std::optional<QString> &oldestId)
{
    Channel *c = channel(channelId);
    const bool shares = c && std::any_of(messages.cbegin(), messages.cend(),
                                         [c](const Message &m) { return c->keys.contains(m.id); });
    if (!shares) {
        setMessages(channelId, messages, hasMore, oldestId);
        return true;
    }
    // Each run of missing messages goes in front of the page's next message that the list
    // holds (a live message that came in before the page), a run at the page's end at the
    // end of the list: the list keeps the service's order.
    QList<Message> run;
    QSet<QString> seen;
    for (const Message &message : messages) {
        if (seen.contains(message.id))
            continue;
        seen.insert(message.id);
        const int row = c->rowOf(message.id);
        if (row < 0) {
            run.append(message);
            continue;
        }
        insertRows(channelId, *c, row, run);
        run.clear();
    }
    appendRows(channelId, *c, run);
    return false;
}

void MessageStore::insertRows(const QString &channelId, Channel &c, int at, const QList<Message> &messages)
{
    if (messages.isEmpty())
        return;
    if (at >= int(c.rows.size())) {
        appendRows(channelId, c, messages);
        return;
    }
    emit rowsAboutToBeInserted(channelId, at, int(messages.size()));
    c.rows.insert(c.rows.begin() + at, messages.cbegin(), messages.cend());
    for (std::size_t row = std::size_t(at); row < std::size_t(at) + std::size_t(messages.size()); ++row)
        shareStrings(c.rows[row]);
    for (std::size_t row = std::size_t(at); row < c.rows.size(); ++row)
        c.keys.insert(c.rows[row].id, c.frontKey + qint64(row));
    emit rowsInserted(channelId, at, int(messages.size()));
}

// ---- flags and targets

void MessageStore::setLoading(const QString &channelId, bool loading)
{
    Channel *c = channel(channelId);
    if (!c && !loading)
        return;
    Channel &target = c ? *c : ensure(channelId);
    if (target.loading == loading)
        return;
    target.loading = loading;
    emit channelStateChanged(channelId);
}

void MessageStore::setReplyTarget(const QString &channelId, const Message &message)
{
    m_replyTargets.insert(channelId, message);
    emit replyTargetChanged(channelId);
}

void MessageStore::clearReplyTarget(const QString &channelId)
{
    if (m_replyTargets.remove(channelId) > 0)
        emit replyTargetChanged(channelId);
}

void MessageStore::queueJumpTarget(const JumpTarget &target)
{
    if (m_pendingJump == target && m_jumpLoading)
        return;
    const bool targetChanged = m_pendingJump != target;
    m_pendingJump = target;
    if (targetChanged)
        emit pendingJumpTargetChanged();
    setJumpLoading(true);
}

void MessageStore::clearPendingJumpTarget()
{
    if (!m_pendingJump)
        return;
    m_pendingJump.reset();
    emit pendingJumpTargetChanged();
}

void MessageStore::setHighlightedMessageId(const QString &messageId)
{
    if (messageId == m_highlighted)
        return;
    m_highlighted = messageId;
    emit highlightedMessageIdChanged();
}

void MessageStore::setJumpLoading(bool loading)
{
    if (loading == m_jumpLoading)
        return;
    m_jumpLoading = loading;
    emit jumpLoadingChanged();
}

void MessageStore::reset()
{
    emit storeAboutToBeReset();
    m_channels.clear();
    m_shared.clear();
    m_replyTargets.clear();
    emit storeReset();
    clearPendingJumpTarget();
    setHighlightedMessageId(QString());
    setJumpLoading(false);
}
