/*
 * Presents one channel's messages from the message store as a list model, turning the store's
 * per-channel signals into row inserts, removals, changes and resets while ignoring every other
 * channel. A reload of the shown channel becomes a short series of row removals and inserts: the
 * shown ids are snapshotted before the replacement and compared with the new list after it. Row
 * data is built on demand from a small ring cache of messages keyed by store row and store
 * revision. The row context supplies the current user, mention lookup, join time and display
 * flavour. Content comes out three ways: segments for delegates, rich text, and cheaper StyledText
 * with numbered links.
 */
#include "timeline/TimelineModel.h"

#include "i18n/Localisation.h"
#include "notifications/UnreadStore.h"
#include "records/Message.h"
#include "timeline/MessageLinks.h"
#include "timeline/MessageStore.h"

#include <QHash>
#include <QSet>
#include <QVariantMap>

#include <algorithm>

TimelineModel::TimelineModel(MessageStore *store, UnreadStore *unread, QObject *parent)
    : QAbstractListModel(parent), m_store(store), m_unread(unread)
{
    // An empty open-channel id matches no channel, so with nothing open every per-channel store
    // signal is ignored.
    const auto mine = [this](const QString &channelId) {
        return !m_channelId.isEmpty() && channelId == m_channelId;
    };
    // A list replaced while it is shown (a reload of the open channel) keeps the rows it
    // still holds, so that their delegates (an editor in use, say) stay; an empty list is
    // simply reset.
    connect(store, &MessageStore::listAboutToBeReplaced, this, [this, mine](const QString &channelId) {
        if (!mine(channelId))
            return;
        // With no rows shown there is nothing to keep: a reset begins here, and m_resetting makes
        // rowCount and message report nothing until listReplaced ends it.
        if (rowCount() == 0) {
            beginResetModel();
            m_resetting = true;
            return;
        }
        // Otherwise the shown ids are snapshotted; while m_shown is set, rowCount reports the
        // snapshot's size and message looks rows up by id, so the view keeps a consistent picture
        // while the store already holds the new list.
        QStringList ids;
        ids.reserve(rowCount());
        for (int row = 0; row < rowCount(); ++row)
            ids.append(m_store->idAt(m_channelId, row));
        m_shown = std::move(ids);
    });
    connect(store, &MessageStore::listReplaced, this, [this, mine](const QString &channelId) {
        if (!mine(channelId))
            return;
        // A snapshot means rows were shown and are now diffed; otherwise the reset begun at the
        // announcement ends here.
        if (m_shown) {
            replaceRows();
        } else if (m_resetting) {
            m_resetting = false;
            endResetModel();
            emit countChanged();
        }
    });
    connect(store, &MessageStore::rowsAboutToBeInserted, this,
            [this, mine](const QString &channelId, int first, int count) {
                if (!mine(channelId))
                    return;
                // An insert at row 0 into a non-empty list is an older page, and the signals
                // around it let the view keep its scroll position; into an empty list it is a
                // plain insert.
                m_prepending = first == 0 && rowCount() > 0;
                if (m_prepending)
                    emit olderRowsAboutToBeInserted();
                beginInsertRows(QModelIndex(), first, first + count - 1);
            });
    connect(store, &MessageStore::rowsInserted, this,
            [this, mine](const QString &channelId, int first, int count) {
                if (!mine(channelId))
                    return;
                endInsertRows();
                emit countChanged();
                // Example: 50 rows shown and 20 older ones inserted at 0: rows 0 to 19 are
                // announced, olderRowsInserted(20) is emitted, and row 20, the former first row,
                // has its header and day separator recomputed.
                if (m_prepending) {
                    m_prepending = false;
                    emit olderRowsInserted(count);
                }
                // The row after the new ones may now continue their group or their day.
                if (first + count < rowCount())
                    changeRows(first + count, first + count, {ShowHeaderRole, DaySeparatorRole});
            });
    connect(store, &MessageStore::rowAboutToBeRemoved, this, [this, mine](const QString &channelId, int row) {
        if (mine(channelId))
            beginRemoveRows(QModelIndex(), row, row);
    });
    connect(store, &MessageStore::rowRemoved, this, [this, mine](const QString &channelId, int row) {
        if (!mine(channelId))
            return;
        endRemoveRows();
        emit countChanged();
        // The row that followed the removed one now sits at `row` with a new predecessor, so its
        // header and separator are recomputed; nothing follows when the last row was removed.
        if (row < rowCount())
            changeRows(row, row, {ShowHeaderRole, DaySeparatorRole});
    });
    connect(store, &MessageStore::rowChanged, this, [this, mine](const QString &channelId, int row) {
        if (!mine(channelId))
            return;
        changeRows(row, row);
        // The next row's header and separator are judged against this row, so they may change as
        // well.
        if (row + 1 < rowCount())
            changeRows(row + 1, row + 1, {ShowHeaderRole, DaySeparatorRole});
    });
    connect(store, &MessageStore::channelStateChanged, this, [this, mine](const QString &channelId) {
        if (mine(channelId))
            emit channelStateChanged();
    });
    // Not filtered by channel: the previous and the new highlighted row are both refreshed when
    // found in the open channel, and an id not loaded there (rowOf below 0) is skipped.
    connect(store, &MessageStore::highlightedMessageIdChanged, this, [this] {
        const QString previous = m_highlighted;
        m_highlighted = m_store->highlightedMessageId();
        for (const QString &id : {previous, m_highlighted}) {
            const int row = id.isEmpty() ? -1 : m_store->rowOf(m_channelId, id);
            if (row >= 0)
                changeRows(row, row, {HighlightedRole});
        }
    });
    // A reset of the whole store empties the model until storeReset, which also re-announces the
    // channel state, since loading and hasMore read from the store.
    connect(store, &MessageStore::storeAboutToBeReset, this, [this] {
        beginResetModel();
        m_resetting = true;
    });
    connect(store, &MessageStore::storeReset, this, [this] {
        m_resetting = false;
        endResetModel();
        emit countChanged();
        emit channelStateChanged();
    });
    if (m_unread) {
        connect(m_unread, &UnreadStore::markersChanged, this, [this, mine](const QString &channelId) {
            // Every row's unread-recent flag reads the channel's markers, so the whole range is
            // refreshed.
            if (mine(channelId) && rowCount() > 0)
                changeRows(0, rowCount() - 1, {UnreadRecentRole});
        });
    }
    // Seeded here so that the first highlight change can also refresh the row highlighted before
    // it.
    m_highlighted = store->highlightedMessageId();
}

