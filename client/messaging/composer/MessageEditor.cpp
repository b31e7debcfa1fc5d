/*
 * Keeps an in-place edit of one stored message in step with the message store. start copies the
 * message's content and decodes it into the draft, and store signals decode it again or end the
 * edit when the message changes, is deleted or disappears. runSave sends the encoded draft through
 * the transport. The channel id, message id and m_content together form the edit state: an empty
 * message id means no edit, and stop clears all three at once.
 */
#include "composer/MessageEditor.h"

#include "i18n/Localisation.h"
#include "timeline/MessageStore.h"

MessageEditor::MessageEditor(MessageStore *store, ComposerTransport *transport,
                             std::function<MentionResolver()> resolver,
                             std::function<void(const QString &)> toastError, QObject *parent)
    : DraftField(parent), m_store(store), m_transport(transport), m_resolver(std::move(resolver)),
      m_toastError(std::move(toastError))
{
    if (m_store) {
        connect(m_store, &MessageStore::rowChanged, this, &MessageEditor::followRow);
        // rowRemoved and listReplaced carry only a channel, so the edit ends only when the store
        // can no longer find the message by its id.
        connect(m_store, &MessageStore::rowRemoved, this, [this](const QString &channelId) {
            if (channelId == m_channelId && !m_messageId.isEmpty() &&
                !m_store->find(m_channelId, m_messageId))
                stop();
        });
        connect(m_store, &MessageStore::listReplaced, this, [this](const QString &channelId) {
            if (channelId == m_channelId && !m_messageId.isEmpty() &&
                !m_store->find(m_channelId, m_messageId))
                stop();
        });
    }
}

void MessageEditor::start(const QString &channelId, const QString &messageId)
{
    // Without a store, or for an unknown or deleted message, nothing changes and any current edit
    // state stays as it was.
    const std::optional<Message> message = m_store ? m_store->find(channelId, messageId) : std::nullopt;
    if (!message || message->isDeleted)
        return;
    m_channelId = channelId;
    m_messageId = messageId;
    m_content = message->content;
    // The draft is rebuilt before editingChanged, so listeners that read the draft on that signal
    // already see the new message's text.
    rebuild(m_content);
    emit editingChanged();
    emit focusRequested();
}

void MessageEditor::save()
{
    runSave();
}

void MessageEditor::cancel()
{
    if (m_messageId.isEmpty())
        return;
    rebuild(m_content);
    stop();
}

QCoro::Task<> MessageEditor::runSave()
{
    // m_saving blocks a second request while one is in flight.
    if (m_messageId.isEmpty() || m_saving)
        co_return;
    // The trimmed encoded draft is compared with the last seen content; when they are equal there
    // is nothing to send, and the edit simply ends.
    const QString content = m_draft.encoded().trimmed();
    if (content == m_content) {
        stop();
        co_return;
    }
    // The ids are copied because the edit may stop or switch to another message while the request
    // is awaited.
    const QString channelId = m_channelId;
    const QString messageId = m_messageId;
    QPointer<MessageEditor> self(this);
    m_saving = true;
    emit savingChanged();
    const ApiResult<Message> result = co_await m_transport->edit(channelId, messageId, content);
    // The QPointer detects the editor being destroyed during the await; no member may be touched
    // after that.
    if (!self)
        co_return;
    m_saving = false;
    emit savingChanged();
    // On failure the edit stays open with the draft untouched, so the user can retry.
    if (!result) {
        if (m_toastError)
            m_toastError(i18n::translate(QStringLiteral("chat.editFailed")));
        co_return;
    }
    // The store takes the server's version even when the user has moved on to another message.
    if (m_store)
        m_store->updateMessage(result.value());
    // Only when the same message is still being edited does it adopt the server's content and
    // leave edit mode.
    if (messageId == m_messageId) {
        m_content = result->content;
        rebuild(m_content);
        stop();
    }
}

void MessageEditor::followRow(const QString &channelId, int row)
{
    if (channelId != m_channelId || m_messageId.isEmpty() || !m_store)
        return;
    // rowChanged gives only a row, so the id at that row must be the edited message.
    if (m_store->idAt(channelId, row) != m_messageId)
        return;
    const std::optional<Message> message = m_store->at(channelId, row);
    if (!message)
        return;
    if (message->isDeleted) {
        stop();
        return;
    }
    // Only a real content change rebuilds, because rebuilding replaces the draft the user is
    // typing in.
    if (message->content != m_content) {
        m_content = message->content;
        rebuild(m_content);
    }
}

void MessageEditor::stop()
{
    // Repeated calls do nothing, so editingChanged fires once per edit.
    if (m_messageId.isEmpty())
        return;
    m_messageId.clear();
    m_channelId.clear();
    m_content.clear();
    resetDraft();
    emit editingChanged();
}

void MessageEditor::rebuild(const QString &content)
{
    // Without a resolver, a default-constructed MentionResolver is used for decoding.
    resetDraft(decodeMentions(content, m_resolver ? m_resolver() : MentionResolver()));
}
