#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <optional>

class ApiClient;
class SessionStore;

// Exchanges a one-time desktop handoff code for a session. A code is attempted at
// most once while an attempt runs or after it succeeded; a failed code may be tried
// again.
class HandoffExchange : public QObject
{
    Q_OBJECT

public:
    HandoffExchange(ApiClient *api, SessionStore *session, QObject *parent = nullptr);

    // true when the session was set. false at once for a code already in flight or used.
    QCoro::Task<bool> runHandoff(QString code, std::optional<QString> inviteCode = std::nullopt);
    Q_INVOKABLE void start(const QString &code, const QString &inviteCode = {});

    bool isAttempted(const QString &code) const { return m_attempted.contains(code); }

signals:
    // The error toast text (errorText with the fallback app.handoff.failed).
    void failed(const QString &message);
    // An invite code arrived with a successful handoff: open it.
    void inviteRequested(const QString &code);

private:
    QPointer<ApiClient> m_api;
    QPointer<SessionStore> m_session;
    QSet<QString> m_attempted;
};