void TimelineModel::setContext(TimelineRowContext context)
{
    m_context = std::move(context);
    refreshContext();
}

void TimelineModel::refreshContext()
{
    // Only the roles that read the row context are refreshed; an empty list sends nothing.
    if (rowCount() > 0)
        changeRows(0, rowCount() - 1,
                   {UnreadRecentRole, SegmentsRole, ContentHtmlRole, ContentTextRole, PlainContentRole,
                    ReplyPreviewRole, OwnRole});
}

void TimelineModel::setChannelId(const QString &channelId)
{
    if (channelId == m_channelId)
        return;
    // The cache is keyed by store row, not by channel, so it is cleared with the channel; a
    // pending snapshot belonged to the channel left.
    beginResetModel();
    m_channelId = channelId;
    m_cache = {};
    m_shown.reset();
    endResetModel();
    emit channelIdChanged();
    emit countChanged();
    emit channelStateChanged();
}

bool TimelineModel::hasMore() const
{
    return m_store && m_store->hasMore(m_channelId);
}

bool TimelineModel::loading() const
{
    return m_store && m_store->loading(m_channelId);
}

int TimelineModel::rowCount(const QModelIndex &parent) const
{
    // During a reset the model reports no rows, so the view sees it empty until the reset ends.
    if (parent.isValid() || !m_store || m_channelId.isEmpty() || m_resetting)
        return 0;
    if (m_shown)
        return int(m_shown->size());
    return m_store->count(m_channelId);
}

