#pragma once

#include "records/Invite.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class ApiClient;

// The server invites that conversation messages carry, as cards: previews looked up once per
// code and kept for the life of the client (failures are not kept), and the join.
class InviteCards : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the conversations module")
    Q_PROPERTY(int revision READ revision NOTIFY changed)

public:
    // What a card's state text says.
    enum class State
    {
        Expired,
        UsedUp,
        Temporary,
        Permanent
    };
    static State stateOf(const InvitePreview &preview, const QDateTime &now);

    explicit InviteCards(ApiClient *api, QObject *parent = nullptr);

    // Joins the server of an invite (the main layout's invite join); failures show their own toasts.
    void setJoin(std::function<QCoro::Task<bool>(QString code)> join) { m_join = std::move(join); }
    // Whether the user is already in that server.
    void setIsMember(std::function<bool(const QString &serverId)> isMember)
    {
        m_isMember = std::move(isMember);
    }

    int revision() const { return m_revision; }
    // The card of a code: {loading, unavailable, serverName, iconUrl, initials, membersText,
    // stateText, buttonText, buttonEnabled}; looks the code up when it is not known yet.
    Q_INVOKABLE QVariantMap card(const QString &code);
    Q_INVOKABLE void join(const QString &code);
    QCoro::Task<> lookUp(QString code);

signals:
    void changed();

private:
    QCoro::Task<> runJoin(QString code);
    void bump();

    ApiClient *m_api;
    std::function<QCoro::Task<bool>(QString)> m_join;
    std::function<bool(const QString &)> m_isMember;
    QHash<QString, InvitePreview> m_previews;
    QSet<QString> m_loading;
    QSet<QString> m_failed;
    QSet<QString> m_joining;
    int m_revision = 0;
};
