#pragma once

#include "api/ApiModule.h"

struct RegisterRequest
{
    QString username;
    QString displayName; // left out when it trims to empty
    QString email;
    QString password;
    QList<std::pair<QString, QString>> acceptedLegalDocuments; // slug, version
    QJsonObject toJson() const;
};

// Registration, sign-in, handoff exchange and token refresh (/auth).
class AuthApi : public ApiModule
{
public:
    using ApiModule::ApiModule;
    ApiTask<AuthResult> registerAccount(RegisterRequest request); // `register`
    ApiTask<AuthResult> login(QString identifier, QString password);
    ApiTask<AuthResult> exchangeHandoff(QString code);
    ApiTask<AuthResult> refresh(QString token);
};