// Turns the rows shown before a replacement into the new list's: the old rows the new list
// no longer holds (or holds out of their order) are removed, then the new ones inserted in
// ascending order, so that after each step the rows shown match the store's from the top.
void TimelineModel::replaceRows()
{
    // Example: shown [a, b, c] and new list [a, c, d] end as one removal of b at row 1 and one
    // insert of d at row 2.
    QStringList &shown = *m_shown;
    const int count = m_store->count(m_channelId);
    QStringList after;
    after.reserve(count);
    QHash<QString, int> rowOf;
    rowOf.reserve(count);
    for (int row = 0; row < count; ++row) {
        after.append(m_store->idAt(m_channelId, row));
        rowOf.insert(after.constLast(), row);
    }
    // Greedy pass: an old row is kept when it is in the new list and lower there than the last
    // kept one, so kept rows stay in the new order. In the example a (new row 0) and c (new row 1)
    // are kept, and b, absent, is not.
    std::vector<bool> kept(std::size_t(shown.size()), false);
    QSet<QString> keptIds;
    int last = -1;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const int row = rowOf.value(shown.at(i), -1);
        if (row > last) {
            kept[std::size_t(i)] = true;
            keptIds.insert(shown.at(i));
            last = row;
        }
    }
    // When no old row survives, a full reset replaces the removal and insertion of everything.
    if (keptIds.isEmpty()) {
        beginResetModel();
        m_shown.reset();
        endResetModel();
        emit countChanged();
        return;
    }
    // Runs of dropped rows are removed from the bottom up, so the indices of the runs still above
    // stay valid; in the example b goes as row 1.
    for (qsizetype i = shown.size() - 1; i >= 0;) {
        if (kept[std::size_t(i)]) {
            --i;
            continue;
        }
        const qsizetype end = i;
        while (i >= 0 && !kept[std::size_t(i)])
            --i;
        beginRemoveRows(QModelIndex(), int(i + 1), int(end));
        shown.remove(i + 1, end - i);
        endRemoveRows();
    }
    // Runs missing from the shown rows are inserted top down; since kept rows are already in new
    // order, after each run the shown rows up to `row` equal the new list's. In the example d
    // comes in as row 2.
    for (int row = 0; row < count;) {
        if (keptIds.contains(after.at(row))) {
            ++row;
            continue;
        }
        const int first = row;
        while (row < count && !keptIds.contains(after.at(row)))
            ++row;
        beginInsertRows(QModelIndex(), first, row - 1);
        for (int i = first; i < row; ++i)
            shown.insert(i, after.at(i));
        endInsertRows();
    }
    // With the snapshot dropped, rowCount and message read the store again, which now matches the
    // shown rows one for one.
    m_shown.reset();
    // The kept rows may have changed too (an edit, a reaction), and with them their groups.
    changeRows(0, count - 1);
    emit countChanged();
}

const Message *TimelineModel::message(int shownRow) const
{
    // A negative row is the predecessor asked for by showsHeader and startsDay for row 0, and
    // yields null.
    if (!m_store || m_resetting || shownRow < 0)
        return nullptr;
    // While a replacement is announced row by row, the rows shown are looked up by id.
    const int row = !m_shown                     ? shownRow
                    : shownRow < m_shown->size() ? m_store->rowOf(m_channelId, m_shown->at(shownRow))
                                                 : -1;
    // Example: snapshot [a, b, c] after the store dropped b: shown row 2 maps to c's store row 1,
    // and shown row 3 lies past the snapshot and gives null.
    if (row < 0)
        return nullptr;
    // Entries match on store row and store revision, so any store change that moves the revision
    // makes them all stale. The returned pointer lives in the cache and stays valid only until its
    // slot is reused.
    const quint64 revision = m_store->revision();
    for (CachedRow &cached : m_cache) {
        if (cached.message && cached.row == row && cached.revision == revision)
            return &*cached.message;
    }
    std::optional<Message> built = m_store->at(m_channelId, row);
    if (!built)
        return nullptr;
    // Slots are reused round robin, so the oldest entry is overwritten.
    CachedRow &slot = m_cache[m_nextCached];
    m_nextCached = (m_nextCached + 1) % m_cache.size();
    slot = CachedRow{revision, row, std::move(built)};
    return &*slot.message;
}

void TimelineModel::changeRows(int first, int last, const QList<int> &roles)
{
    // An empty roles list means every role of those rows changed.
    emit dataChanged(index(first), index(last), roles);
}

bool TimelineModel::showsHeader(int row) const
{
    // Without grouping every row in range shows its header; with it, row 0 is compared with a null
    // predecessor.
    if (!m_context.flavour.groupRows)
        return row >= 0 && row < rowCount();
    const Message *current = message(row);
    return current && timeline::startsGroup(message(row - 1), *current);
}

bool TimelineModel::startsDay(int row) const
{
    const Message *current = message(row);
    return current && timeline::startsDay(message(row - 1), *current);
}

bool TimelineModel::isUnreadRecent(int row) const
{
    const Message *current = message(row);
    if (!current)
        return false;
    // The markers are gathered on each call from the row context and the unread store; a missing
    // source leaves its fields at their defaults.
    timeline::UnreadMarkers markers;
    markers.currentUserId = m_context.currentUserId ? m_context.currentUserId() : QString();
    if (m_context.joinedAt)
        markers.joinedAt = m_context.joinedAt(m_channelId);
    if (m_unread) {
        markers.firstUnreadMessageId = m_unread->firstUnreadMessageId(m_channelId);
        markers.firstUnreadAt = m_unread->firstUnreadAt(m_channelId);
    }
    return timeline::isUnreadRecent(*current, markers);
}

