/*
 * Holds the ids of the conversations that pass the current filter and query, newest activity
 * first, and looks each id up in the ConversationStore on every data read. A replaced summary set,
 * a new context, a new filter or a new query rebuilds the list with a model reset. One upserted
 * summary is instead removed, inserted or moved in place. Selection changes and refreshRows only
 * emit dataChanged.
 */
#include "conversations/InboxModel.h"

#include "conversations/ConversationStore.h"
#include "i18n/LocaleFormat.h"

#include <algorithm>

InboxModel::InboxModel(ConversationStore *store, QObject *parent) : QAbstractListModel(parent), m_store(store)
{
    connect(store, &ConversationStore::summariesReplaced, this, &InboxModel::rebuild);
    connect(store, &ConversationStore::summaryUpserted, this, &InboxModel::upsert);
    // Fills the rows from the summaries the store already holds, because the signals only report
    // later changes.
    rebuild();
}

void InboxModel::setContext(InboxContext context)
{
    m_context = std::move(context);
    // Titles, and so query matches, depend on the context's current user and translations, so the
    // rows are filtered again.
    rebuild();
}

QString InboxModel::titleOf(const Conversation &conversation) const
{
    const QString fallbackKey = conversation.type == ConversationType::Group
                                    ? QStringLiteral("social.inbox.groupFallback")
                                    : QStringLiteral("social.inbox.directFallback");
    // Unset hooks give an empty current user, and the untranslated key becomes the fallback title.
    return conversations::title(conversation, m_context.currentUserId ? m_context.currentUserId() : QString(),
                                m_context.translate ? m_context.translate(fallbackKey) : fallbackKey);
}

bool InboxModel::passes(const Conversation &conversation) const
{
    // The title is built only when the query has non-space text; otherwise passes gets an empty
    // one.
    return conversations::passes(conversation, m_filter, m_query,
                                 m_query.trimmed().isEmpty() ? QString() : titleOf(conversation));
}

QStringList InboxModel::sortedIds() const
{
    // Ignores filter and query. A destroyed store, which nulls the QPointer, gives no ids.
    if (!m_store)
        return {};
    QList<const Conversation *> all;
    all.reserve(m_store->summaries().size());
    for (const Conversation &conversation : m_store->summaries())
        all.append(&conversation);
    std::sort(all.begin(), all.end(),
              [](const Conversation *a, const Conversation *b) { return conversations::newerFirst(*a, *b); });
    QStringList ids;
    ids.reserve(all.size());
    for (const Conversation *conversation : std::as_const(all))
        ids.append(conversation->id);
    return ids;
}

void InboxModel::rebuild()
{
    beginResetModel();
    m_rows.clear();
    if (m_store) {
        QList<const Conversation *> shown;
        shown.reserve(m_store->summaries().size());
        for (const Conversation &conversation : m_store->summaries()) {
            if (passes(conversation))
                shown.append(&conversation);
        }
        std::sort(shown.begin(), shown.end(), [](const Conversation *a, const Conversation *b) {
            return conversations::newerFirst(*a, *b);
        });
        m_rows.reserve(shown.size());
        for (const Conversation *conversation : std::as_const(shown))
            m_rows.append(conversation->id);
    }
    endResetModel();
    // Emitted after every reset, even when the count is unchanged.
    emit countChanged();
}

int InboxModel::insertionRow(const Conversation &conversation, const QString &skipId) const
{
    int row = 0;
    // Counts the leading rows newer than the conversation and stops at the first that is not, so
    // m_rows must already be in newerFirst order. Skipping its own row makes the result its index
    // once removed. A row the store no longer has also stops the scan.
    for (const QString &id : m_rows) {
        if (id == skipId)
            continue;
        const Conversation *other = m_store->summary(id);
        if (other && conversations::newerFirst(*other, conversation))
            ++row;
        else
            break;
    }
    return row;
}

