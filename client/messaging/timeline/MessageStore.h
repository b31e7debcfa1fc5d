#pragma once

#include "records/Message.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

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
//
// A channel can hold a hundred thousand messages, so rows are kept compact (UTF-8 content,
// binary ids and times, one shared author record, the rarely used parts behind one pointer)
// and a `Message` is built when a caller reads one.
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
    // The message at `row` (0 = oldest), built from the stored row; none when out of range.
    std::optional<Message> at(const QString &channelId, int row) const;
    std::optional<Message> find(const QString &channelId, const QString &messageId) const;
    // The id of the message at `row`, or an empty string.
    QString idAt(const QString &channelId, int row) const;
    // Grows with every change of any list; a reader that keeps built messages compares it.
    quint64 revision() const { return m_revision; }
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
    // list replaces it (cursors included) as an opening would. Held messages the page shows
    // changed are updated, and those it no longer shows between its first and last held
    // message (deleted meanwhile) are removed. True when the list was replaced.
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
    // The author fields of a message; rows point at one shared copy per distinct author.
    struct Author
    {
        QString id;
        QString displayName;
        std::optional<QString> avatarUrl;
        std::optional<QString> username;
        bool operator==(const Author &) const = default;
    };
    friend size_t qHash(const Author &author, size_t seed) noexcept;

    // A message id in the service's UUID form ("8-4-4-4-12" lower-case hexadecimal digits)
    // as its 16 bytes.
    struct BinaryId
    {
        quint64 high = 0;
        quint64 low = 0;
        bool operator==(const BinaryId &) const = default;
        friend size_t qHash(const BinaryId &id, size_t seed) noexcept
        {
            return qHashMulti(seed, id.high, id.low);
        }
    };

    // A time as the service writes it, kept as milliseconds when one of its two usual forms
    // ("YYYY-MM-DDTHH:MM:SSZ", or with ".mmm") gives it back unchanged, else as text.
    enum class TimeForm : quint8
    {
        Absent,  // null (an empty createdAt)
        Seconds, // "YYYY-MM-DDTHH:MM:SSZ"
        Millis,  // "YYYY-MM-DDTHH:MM:SS.mmmZ"
        Text,    // the text in Unusual
    };

    // Values that do not fit the compact forms, seldom seen from the service.
    struct Unusual
    {
        QString textId;         // an id that is not a lower-case UUID
        QString channelId;      // when the message's channel is not the list's
        QString conversationId; // likewise
        QString createdAt;      // times in another form
        QString editedAt;
        QString pinnedAt;
    };

    // The message a stored message answers.
    struct StoredReply
    {
        QByteArray content; // packed text
        quint32 author = 0; // index in m_authors (without a username)
        bool isDeleted = false;
        bool contentUtf16 = false;
    };

    // What most messages lack: replies, previews, files, reactions, edit and pin times, and
    // the values that do not fit the compact forms of the row.
    struct RowExtra
    {
        std::unique_ptr<Unusual> unusual;
        std::unique_ptr<StoredReply> replyTo;
        std::unique_ptr<LinkPreview> linkPreview;
        QList<Attachment> attachments;
        qint64 editedAtMs = 0;
        qint64 pinnedAtMs = 0;
        quint32 reactions = 0; // index in m_reactionLists; 0: none
        TimeForm editedAt = TimeForm::Absent;
        TimeForm pinnedAt = TimeForm::Absent;
    };

    // Where a row's text lies in its channel's arena.
    struct TextSpan
    {
        quint32 block = 0;
        quint32 offset = 0;
        quint32 size = 0;
    };

    // The content of a channel's rows, one after another in large blocks: a string of its
    // own per row would cost a heap block and a header each, a fifth of the text again.
    // Replaced and removed rows leave their text behind until it outweighs the rest.
    class TextArena
    {
    public:
        TextSpan add(QByteArrayView bytes);
        QByteArrayView view(TextSpan span) const
        {
            return span.size == 0 ? QByteArrayView()
                                  : QByteArrayView(m_blocks[span.block].data.get() + span.offset, span.size);
        }
        void release(TextSpan span) { m_unused += span.size; }
        // Whether the text left behind is worth copying the rest for.
        bool wasteful() const { return m_unused > 1024 * 1024 && m_unused * 2 > m_used; }
        void clear() { *this = TextArena(); }

    private:
        struct Block
        {
            std::unique_ptr<char[]> data;
            quint32 capacity = 0;
            quint32 used = 0;
        };
        std::vector<Block> m_blocks;
        qint64 m_used = 0;   // bytes handed out
        qint64 m_unused = 0; // of those, bytes of rows that are gone
    };

    // One stored message.
    struct Row
    {
        enum Flag : quint8
        {
            BinaryIdFlag = 1,   // the id is `id`; else unusual->textId
            Deleted = 2,        // isDeleted
            ContentUtf16 = 4,   // `content` holds UTF-16 (text UTF-8 cannot carry)
            ForeignChannel = 8, // channelId and conversationId are in unusual
        };
        BinaryId id;
        qint64 createdAtMs = 0;
        std::unique_ptr<RowExtra> extra;
        TextSpan content;   // packed text in the channel's arena: UTF-8, or UTF-16 with ContentUtf16
        quint32 author = 0; // index in m_authors
        TimeForm createdAt = TimeForm::Absent;
        quint8 flags = 0;
    };

    // A reaction list as a key of the pool of distinct lists.
    struct ReactionList
    {
        QList<Reaction> list;
        bool operator==(const ReactionList &) const = default;
        friend size_t qHash(const ReactionList &key, size_t seed) noexcept
        {
            for (const Reaction &r : key.list)
                seed = qHashMulti(seed, r.key, int(r.kind), r.unicodeEmoji.value_or(QString()),
                                  r.customEmoji ? r.customEmoji->id : QString(), r.count,
                                  r.reactedByCurrentUser);
            return seed;
        }
    };

    // One channel's list. A row's key is its position plus `frontKey`, so putting rows in
    // front or at the end never renumbers the others; only a removal does.
    struct Channel
    {
        QString id;
        std::deque<Row> rows;
        QHash<BinaryId, qint64> binaryKeys; // message id -> key, for UUID ids
        QHash<QString, qint64> textKeys;    // message id -> key, for other ids
        TextArena text;
        qint64 frontKey = 0;
        bool hasMore = false;
        std::optional<QString> oldestId;
        bool loading = false;

        int rowOf(const QString &messageId) const;
        bool contains(const QString &messageId) const { return rowOf(messageId) >= 0; }
        qint64 &key(const Row &row);
        void setKey(const Row &row, qint64 key);
        void removeKey(const Row &row);
        void clear();
        // Gives the text of a row that goes (replaced or removed) back, and packs the arena
        // again when enough of it is unused.
        void releaseText(TextSpan span);
    };

    Channel *channel(const QString &channelId) const;
    Channel &ensure(const QString &channelId);
    void setCursors(const QString &channelId, Channel &channel, bool hasMore,
                    const std::optional<QString> &oldestId);
    void appendRows(const QString &channelId, Channel &channel, const QList<Message> &messages);
    void insertRows(const QString &channelId, Channel &channel, int at, const QList<Message> &messages);
    Row makeRow(Channel &channel, const Message &message);
    Message build(const Channel &channel, const Row &row) const;
    static std::optional<BinaryId> binaryId(QStringView id);
    static QString idText(const BinaryId &id);
    static QString idOf(const Row &row);
    static RowExtra &extraOf(Row &row);
    static Unusual &unusualOf(Row &row);
    // Writes `text` into `ms` and `form`, or sets TimeForm::Text for the caller to keep it.
    static void encodeTime(const QString &text, qint64 &ms, TimeForm &form);
    static QString decodeTime(qint64 ms, TimeForm form);
    void setReactions(Row &row, const QList<Reaction> &reactions);
    quint32 authorIndex(Author author);
    quint32 reactionListIndex(const QList<Reaction> &reactions);
    // Makes a value use the copy in m_shared of a string many rows repeat.
    void share(QString &value);
    void share(std::optional<QString> &value);

    // Shared pointers keep a channel in place while others are added.
    QHash<QString, std::shared_ptr<Channel>> m_channels;
    std::vector<Author> m_authors;
    QHash<Author, quint32> m_authorIndex;
    // Distinct reaction lists (few: the same emoji with the same counts recur); 0 is empty.
    std::vector<QList<Reaction>> m_reactionLists{{}};
    QHash<ReactionList, quint32> m_reactionListIndex;
    quint64 m_revision = 0;
    // Channel ids, author ids, names and avatars, reaction keys: each message read from the
    // service has copies of its own, while a few hundred distinct values serve a whole list.
    QSet<QString> m_shared;
    QHash<QString, Message> m_replyTargets;
    std::optional<JumpTarget> m_pendingJump;
    QString m_highlighted;
    bool m_jumpLoading = false;
};
