/*
 * Trades a one-time handoff code for a session: runHandoff trims the code, asks the auth API to
 * exchange it and stores the returned user and tokens in the session store; start runs it without
 * waiting and turns an empty invite code into none.
 */
#include "session/HandoffExchange.h"

#include "api/ApiClient.h"
#include "api/AuthApi.h"
#include "i18n/Localisation.h"
#include "session/SessionStore.h"

#include <QLoggingCategory>

HandoffExchange::HandoffExchange(ApiClient *api, SessionStore *session, QObject *parent)
    : QObject(parent), m_api(api), m_session(session)
{
}

void HandoffExchange::start(const QString &code, const QString &inviteCode)
{
    runHandoff(code, inviteCode.isEmpty() ? std::nullopt : std::optional<QString>(inviteCode));
}

QCoro::Task<bool> HandoffExchange::runHandoff(QString code, std::optional<QString> inviteCode)
{
    code = code.trimmed();
    if (code.isEmpty() || m_attempted.contains(code) || !m_api || !m_session)
        co_return false;
    // Marked before the await so a repeated call during the exchange returns false; only a failure
    // removes it, which allows a retry.
    m_attempted.insert(code);
    QPointer<HandoffExchange> self(this);
    const ApiResult<AuthResult> result = co_await m_api->auth().exchangeHandoff(code);
    if (!self)
        co_return false;
    if (!result || !m_session) {
        m_attempted.remove(code);
        emit failed(i18n::errorText(result.error(), QStringLiteral("app.handoff.failed")));
        co_return false;
    }
    SessionStore *session = m_session;
    co_await session->setAuth(result->user, result->accessToken, result->refreshToken);
    if (!self)
        co_return true;
    if (inviteCode && !inviteCode->isEmpty())
        emit inviteRequested(*inviteCode);
    co_return true;
}