QList<ContentSegment> TimelineModel::contentOf(const Message &message) const
{
    // Without mention tokens the whole content is one text segment, so no mention markup is ever
    // produced.
    if (!m_context.flavour.mentionTokens)
        return {ContentSegment{ContentSegment::Text, message.content}};
    return contentSegments(message.content, m_context.mentions);
}

QVariantList TimelineModel::segments(const Message &message) const
{
    // Mention entries also carry their type, id and colour; text entries only their kind and text.
    QVariantList out;
    for (const ContentSegment &segment : contentOf(message)) {
        QVariantMap piece{{QStringLiteral("kind"), segment.kind == ContentSegment::Mention
                                                       ? QStringLiteral("mention")
                                                       : QStringLiteral("text")},
                          {QStringLiteral("text"), segment.text}};
        if (segment.kind == ContentSegment::Mention) {
            piece.insert(QStringLiteral("mentionType"), segment.mentionKind == MentionKind::Role
                                                            ? QStringLiteral("role")
                                                            : QStringLiteral("user"));
            piece.insert(QStringLiteral("id"), segment.id);
            piece.insert(QStringLiteral("color"), segment.color);
        }
        out.append(piece);
    }
    return out;
}

// The content as rich text for one text item: text escaped, line breaks kept, mentions as
// coloured "@" labels.
QString TimelineModel::contentHtml(const Message &message) const
{
    QString html;
    for (const ContentSegment &segment : contentOf(message)) {
        // A mention gets its "@" before escaping; one with no colour falls back to a fixed
        // default, and any given colour is escaped and used as given.
        const QString text = segment.kind == ContentSegment::Mention ? u'@' + segment.text : segment.text;
        QString escaped = text.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>"));
        if (segment.kind == ContentSegment::Mention) {
            const QString color =
                segment.color.isEmpty() ? QStringLiteral("#8c96ff") : segment.color.toHtmlEscaped();
            escaped = QStringLiteral(
                          "<span style=\"color:%1; background-color:#2b2f4a; font-weight:600\">%2</span>")
                          .arg(color, escaped);
        }
        html += escaped;
    }
    return html;
}

namespace {

bool hasMentionToken(const QString &content)
{
    // A cheap test that gates the mention handling in data, both for PlainContentRole and for the
    // styled choice.
    return content.contains(QLatin1String("<@"));
}

// A cheap first look before the content is searched for links.
bool mayHaveLink(const QString &content)
{
    return content.contains(QLatin1String("http"), Qt::CaseInsensitive);
}

// A colour a role may carry, written as "#rgb", "#rrggbb" or "#aarrggbb"; anything else
// never reaches the markup.
bool isHexColor(const QString &color)
{
    // Example: "#1a2", "#11aa22" and "#ff11aa22" pass; "#12345" fails on its length and "#12g" on
    // its last digit.
    if (color.size() != 4 && color.size() != 7 && color.size() != 9)
        return false;
    if (color.at(0) != u'#')
        return false;
    return std::all_of(color.cbegin() + 1, color.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
    });
}

// User text for StyledText: markup characters escaped, line breaks as <br>, and runs of
// blanks kept (StyledText folds white space, plain text does not).
void appendEscaped(QString &out, QStringView text)
{
    bool blankBefore = true; // a blank at the start of a line would vanish too
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += QLatin1String("&amp;");
            break;
        case u'<':
            out += QLatin1String("&lt;");
            break;
        case u'>':
            out += QLatin1String("&gt;");
            break;
        case u'"':
            out += QLatin1String("&quot;");
            break;
        case u'\n':
            out += QLatin1String("<br>");
            blankBefore = true;
            continue;
        case u'\r':
            continue;
        case u' ':
        case u'\t':
            // Example: "a  b" becomes "a &nbsp;b": the first blank follows a letter and stays a
            // space, the second follows a blank and turns non-breaking. A tab counts as one blank,
            // and a carriage return is dropped.
            out += blankBefore ? QLatin1String("&nbsp;") : QLatin1String(" ");
            blankBefore = true;
            continue;
        default:
            out += c;
        }
        blankBefore = false;
    }
}

