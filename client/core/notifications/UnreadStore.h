#pragma once

#include "records/ReadState.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

// Unread messages and the service's read markers per server text channel, and which
// channel's timeline is on screen.
class UnreadStore : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the client")
    Q_PROPERTY(int totalCount READ totalCount NOTIFY totalCountChanged)
    Q_PROPERTY(QString viewportChannelId READ viewportChannelId NOTIFY viewportChanged)
    Q_PROPERTY(bool viewportAtBottom READ viewportAtBottom NOTIFY viewportChanged)

public:
    using QObject::QObject;

    Q_INVOKABLE int count(const QString &channelId) const { return m_counts.value(channelId, 0); }
    // The sum of all counts, each taken as at least 0.
    int totalCount() const { return m_totalCount; }
    std::optional<QString> firstUnreadAt(const QString &channelId) const
    {
        return marker(m_firstUnreadAt, channelId);
    }
    std::optional<QString> firstUnreadMessageId(const QString &channelId) const
    {
        return marker(m_firstUnreadMessageId, channelId);
    }
    std::optional<QString> lastReadAt(const QString &channelId) const
    {
        return marker(m_lastReadAt, channelId);
    }
    std::optional<QString> lastReadMessageId(const QString &channelId) const
    {
        return marker(m_lastReadMessageId, channelId);
    }
    // Empty while no timeline is on screen.
    QString viewportChannelId() const { return m_viewportChannelId; }
    bool viewportAtBottom() const { return m_viewportAtBottom; }

    // For every given channel: its read state from the list, or the empty state.
    void setServerSnapshots(const QStringList &channelIds, const QList<ReadState> &readStates);
    void applySnapshot(const ReadState &readState);
    // One more unread message; the first-unread marker is set only when there is none.
    void incrementFromMessage(const QString &channelId, const QString &messageId, const QString &createdAt);
    // Count 0; the markers stay.
    void clearCount(const QString &channelId);
    // channelId empty: no timeline on screen.
    void setViewportState(const QString &channelId, bool atBottom);
    void reset();

signals:
    void countChanged(const QString &channelId);
    void countsReset();
    void markersChanged(const QString &channelId);
    void totalCountChanged();
    void viewportChanged();

private:
    static std::optional<QString> marker(const QHash<QString, QString> &map, const QString &channelId);
    void apply(const QString &channelId, const ReadState *state);
    void setCount(const QString &channelId, int count);
    void recomputeTotal();

    QHash<QString, int> m_counts;
    QHash<QString, QString> m_firstUnreadAt;
    QHash<QString, QString> m_firstUnreadMessageId;
    QHash<QString, QString> m_lastReadAt;
    QHash<QString, QString> m_lastReadMessageId;
    QString m_viewportChannelId;
    bool m_viewportAtBottom = false;
    int m_totalCount = 0;
};