void InboxModel::upsert(const QString &id)
{
    const Conversation *conversation = m_store ? m_store->summary(id) : nullptr;
    const int old = int(m_rows.indexOf(id));
    // The conversation leaves the list when the store is gone, when the store no longer has the
    // id, or when it fails the filter or query.
    const bool shown = conversation && passes(*conversation);
    if (!shown) {
        if (old >= 0) {
            beginRemoveRows(QModelIndex(), old, old);
            m_rows.removeAt(old);
            endRemoveRows();
            emit countChanged();
        }
        return;
    }
    const int row = insertionRow(*conversation, id);
    if (old < 0) {
        beginInsertRows(QModelIndex(), row, row);
        m_rows.insert(row, id);
        endInsertRows();
        emit countChanged();
        return;
    }
    if (row != old) {
        // Qt wants the destination as an index before the move, hence one past the new row when
        // moving down. Example: rows A, B, C, D with A now older than C give row 2 (B and C are
        // newer), destination 3, and move(0, 2) yields B, C, A, D.
        beginMoveRows(QModelIndex(), old, old, QModelIndex(), row > old ? row + 1 : row);
        m_rows.move(old, row);
        endMoveRows();
    }
    // Sent even without a move, since an upsert means the summary's content changed.
    emit dataChanged(index(row), index(row));
}

void InboxModel::setFilter(conversations::Filter filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    rebuild();
    emit filterChanged();
}

void InboxModel::setQuery(const QString &query)
{
    // The query is compared raw, so a trailing space alone still rebuilds. Filter and query share
    // filterChanged.
    if (query == m_query)
        return;
    m_query = query;
    rebuild();
    emit filterChanged();
}

void InboxModel::setSelectedId(const QString &id)
{
    if (id == m_selectedId)
        return;
    const QString previous = m_selectedId;
    m_selectedId = id;
    // Only the old and new rows repaint, and only for SelectedRole. An id that is not shown has
    // row -1 and is skipped.
    for (const QString &changed : {previous, id}) {
        const int row = int(m_rows.indexOf(changed));
        if (row >= 0)
            emit dataChanged(index(row), index(row), {SelectedRole});
    }
    emit selectedIdChanged();
}

void InboxModel::refreshRows()
{
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1));
}

int InboxModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant InboxModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || !m_store)
        return {};
    const QString &id = m_rows.at(index.row());
    const Conversation *c = m_store->summary(id);
    if (!c)
        return {};
    const bool group = c->type == ConversationType::Group;
    switch (role) {
    case IdRole:
        return id;
    case TitleRole:
        return titleOf(*c);
    case AvatarLabelRole:
        // A direct conversation shows the upper-cased first letter of its title; an empty title
        // gives an empty label.
        return group ? QStringLiteral("GR") : titleOf(*c).left(1).toUpper();
    case IsGroupRole:
        return group;
    case TimeRole: {
        const QString time = i18n::formatDateTime(c->activityAt(), u"dMMMjjmm");
        // When the formatted text equals the raw activityAt string, the role gives an empty string
        // instead.
        return time == c->activityAt() ? QString() : time;
    }
    case TypeLabelRole: {
        const QString key =
            group ? QStringLiteral("social.inbox.groupLabel") : QStringLiteral("social.inbox.directLabel");
        return m_context.translate ? m_context.translate(key) : key;
    }
    case VoiceCountRole:
        return m_context.voiceCount ? m_context.voiceCount(id) : 0;
    case UnreadCountRole:
        return m_context.unreadCount ? m_context.unreadCount(id) : 0;
    case LastLineRole:
        return conversations::lastLine(*c);
    case SelectedRole:
        return id == m_selectedId;
    default:
        return {};
    }
}

QHash<int, QByteArray> InboxModel::roleNames() const
{
    return {{IdRole, "conversationId"},
            {TitleRole, "title"},
            {AvatarLabelRole, "avatarLabel"},
            {IsGroupRole, "isGroup"},
            {TimeRole, "time"},
            {TypeLabelRole, "typeLabel"},
            {VoiceCountRole, "voiceCount"},
            {UnreadCountRole, "unreadCount"},
            {LastLineRole, "lastLine"},
            {SelectedRole, "selected"}};
}
