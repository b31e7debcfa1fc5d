/*
 * Keeps the message draft of the current channel and turns it into sends. Each edit runs
 * `afterChange`, which recomputes the slash-command suggestions, the resolved command and
 * `canSend`. The reply target lives in the `MessageStore` per channel, so the composer only reads
 * it, clears it or restores it. `runSend` snapshots the text, channel, reply and picked files,
 * then either runs a command or uploads the files and sends a message. On success `succeeded`
 * clears the draft. On failure `failed` puts the draft back, or keeps it in `m_failed` until
 * `setChannel` returns to that channel.
 */
#include "composer/Composer.h"

#include "composer/ComposerLog.h"
#include "i18n/Localisation.h"
#include "realtime/RealtimeClient.h"
#include "timeline/MessageStore.h"

#include <QRegularExpression>

// Only warnings and above are logged by default in this category.
Q_LOGGING_CATEGORY(lcComposer, "parlora.composer", QtWarningMsg)

namespace {

constexpr qsizetype ReplyPreviewLength = 80;
// Passed to the typing throttle; `edit` sends a typing notice only when the throttle's
// `tryAcquire` grants it.
constexpr qint64 TypingIntervalMs = 2000;

} // namespace

Composer::Composer(MessageStore *store, ComposerTransport *transport, ComposerServices services,
                   QObject *parent)
    : DraftField(parent), m_store(store), m_transport(transport), m_services(std::move(services)),
      m_typing(std::make_unique<TypingThrottle>(m_services.clock, TypingIntervalMs)),
      m_commandModel(std::make_unique<CommandSuggestionModel>()),
      m_attachments(std::make_unique<AttachmentList>(m_services.toastError))
{
    // Adding or removing files can change `canSend`, so the same recomputation as a text edit
    // runs.
    connect(m_attachments.get(), &AttachmentList::countChanged, this, &Composer::afterChange);
    if (m_store) {
        // The store reports reply changes for every channel; only the shown channel's change is
        // forwarded.
        connect(m_store, &MessageStore::replyTargetChanged, this, [this](const QString &channelId) {
            if (channelId == m_channelId)
                emit replyChanged();
        });
        // The bar shows the target as it is now (edited, deleted).
        connect(m_store, &MessageStore::rowChanged, this, [this](const QString &channelId) {
            if (channelId == m_channelId && hasReply())
                emit replyChanged();
        });
    }
}

Composer::~Composer() = default;

bool Composer::canSend() const
{
    // Any running send blocks the next one; whitespace-only text counts as empty unless files are
    // attached.
    return m_sendingCount == 0 && (!m_draft.text().trimmed().isEmpty() || m_attachments->hasAttachments());
}

bool Composer::hasReply() const
{
    return m_store && !m_channelId.isEmpty() && m_store->replyTarget(m_channelId).has_value();
}

QString Composer::replyAuthor() const
{
    const std::optional<Message> target = m_store ? m_store->replyTarget(m_channelId) : std::nullopt;
    return target ? target->authorDisplayName : QString();
}

QString Composer::replyPreview() const
{
    std::optional<Message> target = m_store ? m_store->replyTarget(m_channelId) : std::nullopt;
    if (!target)
        return {};
    // The stored row is newer than the copy taken when the reply started.
    if (std::optional<Message> row = m_store->find(m_channelId, target->id))
        target = std::move(row);
    if (target->isDeleted)
        return i18n::translate(QStringLiteral("chat.deletedMessage"));
    // An unset resolver service yields a default resolver, so mentions are still turned into text.
    const MentionResolver resolver = m_services.resolver ? m_services.resolver() : MentionResolver();
    QString preview = mentionsAsText(target->content, resolver).trimmed();
    // An empty text falls back to the single file's name, or to a counted label when there are
    // several files, and stays empty when there are none.
    if (preview.isEmpty()) {
        if (target->attachments.size() == 1)
            preview = target->attachments.constFirst().fileName;
        else if (target->attachments.size() > 1)
            preview = i18n::translate(QStringLiteral("chat.replyAttachments"),
                                      {{QStringLiteral("count"), int(target->attachments.size())}});
    }
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // Runs of whitespace collapse before cutting, so "a\n\n  b" previews as "a b" and line breaks
    // never eat into the 80 characters.
    preview = preview.replace(blanks, QStringLiteral(" ")).trimmed();
    return preview.left(ReplyPreviewLength);
}

