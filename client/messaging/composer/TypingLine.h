#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class ConnectionStore;

// Who else is typing in the open channel, as the line between timeline and composer
// says it: nobody (empty), one name, two names, or a count.
class TypingLine : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(TypingLineState)
    QML_UNCREATABLE("Owned by the messaging module")
    Q_PROPERTY(QString scopeId READ scopeId NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool active READ active NOTIFY changed)

public:
    explicit TypingLine(ConnectionStore *connection, QObject *parent = nullptr);

    QString scopeId() const { return m_scopeId; }
    QString text() const { return m_text; }
    bool active() const { return !m_text.isEmpty(); }

    void setConnection(ConnectionStore *connection);
    void setScopeId(const QString &scopeId);
    // The language changed.
    void refresh();

signals:
    void changed();

private:
    QPointer<ConnectionStore> m_connection;
    QString m_scopeId;
    QString m_text;
};
