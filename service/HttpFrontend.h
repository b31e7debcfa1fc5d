#pragma once

#include "service/Router.h"

#include <QAbstractHttpServer>
#include <QHttpServerResponder>

#include <QFuture>

#include <functional>
#include <optional>

namespace parlora::service {

struct UserRecord;

// The HTTP side: routes each request, authenticates bearer tokens on protected
// routes, turns ApiError (and anything unexpected) into error bodies, and logs one
// line per request. Everything runs on the thread that owns this object; routes with an
// AsyncHandler answer once their future finishes, while other requests go on.
class HttpFrontend : public QAbstractHttpServer
{
    Q_OBJECT

public:
    // Resolves a bearer token to the calling user; throws ApiError (401/403).
    using Authenticator = std::function<UserRecord(QByteArrayView bearerToken)>;

    HttpFrontend(Router router, Authenticator authenticator, bool logRequests, QObject *parent = nullptr);

    // Runs before each request is routed; what it throws answers the request (the database's
    // reconnection, which refuses with a 503 while the database is away).
    void setAdmission(std::function<void()> admit) { m_admit = std::move(admit); }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    // The reply now, or (for an AsyncHandler) *pending set to the future of the reply.
    Reply dispatch(const QHttpServerRequest &request, std::optional<QFuture<Reply>> *pending);
    void respond(const QHttpServerRequest &request, QTcpSocket *socket, const Reply &reply, qint64 elapsedNs);
    void respond(QHttpServerResponder &responder, QHttpServerRequest::Method method, const QString &path,
                 const Reply &reply, qint64 elapsedNs);
    void log(QHttpServerRequest::Method method, const QString &path, int status, qint64 elapsedNs) const;

    Router m_router;
    Authenticator m_authenticator;
    bool m_logRequests;
    std::function<void()> m_admit;
};

} // namespace parlora::service