void Composer::setChannel(const QString &serverId, const QString &channelId, const QString &channelName)
{
    // The draft is dropped on leaving every channel or switching servers; moving between channels
    // of one server keeps it unless a send is running.
    const bool leaveDraft = channelId.isEmpty() || serverId != m_serverId;
    const bool otherChannel = channelId != m_channelId;
    const bool changed = otherChannel || channelName != m_channelName;
    if (otherChannel)
        m_typing->reset();
    m_serverId = channelId.isEmpty() ? QString() : serverId;
    m_channelId = channelId;
    m_channelName = channelName;
    // While a send runs its draft is the one in the field: it goes with the send.
    if (leaveDraft || (otherChannel && m_sendingCount > 0)) {
        m_selectedCommandId.clear();
        resetDraft();
    }
    // Picked files belong to the channel they were picked in.
    if (otherChannel || leaveDraft)
        m_attachments->clearAttachments();
    // A send that failed while its channel was not shown comes back when the user returns to that
    // channel.
    if (otherChannel && m_failed.contains(channelId))
        restore(m_failed.take(channelId));
    if (changed) {
        emit channelChanged();
        emit replyChanged();
    }
}

void Composer::setCommands(const QList<ServerCommand> &commands)
{
    if (commands == m_commands)
        return;
    change([&] { m_commands = commands; }, false);
}

void Composer::edit(const QString &text, int caret)
{
    // Typing notices go out only for real text changes that leave text, in a selected channel, and
    // only when the throttle allows one.
    const bool textChanged = text != m_draft.text();
    DraftField::edit(text, caret);
    if (textChanged && !text.isEmpty() && !m_channelId.isEmpty() && m_typing->tryAcquire() &&
        m_services.sendTyping)
        m_services.sendTyping(m_channelId);
}

bool Composer::handleKey(int key, int modifiers)
{
    if (commandListOpen()) {
        const int count = int(m_commandItems.size());
        switch (key) {
        case Qt::Key_Down:
            // Wraps around, e.g. with 3 items Down from 2 gives 0, and Up from 0 gives (0 + 3 - 1)
            // % 3 = 2.
            m_activeCommand = (m_activeCommand + 1) % count;
            m_commandModel->setItems(m_commandItems, m_activeCommand);
            emit commandListChanged();
            return true;
        case Qt::Key_Up:
            m_activeCommand = (m_activeCommand + count - 1) % count;
            m_commandModel->setItems(m_commandItems, m_activeCommand);
            emit commandListChanged();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Tab:
            applyCommand(m_activeCommand);
            return true;
        default:
            break;
        }
    }
    return DraftField::handleKey(key, modifiers);
}

void Composer::applyCommand(int index)
{
    const std::optional<CommandToken> token = commandToken(m_draft.text());
    // Does nothing when the caret text holds no command token or the index is outside the current
    // suggestions.
    if (!token || index < 0 || index >= m_commandItems.size())
        return;
    const ServerCommand command = m_commandItems.at(index);
    change(
        [&] {
            const QString &text = m_draft.text();
            // A blank is added only if none already follows the token, and the caret lands one
            // past the name, just after that blank.
            const bool blankAfter = token->end < text.size() && text.at(token->end).isSpace();
            const QString replacement = blankAfter ? command.name : command.name + u' ';
            m_draft.replace(token->start, token->end, replacement, token->start + command.name.size() + 1);
            m_selectedCommandId = command.id;
        },
        true);
    emit focusRequested();
}

