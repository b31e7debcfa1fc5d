#pragma once

#include "records/Conversation.h"
#include "records/Message.h"
#include "timeline/MessageStore.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

// Every conversation of the signed-in user (summaries) with the loaded messages of each,
// their paging cursors and load flags, and the conversation the center shows.
//
// The messages live in a MessageStore of their own whose lists are keyed by conversation id,
// so that the channel timeline's model and rows show them unchanged. A conversation message
// names its conversation in `conversationId`; the message store files a message under its
// `channelId`, so the two are swapped on the way in and out (storedForm(), conversationForm()
// in the .cpp) and nowhere else.
class ConversationStore : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the conversations module")
    Q_PROPERTY(QString activeConversationId READ activeConversationId NOTIFY activeConversationIdChanged)
    Q_PROPERTY(int count READ count NOTIFY summariesChanged)

public:
    explicit ConversationStore(QObject *parent = nullptr);
    ~ConversationStore() override;

    // ---- reading
    QString activeConversationId() const { return m_activeConversationId; }
    int count() const { return int(m_summaries.size()); }
    const QHash<QString, Conversation> &summaries() const { return m_summaries; }
    const Conversation *summary(const QString &conversationId) const;
    // The loaded messages of a conversation, oldest first.
    QList<Message> messages(const QString &conversationId) const;
    bool hasMore(const QString &conversationId) const { return m_messages->hasMore(conversationId); }
    std::optional<QString> oldestId(const QString &conversationId) const
    {
        return m_messages->oldestId(conversationId);
    }
    bool loading(const QString &conversationId) const { return m_messages->loading(conversationId); }
    // The lists as a message store (keyed by conversation id) for the timeline's model.
    MessageStore *messageStore() const { return m_messages.get(); }

    // ---- operations
    void setActiveConversation(const QString &conversationId); // empty: none
    void setConversationSummaries(const QList<Conversation> &conversations);
    // A summary without members (only an id to open) is kept only while nothing else is known.
    void upsertConversationSummary(const Conversation &conversation);
    void setMessages(const QString &conversationId, const QList<Message> &messages, bool hasMore,
                     const std::optional<QString> &oldestId);
    void prependMessages(const QString &conversationId, const QList<Message> &messages, bool hasMore,
                         const std::optional<QString> &oldestId);
    void setLoading(const QString &conversationId, bool loading);
    // Keyed by the message's conversationId; false when the id is already there.
    bool appendMessage(const Message &message);
    bool updateMessage(const Message &message);
    bool setConversationMessageReactions(const QString &conversationId, const QString &messageId,
                                         const QList<Reaction> &reactions);
    bool deleteMessage(const QString &conversationId, const QString &messageId);
    // Members, last messages, messages and reply references of that user take the patch.
    void updateUserProfile(const QString &userId, const AuthorProfilePatch &patch);
    void reset();

signals:
    void activeConversationIdChanged();
    // The set of summaries was replaced / one summary was inserted or replaced.
    void summariesChanged();
    void summariesReplaced();
    void summaryUpserted(const QString &conversationId);
    // The number of messages of a conversation changed (appended, prepended, replaced, removed).
    void messageCountChanged(const QString &conversationId);

private:
    QString m_activeConversationId;
    QHash<QString, Conversation> m_summaries;
    std::unique_ptr<MessageStore> m_messages;
};
