/*
 * Turns the connection store's typing state for one scope into a translated line. The line is
 * recomputed on typingChanged for the watched scope, on a new scope, on a new connection and on an
 * outside refresh, and changed fires only when the text or the scope actually differs.
 */
#include "composer/TypingLine.h"

#include "i18n/Localisation.h"
#include "realtime/ConnectionStore.h"

TypingLine::TypingLine(ConnectionStore *connection, QObject *parent) : QObject(parent)
{
    setConnection(connection);
}

void TypingLine::setConnection(ConnectionStore *connection)
{
    // Dropping every link to the old store stops its typing signals from refreshing this line.
    if (m_connection)
        disconnect(m_connection, nullptr, this, nullptr);
    m_connection = connection;
    if (m_connection) {
        connect(m_connection, &ConnectionStore::typingChanged, this, [this](const QString &scope) {
            if (scope == m_scopeId)
                refresh();
        });
    }
    refresh();
}

void TypingLine::setScopeId(const QString &scopeId)
{
    if (scopeId == m_scopeId)
        return;
    m_scopeId = scopeId;
    // Clearing the text first makes refresh compare against empty; changed is emitted anyway,
    // because scopeId itself changed.
    m_text.clear();
    refresh();
    emit changed();
}

void TypingLine::refresh()
{
    QString text;
    if (m_connection && !m_scopeId.isEmpty()) {
        // An empty map means nobody is typing; otherwise it carries a translation key and its
        // params.
        const QVariantMap line = ConnectionStore::typingLineOf(m_connection->typing(m_scopeId));
        if (!line.isEmpty())
            text = i18n::translate(line.value(QStringLiteral("key")).toString(),
                                   line.value(QStringLiteral("params")).toMap());
    }
    if (text == m_text)
        return;
    m_text = text;
    emit changed();
}