void Composer::afterChange()
{
    const QString &text = m_draft.text();
    const std::optional<QString> query = commandQuery(text, m_draft.caret());
    QList<ServerCommand> items = query ? commandSuggestions(m_commands, *query) : QList<ServerCommand>();
    const bool listWasOpen = commandListOpen();
    const int activeBefore = m_activeCommand;
    m_commandItems = std::move(items);
    // Keeps the highlight inside the new list, e.g. active 4 with a list shrunk to 2 items becomes
    // 1; an empty list resets it to 0.
    m_activeCommand =
        m_commandItems.isEmpty() ? 0 : std::min(m_activeCommand, int(m_commandItems.size()) - 1);
    m_commandModel->setItems(m_commandItems, m_activeCommand);
    // Also emitted whenever the list stays open, since its items may have changed with the text.
    if (listWasOpen != commandListOpen() || activeBefore != m_activeCommand || commandListOpen())
        emit commandListChanged();

    const ParsedCommand parsed = parseCommand(text);
    // A picked command is forgotten once it leaves `m_commands` or the typed name no longer
    // matches it.
    if (!m_selectedCommandId.isEmpty()) {
        const auto selected =
            std::find_if(m_commands.cbegin(), m_commands.cend(),
                         [&](const ServerCommand &c) { return c.id == m_selectedCommandId; });
        if (selected == m_commands.cend() || selected->name != parsed.name)
            m_selectedCommandId.clear();
    }
    // The picked id lets `resolveCommand` choose among commands sharing a name; when nothing
    // resolves and several share the name, `runSend` refuses with the ambiguity message.
    std::optional<ServerCommand> resolved = resolveCommand(m_commands, parsed.name, m_selectedCommandId);
    if (resolved != m_resolved) {
        m_resolved = std::move(resolved);
        emit commandBarChanged();
    }
    // `m_canSend` caches the last emitted value, so the signal fires only on a real change.
    if (canSend() != m_canSend) {
        m_canSend = canSend();
        emit canSendChanged();
    }
}

void Composer::send()
{
    runSend();
}

void Composer::clearReply()
{
    if (m_store && !m_channelId.isEmpty())
        m_store->clearReplyTarget(m_channelId);
}

void Composer::setSending(int count)
{
    if (count == m_sendingCount)
        return;
    m_sendingCount = count;
    emit sendingChanged();
    // `canSend` depends on the running count, so it is recomputed whenever the count moves.
    afterChange();
}

void Composer::rebuild(const QString &content)
{
    const MentionResolver resolver = m_services.resolver ? m_services.resolver() : MentionResolver();
    resetDraft(decodeMentions(content, resolver));
}

void Composer::succeeded(const QString &channelId, const std::optional<Message> &reply,
                         const QStringList &fileIds)
{
    // The reply target goes only while it is still the one this send answered.
    const std::optional<Message> target = m_store ? m_store->replyTarget(channelId) : std::nullopt;
    // The reply is cleared only if the target is still the message this send answered, not one
    // chosen while the send ran.
    if (m_store && reply && target && target->id == reply->id)
        m_store->clearReplyTarget(channelId);
    // The result belongs to a channel that is no longer shown, so the current draft is left alone.
    if (channelId != m_channelId)
        return;
    m_selectedCommandId.clear();
    // Files picked while the send ran stay for the next one.
    for (const QString &id : fileIds)
        m_attachments->removeAttachment(id);
    resetDraft();
}

void Composer::failed(const QString &channelId, FailedSend send)
{
    if (channelId != m_channelId) {
        // Kept until `setChannel` returns to that channel; a later failure there replaces the
        // earlier one.
        m_failed.insert(channelId, std::move(send));
        return;
    }
    // In the shown channel the failed content replaces the field even if new text was typed, so
    // `restore` then keeps it.
    rebuild(send.content);
    restore(std::move(send));
}

void Composer::restore(FailedSend send)
{
    // Text typed since then is not overwritten.
    if (m_draft.text().trimmed().isEmpty())
        rebuild(send.content);
    // Failed files go back in front of any files picked since.
    m_attachments->insertAttachments(0, send.files);
    // The old reply target comes back only when no other reply was chosen meanwhile.
    if (m_store && send.reply && !m_store->replyTarget(m_channelId))
        m_store->setReplyTarget(m_channelId, *send.reply);
}

