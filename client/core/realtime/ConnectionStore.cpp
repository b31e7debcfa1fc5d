/*
 * Holds the connection status, the last measured ping and, per scope, a list of typing entries.
 * Each setter emits its own change signal, and typingLine turns a scope's list into a dictionary
 * key with parameters for the UI. Entries are matched by their userId, so a user appears at most
 * once per scope. clearTyping drops a scope whose list becomes empty, and reset signals every
 * scope that had entries so open views clear.
 */
#include "realtime/ConnectionStore.h"

QVariantList ConnectionStore::typingList(const QString &scope) const
{
    QVariantList list;
    // An unknown scope gives an empty list, so QML receives an empty array rather than nothing.
    for (const QJsonObject &entry : m_typing.value(scope))
        list.append(entry.toVariantMap());
    return list;
}

QVariantMap ConnectionStore::typingLine(const QString &scope) const
{
    return typingLineOf(m_typing.value(scope));
}

QVariantMap ConnectionStore::typingLineOf(const QList<QJsonObject> &entries)
{
    // A missing displayName reads as an empty name.
    auto name = [&](qsizetype i) { return entries.at(i).value(QStringLiteral("displayName")).toString(); };
    switch (entries.size()) {
    case 0:
        return {};
    case 1:
        return {{QStringLiteral("key"), QStringLiteral("typing.one")},
                {QStringLiteral("params"), QVariantMap{{QStringLiteral("name"), name(0)}}}};
    case 2:
        return {{QStringLiteral("key"), QStringLiteral("typing.two")},
                {QStringLiteral("params"),
                 QVariantMap{{QStringLiteral("first"), name(0)}, {QStringLiteral("second"), name(1)}}}};
    // Three or more entries report only a count: four typists give typing.many with count 4.
    default:
        return {{QStringLiteral("key"), QStringLiteral("typing.many")},
                {QStringLiteral("params"), QVariantMap{{QStringLiteral("count"), int(entries.size())}}}};
    }
}

void ConnectionStore::setStatus(Status status)
{
    if (status == m_status)
        return;
    m_status = status;
    emit statusChanged();
}

void ConnectionStore::setLatency(std::optional<int> latencyMs)
{
    // std::optional compares presence and value together, so going from 42 to nullopt emits, while
    // nullopt to nullopt does not.
    if (latencyMs == m_latencyMs)
        return;
    m_latencyMs = latencyMs;
    emit latencyChanged();
}

void ConnectionStore::setTyping(const QString &scope, const QJsonObject &entry)
{
    // operator[] creates the scope's list on first use.
    QList<QJsonObject> &list = m_typing[scope];
    const QString userId = entry.value(QStringLiteral("userId")).toString();
    // Removing before appending turns a repeated notice into a move to the end, never a duplicate.
    list.removeIf(
        [&](const QJsonObject &e) { return e.value(QStringLiteral("userId")).toString() == userId; });
    list.append(entry);
    emit typingChanged(scope);
}

void ConnectionStore::clearTyping(const QString &scope, const QString &userId)
{
    auto it = m_typing.find(scope);
    if (it == m_typing.end())
        return;
    const auto removed = it->removeIf(
        [&](const QJsonObject &e) { return e.value(QStringLiteral("userId")).toString() == userId; });
    // An emptied scope is removed so the hash does not keep every scope ever typed in. A userId
    // that was not present emits nothing.
    if (it->isEmpty())
        m_typing.remove(scope);
    if (removed > 0)
        emit typingChanged(scope);
}

void ConnectionStore::reset()
{
    setStatus(Disconnected);
    setLatency(std::nullopt);
    // The keys are taken before clearing so each cleared scope can still be signalled afterwards.
    const QStringList scopes = m_typing.keys();
    m_typing.clear();
    for (const QString &scope : scopes)
        emit typingChanged(scope);
}
