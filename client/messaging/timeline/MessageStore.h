#pragma once

#include "records/Message.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <deque>
#include <memory>
#include <optional>

// A message to open: from a notification, or from the pins or search panel.
struct JumpTarget
{
    enum class Source
    {
        Notification,
        Reply
    };
    std::optional<QString> serverId;
    QString channelId;
    QString messageId;
    Source source = Source::Notification;
    bool operator==(const JumpTarget &) const = default;
};

// The fields of a profile change that loaded messages take over.
struct AuthorProfilePatch
{
    std::optional<QString> displayName;
    std::optional<std::optional<QString>> avatarUrl; // set: replace (null included)
    std::optional<QString> username;
};

// The loaded messages of every text channel (oldest first, in the order the service
// delivered them, ids unique per channel), their paging cursors and load flags, the
// reply target of each channel's composer, the pending jump and the highlighted message.
// Each change is announced row by row so that a view model can follow it without a reset.
class MessageStore : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the messaging module")
    Q_PROPERTY(QString highlightedMessageId READ highlightedMessageId NOTIFY highlightedMessageIdChanged)
    Q_PROPERTY(bool jumpLoading READ jumpLoading NOTIFY jumpLoadingChanged)

public:
    using QObject::QObject;
    ~MessageStore() override;

    // ---- reading
    bool hasList(const QString &channelId) const { return m_channels.contains(channelId); }
    Q_INVOKABLE int count(const QString &channelId) const;
    // The message at `row` (0 = oldest), or null.
    const Message *at(const QString &channelId, int row) const;
    const Message *find(const QString &channelId, const QString &messageId) const;
    // Row of the message, or -1.
    Q_INVOKABLE int rowOf(const QString &channelId, const QString &messageId) const;
    // A copy of the channel's list (tests, small lists).
    QList<Message> messages(const QString &channelId) const;
    Q_INVOKABLE bool hasMore(const QString &channelId) const;
    std::optional<QString> oldestId(const QString &channelId) const;
    Q_INVOKABLE bool loading(const QString &channelId) const;
    std::optional<Message> replyTarget(const QString &channelId) const;
    std::optional<JumpTarget> pendingJumpTarget() const { return m_pendingJump; }
    QString highlightedMessageId() const { return m_highlighted; }
    bool jumpLoading() const { return m_jumpLoading; }

    // ---- operations
    void setMessages(const QString &channelId, const QList<Message> &messages, bool hasMore,
                     const std::optional<QString> &oldestId);
    // Incoming ids already in the list are dropped; the rest go in front in their order.
    void prependMessages(const QString &channelId, const QList<Message> &messages, bool hasMore,
                         const std::optional<QString> &oldestId);
    // Keyed by the message's channelId; false when its id is already in the list.
    bool appendMessage(const Message &message);
    // Whole-record replacement of the message with the same id; false when not loaded.
    bool updateMessage(const Message &message);
    bool setMessageReactions(const QString &channelId, const QString &messageId,
                             const QList<Reaction> &reactions);
    void updateAuthorProfile(const QString &userId, const AuthorProfilePatch &patch);
    bool deleteMessage(const QString &channelId, const QString &messageId);
    // The latest page fetched again after the hub came back: messages not in the list join
    // it in the page's order, in front of the first later page message the list holds (a
    // live message that arrived before the page) or else at the end; a page that shares no message with the
    // list replaces it (cursors included) as an opening would. True when the list was replaced.
    bool mergeLatestPage(const QString &channelId, const QList<Message> &messages, bool hasMore,
                         const std::optional<QString> &oldestId);
    void setLoading(const QString &channelId, bool loading);
    void setReplyTarget(const QString &channelId, const Message &message);
    void clearReplyTarget(const QString &channelId);
    // Nothing changes when the same target is already pending while a jump runs.
    void queueJumpTarget(const JumpTarget &target);
    void clearPendingJumpTarget();
    void setHighlightedMessageId(const QString &messageId); // empty: none
    void setJumpLoading(bool loading);
    void reset();

signals:
    // The channel's list is about to be replaced / was replaced as a whole.
    void listAboutToBeReplaced(const QString &channelId);
    void listReplaced(const QString &channelId);
    // Rows [first, first + count) are about to appear / appeared.
    void rowsAboutToBeInserted(const QString &channelId, int first, int count);
    void rowsInserted(const QString &channelId, int first, int count);
    void rowAboutToBeRemoved(const QString &channelId, int row);
    void rowRemoved(const QString &channelId, int row);
    // The message at `row` was replaced or changed.
    void rowChanged(const QString &channelId, int row);
    // hasMore, oldestId or loading of the channel changed.
    void channelStateChanged(const QString &channelId);
    void replyTargetChanged(const QString &channelId);
    void pendingJumpTargetChanged();
    void highlightedMessageIdChanged();
    void jumpLoadingChanged();
    // Every list is about to go / is gone (sign-out).
    void storeAboutToBeReset();
    void storeReset();

private:
    // One channel's list. A row's key is its position plus `frontKey`, so putting rows in
    // front or at the end never renumbers the others; only a removal does.
    struct Channel
    {
        std::deque<Message> rows;
        QHash<QString, qint64> keys; // message id -> key
        qint64 frontKey = 0;
        bool hasMore = false;
        std::optional<QString> oldestId;
        bool loading = false;

        int rowOf(const QString &messageId) const;
    };

    Channel *channel(const QString &channelId) const;
    Channel &ensure(const QString &channelId);
    void setCursors(const QString &channelId, Channel &channel, bool hasMore,
                    const std::optional<QString> &oldestId);
    void appendRows(const QString &channelId, Channel &channel, const QList<Message> &messages);
    void insertRows(const QString &channelId, Channel &channel, int at, const QList<Message> &messages);
    // Makes a stored message use the copies in m_shared of the strings many rows repeat.
    void shareStrings(Message &message);
    void share(QString &value);
    void share(std::optional<QString> &value);

    // Shared pointers keep a channel in place while others are added.
    QHash<QString, std::shared_ptr<Channel>> m_channels;
    // Channel ids, author ids, names and avatars, reaction keys: each message read from the
    // service has copies of its own, while a few hundred distinct values serve a whole list.
    QSet<QString> m_shared;
    QHash<QString, Message> m_replyTargets;
    std::optional<JumpTarget> m_pendingJump;
    QString m_highlighted;
    bool m_jumpLoading = false;
};