QCoro::Task<> Composer::runSend()
{
    const QString text = m_draft.text().trimmed();
    const QString content = m_draft.encoded().trimmed();
    // Copied because the user may switch channels while the send awaits; every later step uses
    // this copy.
    const QString channelId = m_channelId;
    const bool withFiles = m_attachments->hasAttachments();
    if ((text.isEmpty() && !withFiles) || m_sendingCount > 0 || channelId.isEmpty())
        co_return;
    const ParsedCommand parsed = parseCommand(m_draft.text());
    const bool slash = !parsed.name.isEmpty();
    const std::optional<ServerCommand> command = slash ? m_resolved : std::nullopt;
    // A slash text whose name matches several commands, with none picked, is not sent as plain
    // text.
    if (slash && !command && commandsNamed(m_commands, parsed.name) > 1) {
        if (m_services.toastError)
            m_services.toastError(i18n::translate(QStringLiteral("chat.command.ambiguous")));
        co_return;
    }
    const std::optional<Message> reply = m_store ? m_store->replyTarget(channelId) : std::nullopt;
    // Commands carry neither files nor a reply, so such a send is refused rather than dropping
    // them.
    if (command && (withFiles || reply)) {
        if (m_services.toastError)
            m_services.toastError(i18n::translate(QStringLiteral("chat.command.attachmentsUnsupported")));
        co_return;
    }

    // The files of this send, uploaded from its own list; the picked list on screen mirrors
    // their progress while it still holds them.
    AttachmentList files;
    // The send uploads from its own copy, so files picked or removed on screen meanwhile do not
    // change it, while `dataChanged` copies progress back by id.
    files.insertAttachments(0, m_attachments->items());
    QStringList fileIds;
    for (const AttachmentDraft &entry : files.items())
        fileIds.append(entry.id);
    connect(&files, &QAbstractItemModel::dataChanged, this,
            [this, &files](const QModelIndex &from, const QModelIndex &to) {
                for (int row = from.row(); row <= to.row(); ++row) {
                    const AttachmentDraft &entry = files.items().at(row);
                    m_attachments->replaceAttachment(entry.id, entry);
                }
            });

    // After each await the composer may be gone; returning then avoids touching its members.
    QPointer<Composer> self(this);
    // Raised before the first await so `canSend` turns false and a second `send` is refused.
    setSending(m_sendingCount + 1);
    std::optional<ApiError> failure;
    QString fallback = QStringLiteral("chat.sendFailed");
    if (command) {
        const ApiResult<void> result = co_await m_transport->executeCommand(channelId, command->id, text);
        if (!self)
            co_return;
        if (!result)
            failure = result.error();
    } else {
        QList<OutgoingAttachment> outgoing;
        if (withFiles) {
            ApiResult<QList<OutgoingAttachment>> uploaded;
            if (m_services.uploadAttachments)
                uploaded = co_await m_services.uploadAttachments(channelId, &files);
            if (!self)
                co_return;
            if (uploaded) {
                outgoing = uploaded.value();
            } else {
                failure = uploaded.error();
                // The upload fallback text is used only when the failing step was the upload.
                fallback = QStringLiteral("chat.uploadFailed");
            }
        }
        // The message is sent only if every file uploaded; a failed upload skips the send.
        if (!failure) {
            ChannelMessageDraft draft;
            draft.content = content;
            draft.replyToMessageId = reply ? std::optional<QString>(reply->id) : std::nullopt;
            draft.attachments = outgoing;
            const ApiResult<Message> result = co_await m_transport->send(channelId, std::move(draft));
            if (!self)
                co_return;
            if (!result)
                failure = result.error();
        }
    }
    if (failure) {
        qCWarning(lcComposer) << "send failed:" << failure->status << failure->code;
        // The send's own files, with their upload state, are handed back rather than the on-screen
        // list.
        failed(channelId, FailedSend{content, files.items(), reply});
        if (m_services.toastError)
            m_services.toastError(i18n::errorText(*failure, fallback));
    } else {
        // `fileIds` was taken before any await, so only the files of this send are removed.
        succeeded(channelId, reply, fileIds);
    }
    setSending(m_sendingCount - 1);
    emit focusRequested();
}