QVariant orNull(const std::optional<QString> &value)
{
    // An absent value becomes a null QVariant, so QML sees null rather than an empty string.
    return value ? QVariant(*value) : QVariant();
}

// Each entry names its message: a reused row's view then never pairs one message's id with
// another's attachment while its properties change one by one.
QVariantList attachmentList(const QString &messageId, const QList<Attachment> &attachments)
{
    QVariantList out;
    for (const Attachment &a : attachments)
        out.append(QVariantMap{{QStringLiteral("id"), a.id},
                               {QStringLiteral("messageId"), messageId},
                               {QStringLiteral("fileName"), a.fileName},
                               {QStringLiteral("sizeBytes"), a.sizeBytes},
                               {QStringLiteral("contentType"), a.contentType},
                               {QStringLiteral("isImage"), a.isImage},
                               {QStringLiteral("url"), a.url}});
    return out;
}

QVariantList reactionList(const QList<Reaction> &reactions)
{
    QVariantList out;
    for (const Reaction &r : reactions) {
        // Reactions whose isShown() is false are left out of the list.
        if (!r.isShown())
            continue;
        out.append(QVariantMap{
            {QStringLiteral("key"), r.key},
            {QStringLiteral("custom"), r.kind == ReactionKind::Custom},
            {QStringLiteral("emoji"), orNull(r.unicodeEmoji)},
            {QStringLiteral("imageUrl"), r.customEmoji ? QVariant(r.customEmoji->imageUrl) : QVariant()},
            {QStringLiteral("count"), r.count},
            {QStringLiteral("mine"), r.reactedByCurrentUser}});
    }
    return out;
}

} // namespace

// The content as StyledText: what the user typed escaped, mentions as bold "@" labels in
// their colour. Plain text layout is far cheaper than a rich-text document per row, and
// StyledText is laid out the same way; it has no backgrounds, so a chip is bold and coloured.
QString TimelineModel::contentMarkup(const Message &message) const
{
    QString markup;
    markup.reserve(message.content.size() + 32);
    // Links are numbered from 0 in the order they occur in the message, and that number, not the
    // URL, is the href.
    int link = 0;
    for (const ContentSegment &segment : contentOf(message)) {
        if (segment.kind != ContentSegment::Mention) {
            // Segments without "http" skip the link search and are only escaped.
            if (!mayHaveLink(segment.text)) {
                appendEscaped(markup, segment.text);
                continue;
            }
            for (const TextPiece &piece : linkPieces(segment.text)) {
                if (piece.kind == TextPiece::Link)
                    markup += QLatin1String("<a href=\"") + QString::number(link++) + QLatin1String("\">");
                appendEscaped(markup, piece.text);
                if (piece.kind == TextPiece::Link)
                    markup += QLatin1String("</a>");
            }
            continue;
        }
        // Only a colour that passes isHexColor reaches the attribute; any other gets the default.
        const QString color = isHexColor(segment.color) ? segment.color : QStringLiteral("#8c96ff");
        markup += QLatin1String("<b><font color=\"") + color + QLatin1String("\">@");
        appendEscaped(markup, segment.text);
        markup += QLatin1String("</font></b>");
    }
    return markup;
}

QStringList TimelineModel::links(const Message &message) const
{
    QStringList out;
    // The whole content is checked once, and without "http" there is no link search at all.
    if (!mayHaveLink(message.content))
        return out;
    for (const ContentSegment &segment : contentOf(message)) {
        if (segment.kind != ContentSegment::Text)
            continue;
        for (const TextPiece &piece : linkPieces(segment.text)) {
            if (piece.kind == TextPiece::Link)
                out << piece.text;
        }
    }
    return out;
}

