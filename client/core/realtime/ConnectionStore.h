#pragma once

#include <QJsonObject>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// What the UI shows of the realtime connection: its status, the last measured ping
// and who is typing where (scope id: a channel or a conversation).
class ConnectionStore : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the client")
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(QVariant latencyMs READ latencyVariant NOTIFY latencyChanged)

public:
    enum Status
    {
        Disconnected,
        Connecting,
        Connected,
        Error
    };
    Q_ENUM(Status)

    using QObject::QObject;

    Status status() const { return m_status; }
    std::optional<int> latencyMs() const { return m_latencyMs; }
    QVariant latencyVariant() const { return m_latencyMs ? QVariant(*m_latencyMs) : QVariant(); }
    QList<QJsonObject> typing(const QString &scope) const { return m_typing.value(scope); }
    Q_INVOKABLE QVariantList typingList(const QString &scope) const;
    // The typing line under a timeline as a dictionary key and its parameters:
    // {key: "typing.one", params: {name}}, "typing.two" {first, second} or "typing.many"
    // {count}, the names being the entries' displayName in list order; empty when nobody types.
    Q_INVOKABLE QVariantMap typingLine(const QString &scope) const;
    static QVariantMap typingLineOf(const QList<QJsonObject> &entries);

    void setStatus(Status status);
    void setLatency(std::optional<int> latencyMs);
    // Replaces any entry of the same user in that scope and appends the new one, so the
    // list runs in order of latest activity.
    void setTyping(const QString &scope, const QJsonObject &entry);
    void clearTyping(const QString &scope, const QString &userId);
    void reset();

signals:
    void statusChanged();
    void latencyChanged();
    void typingChanged(const QString &scope);

private:
    Status m_status = Disconnected;
    std::optional<int> m_latencyMs;
    QHash<QString, QList<QJsonObject>> m_typing;
};
