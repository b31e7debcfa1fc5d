/*
 * Builds JSON bodies for the /auth endpoints and sends each one through the module's client. Every
 * call is a POST whose reply is read as an AuthResult record.
 */
#include "api/AuthApi.h"

using namespace apimodule;

QJsonObject RegisterRequest::toJson() const
{
    QJsonArray accepted;
    // Each pair becomes a {slug, version} object, in list order, so a list of two accepted
    // documents gives a two-element array.
    for (const auto &[slug, version] : acceptedLegalDocuments)
        accepted.append(QJsonObject{{QStringLiteral("slug"), slug}, {QStringLiteral("version"), version}});
    QJsonObject body{{QStringLiteral("username"), username},
                     {QStringLiteral("email"), email},
                     {QStringLiteral("password"), password},
                     {QStringLiteral("acceptedLegalDocuments"), accepted}};
    // Only the display name is trimmed, and only its emptiness decides whether it is sent. A name
    // of "  " trims to empty and the key is left out, while username, email and password go as
    // given.
    const QString name = displayName.trimmed();
    if (!name.isEmpty())
        body.insert(QStringLiteral("displayName"), name);
    return body;
}

ApiTask<AuthResult> AuthApi::registerAccount(RegisterRequest request)
{
    // The request is built into a local first so it can be moved into send. co_await suspends this
    // coroutine until send's result is ready, and that result is converted to the return type.
    ApiRequest request_ = req("POST", "/auth/register", request.toJson());
    co_return apiread::record<AuthResult>(co_await m_client.send(std::move(request_)));
}

ApiTask<AuthResult> AuthApi::login(QString identifier, QString password)
{
    ApiRequest request_ =
        req("POST", "/auth/login", QJsonObject{{"identifier", identifier}, {"password", password}});
    co_return apiread::record<AuthResult>(co_await m_client.send(std::move(request_)));
}

ApiTask<AuthResult> AuthApi::exchangeHandoff(QString code)
{
    ApiRequest request_ = req("POST", "/auth/handoff/exchange", QJsonObject{{"code", code}});
    co_return apiread::record<AuthResult>(co_await m_client.send(std::move(request_)));
}

ApiTask<AuthResult> AuthApi::refresh(QString token)
{
    ApiRequest request_ = req("POST", "/auth/refresh", QJsonObject{{"token", token}});
    co_return apiread::record<AuthResult>(co_await m_client.send(std::move(request_)));
}
