#pragma once

#include "mentions/MentionTokens.h"
#include "timeline/TimelineRules.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <functional>
#include <optional>

#include "records/Message.h"

class MessageStore;
class UnreadStore;

// How one kind of list shows its rows. Channels group consecutive rows and read mention
// tokens; conversations show every row in full with its content as typed, and a message
// that carries a server invite as an invite card.
struct TimelineFlavour
{
    bool groupRows = true;
    bool mentionTokens = true;
    bool inviteCards = false;

    static TimelineFlavour conversation() { return {false, false, true}; }
};

// What rows read besides the message: the signed-in user, their membership and the labels
// of mentions. Every member may be left unset.
struct TimelineRowContext
{
    TimelineFlavour flavour;
    std::function<QString()> currentUserId;
    // joinedAt of the signed-in user in the server of the channel, when known.
    std::function<std::optional<QString>(const QString &channelId)> joinedAt;
    MentionResolver mentions;
};

// One channel's list in MessageStore as rows, oldest first: an older page arrives as rows
// inserted at the front, a live message as a row at the end, an edit or a reaction as a
// change of one row. A replaced list (a reload) keeps the rows it still holds; only a new
// channel or a list that shares no row with the one shown resets the model.
class TimelineModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the messaging module")
    Q_PROPERTY(QString channelId READ channelId WRITE setChannelId NOTIFY channelIdChanged)
    Q_PROPERTY(int count READ rowCountProperty NOTIFY countChanged)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY channelStateChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY channelStateChanged)

public:
    enum Role
    {
        IdRole = Qt::UserRole + 1,
        AuthorIdRole,
        AuthorNameRole,
        AuthorAvatarUrlRole,
        AvatarLetterRole,
        ContentRole,
        SegmentsRole,
        ContentHtmlRole,
        // What a text item shows: the content itself, or StyledText markup when the row has
        // mentions, links or the edited mark (ContentStyledRole). A link's href is its index
        // in LinksRole.
        ContentTextRole,
        ContentStyledRole,
        // The content with mentions as "@" labels and no markup (accessible name).
        PlainContentRole,
        HasTextRole,
        CreatedAtRole,
        ShowHeaderRole,
        // A day separator stands above the row: it was sent on another day than the row before.
        DaySeparatorRole,
        UnreadRecentRole,
        HighlightedRole,
        HasReplyRole,
        ReplyAuthorRole,
        ReplyPreviewRole,
        ReplyDeletedRole,
        EditedRole,
        PinnedRole,
        OwnRole,
        DeletedRole,
        AttachmentsRole,
        ReactionsRole,
        LinkPreviewRole,
        // The server invite code the row's content carries (empty: none, or a list without
        // invite cards).
        InviteCodeRole,
        // The addresses of the content's links, in their order.
        LinksRole,
    };
    Q_ENUM(Role)

    explicit TimelineModel(MessageStore *store, UnreadStore *unread = nullptr, QObject *parent = nullptr);

    void setContext(TimelineRowContext context);
    QString channelId() const { return m_channelId; }
    void setChannelId(const QString &channelId);
    bool hasMore() const;
    bool loading() const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Whether row `row` opens a group, and carries the unread-recent mark (for C++ callers).
    bool showsHeader(int row) const;
    bool startsDay(int row) const;
    bool isUnreadRecent(int row) const;
    // The membership or the mention labels changed: the marks and contents are read again.
    void refreshContext();

signals:
    void channelIdChanged();
    void countChanged();
    void channelStateChanged();
    // Rows are about to be put in front of existing ones (an older page) / were put there:
    // the view keeps the row it shows at the top in place across the two.
    void olderRowsAboutToBeInserted();
    void olderRowsInserted(int count);

private:
    int rowCountProperty() const { return rowCount(); }
    // The message of `row`, built by the store and kept for the next reads of the same
    // row (a delegate reads every role in turn); valid until four other rows are read.
    const Message *message(int row) const;
    // The content's pieces: mentions and text, or the whole text where the flavour reads no tokens.
    QList<ContentSegment> contentOf(const Message &message) const;
    QVariantList segments(const Message &message) const;
    QString contentHtml(const Message &message) const;
    QString contentMarkup(const Message &message) const;
    QStringList links(const Message &message) const;
    void changeRows(int first, int last, const QList<int> &roles = {});
    void replaceRows();

    QPointer<MessageStore> m_store;
    QPointer<UnreadStore> m_unread;
    TimelineRowContext m_context;
    QString m_channelId;
    QString m_highlighted;
    bool m_resetting = false;
    bool m_prepending = false;
    // The ids of the rows shown while a replaced list is announced row by row.
    std::optional<QStringList> m_shown;

    struct CachedRow
    {
        quint64 revision = 0;
        int row = -1;
        std::optional<Message> message;
    };
    mutable std::array<CachedRow, 4> m_cache;
    mutable std::size_t m_nextCached = 0;
};