QVariant TimelineModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Message *m = message(index.row());
    if (!m)
        return {};
    // True only when mention tokens are enabled and the content holds one.
    const bool tokens = m_context.flavour.mentionTokens && hasMentionToken(m->content);
    // Evaluated only for the two roles that need it, as it may search for links. For
    // ContentTextRole, content with no mention token, no edit and no link is returned plain;
    // anything else comes as StyledText markup.
    const auto styled = [&] { return tokens || m->editedAt.has_value() || !links(*m).isEmpty(); };
    switch (role) {
    case IdRole:
        return m->id;
    case AuthorIdRole:
        return m->authorId;
    case AuthorNameRole:
        return m->authorDisplayName;
    case AuthorAvatarUrlRole:
        return orNull(m->authorAvatarUrl);
    case AvatarLetterRole:
        // First character of the trimmed name, upper-cased; an empty or blank name gives an empty
        // string.
        return m->authorDisplayName.trimmed().left(1).toUpper();
    case ContentRole:
        return m->content;
    case SegmentsRole:
        return segments(*m);
    case ContentHtmlRole:
        return contentHtml(*m);
    case ContentTextRole:
        return styled() ? contentMarkup(*m) : m->content;
    case ContentStyledRole:
        return styled();
    case LinksRole:
        return links(*m);
    case PlainContentRole:
        return tokens ? mentionsAsText(m->content, m_context.mentions) : m->content;
    case HasTextRole:
        return !m->content.trimmed().isEmpty();
    case CreatedAtRole:
        return m->createdAt;
    case ShowHeaderRole:
        return showsHeader(index.row());
    case DaySeparatorRole:
        return startsDay(index.row());
    case UnreadRecentRole:
        return isUnreadRecent(index.row());
    case HighlightedRole:
        return !m_highlighted.isEmpty() && m->id == m_highlighted;
    case HasReplyRole:
        return m->replyTo.has_value();
    case ReplyAuthorRole:
        return m->replyTo ? m->replyTo->authorDisplayName : QString();
    case ReplyPreviewRole:
        // A reply to a deleted message has no preview; ReplyDeletedRole marks that case for the
        // view.
        if (!m->replyTo || m->replyTo->isDeleted)
            return QString();
        // An answer to an invite names the invite, not its code.
        if (m_context.flavour.inviteCards && !timeline::inviteCode(m->replyTo->content).isEmpty())
            return i18n::translate(QStringLiteral("inviteModal.kicker"));
        return timeline::replyPreview(*m->replyTo, m_context.mentions, QString());
    case ReplyDeletedRole:
        return m->replyTo && m->replyTo->isDeleted;
    case EditedRole:
        return m->editedAt.has_value();
    case PinnedRole:
        return m->pinnedAt.has_value();
    case OwnRole: {
        const QString me = m_context.currentUserId ? m_context.currentUserId() : QString();
        // With no current user id, no message counts as one's own.
        return !me.isEmpty() && m->authorId == me;
    }
    case DeletedRole:
        return m->isDeleted;
    case AttachmentsRole:
        return attachmentList(m->id, m->attachments);
    case ReactionsRole:
        return reactionList(m->reactions);
    case InviteCodeRole:
        return m_context.flavour.inviteCards ? timeline::inviteCode(m->content) : QString();
    case LinkPreviewRole:
        if (!m->linkPreview)
            return QVariant();
        return QVariantMap{{QStringLiteral("url"), m->linkPreview->url},
                           {QStringLiteral("siteName"), m->linkPreview->shownSiteName()},
                           {QStringLiteral("title"), orNull(m->linkPreview->title)},
                           {QStringLiteral("description"), orNull(m->linkPreview->description)},
                           {QStringLiteral("imageUrl"), orNull(m->linkPreview->imageUrl)}};
    default:
        return {};
    }
}

QHash<int, QByteArray> TimelineModel::roleNames() const
{
    // These are the property names the QML delegate reads, and each role answered in data needs
    // one here.
    return {{IdRole, "messageId"},
            {AuthorIdRole, "authorId"},
            {AuthorNameRole, "authorName"},
            {AuthorAvatarUrlRole, "authorAvatarUrl"},
            {AvatarLetterRole, "avatarLetter"},
            {ContentRole, "content"},
            {SegmentsRole, "segments"},
            {ContentHtmlRole, "contentHtml"},
            {ContentTextRole, "contentText"},
            {ContentStyledRole, "contentStyled"},
            {PlainContentRole, "plainContent"},
            {HasTextRole, "hasText"},
            {CreatedAtRole, "createdAt"},
            {ShowHeaderRole, "showHeader"},
            {DaySeparatorRole, "daySeparator"},
            {UnreadRecentRole, "unreadRecent"},
            {HighlightedRole, "highlighted"},
            {HasReplyRole, "hasReply"},
            {ReplyAuthorRole, "replyAuthor"},
            {ReplyPreviewRole, "replyPreview"},
            {ReplyDeletedRole, "replyDeleted"},
            {EditedRole, "edited"},
            {PinnedRole, "pinned"},
            {OwnRole, "own"},
            {DeletedRole, "deleted"},
            {AttachmentsRole, "attachments"},
            {ReactionsRole, "reactions"},
            {LinkPreviewRole, "linkPreview"},
            {InviteCodeRole, "inviteCode"},
            {LinksRole, "links"}};
}
