#pragma once

// A parlora-service instance in-process on a free loopback port, and client objects
// (storage, credential store, SessionStore, ApiClient) wired to it as the app wires them.

#include "ClientStorage.h"
#include "CredentialStore.h"
#include "ServiceCore.h"
#include "SessionStore.h"
#include "api/ApiClient.h"
#include "api/AuthApi.h"
#include "api/UserApi.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <sodium.h>

#include <memory>

inline parlora::service::ServiceOptions fastServiceOptions()
{
    parlora::service::ServiceOptions options;
    options.passwordOpsLimit = crypto_pwhash_OPSLIMIT_MIN;
    options.passwordMemLimit = crypto_pwhash_MEMLIMIT_MIN;
    options.logRequests = false;
    return options;
}

struct ServiceInstance
{
    explicit ServiceInstance(parlora::service::ServiceOptions options = fastServiceOptions())
    {
        port = core.start(QHostAddress::LocalHost, 0, dir.path(), options);
        origin = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    }
    QTemporaryDir dir;
    parlora::service::ServiceCore core;
    quint16 port = 0;
    QUrl origin;
};

// One client generation over storage that outlives it.
struct ClientObjects
{
    ClientObjects(const QUrl &origin, KeyValueStorage *storage, CredentialStore *credentials)
        : session(origin, storage, credentials, &network, &sessionStorage), api(origin, &session, &network)
    {
    }
    QNetworkAccessManager network;
    SessionStorage sessionStorage;
    SessionStore session;
    ApiClient api;
};

inline RegisterRequest registration(const QString &username)
{
    RegisterRequest request;
    request.username = username;
    request.email = username + QStringLiteral("@example.com");
    request.password = QStringLiteral("correct horse");
    request.acceptedLegalDocuments = {{QStringLiteral("terms-of-service"), QStringLiteral("2026-01-15")},
                                      {QStringLiteral("privacy-policy"), QStringLiteral("2026-01-15")}};
    return request;
}
