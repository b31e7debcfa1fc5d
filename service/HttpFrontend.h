#pragma once

#include "service/Router.h"

#include <QAbstractHttpServer>

#include <functional>

namespace parlora::service {

struct UserRecord;

// The HTTP side: routes each request, authenticates bearer tokens on protected
// routes, turns ApiError (and anything unexpected) into error bodies, and logs one
// line per request. Everything runs on the thread that owns this object.
class HttpFrontend : public QAbstractHttpServer
{
    Q_OBJECT

public:
    // Resolves a bearer token to the calling user; throws ApiError (401/403).
    using Authenticator = std::function<UserRecord(QByteArrayView bearerToken)>;

    HttpFrontend(Router router, Authenticator authenticator, bool logRequests, QObject *parent = nullptr);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    Reply dispatch(const QHttpServerRequest &request);

    Router m_router;
    Authenticator m_authenticator;
    bool m_logRequests;
};

} // namespace parlora::service
