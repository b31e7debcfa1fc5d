#pragma once

#include "conversations/ConversationRules.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>

class ConversationStore;

// What inbox rows read besides the summaries; every member may be left unset.
struct InboxContext
{
    std::function<QString()> currentUserId;
    std::function<QString(const QString &key)> translate;
    // Unread notifications of the center that name the conversation.
    std::function<int(const QString &conversationId)> unreadCount;
    // People in the conversation's call.
    std::function<int(const QString &conversationId)> voiceCount;
};

// The inbox: the conversations that pass the filter and the query, newest activity first. A
// changed summary moves, appears or leaves as one row; only a replaced set resets the model.
class InboxModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the conversations module")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int filter READ filterValue WRITE setFilterValue NOTIFY filterChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY filterChanged)
    Q_PROPERTY(QString selectedId READ selectedId WRITE setSelectedId NOTIFY selectedIdChanged)

public:
    enum Role
    {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        AvatarLabelRole,
        IsGroupRole,
        TimeRole,
        TypeLabelRole,
        VoiceCountRole,
        UnreadCountRole,
        LastLineRole,
        SelectedRole,
    };
    Q_ENUM(Role)

    explicit InboxModel(ConversationStore *store, QObject *parent = nullptr);

    void setContext(InboxContext context);
    int count() const { return int(m_rows.size()); }
    // The ids of every conversation, sorted, whatever the filter (the selection rule reads it).
    QStringList sortedIds() const;
    QString idAt(int row) const { return row >= 0 && row < m_rows.size() ? m_rows.at(row) : QString(); }
    conversations::Filter filter() const { return m_filter; }
    void setFilter(conversations::Filter filter);
    int filterValue() const { return int(m_filter); }
    void setFilterValue(int filter) { setFilter(conversations::Filter(filter)); }
    QString query() const { return m_query; }
    void setQuery(const QString &query);
    QString selectedId() const { return m_selectedId; }
    void setSelectedId(const QString &id);
    // Unread counts, call sizes or texts changed: every row is read again.
    void refreshRows();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();
    void filterChanged();
    void selectedIdChanged();

private:
    void rebuild();
    void upsert(const QString &id);
    QString titleOf(const Conversation &conversation) const;
    bool passes(const Conversation &conversation) const;
    // Where a conversation belongs among the rows (ignoring its own row).
    int insertionRow(const Conversation &conversation, const QString &skipId) const;

    QPointer<ConversationStore> m_store;
    InboxContext m_context;
    QStringList m_rows;
    conversations::Filter m_filter = conversations::Filter::All;
    QString m_query;
    QString m_selectedId;
};
