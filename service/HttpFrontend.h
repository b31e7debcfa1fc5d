#pragma once

#include "service/Router.h"

#include <QAbstractHttpServer>
#include <QHttpServerResponder>

#include <QElapsedTimer>
#include <QFuture>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

class QThreadPool;

namespace parlora::service {

struct UserRecord;

// The HTTP side: routes each request, authenticates bearer tokens on protected
// routes, turns ApiError (and anything unexpected) into error bodies, and logs one
// line per request. Sockets are read and answered on the thread that owns this object; with
// a pool, admission, authentication and the handler run on one of its threads (they wait on
// the database), so that a slow statement holds up its own request only. Routes with an
// AsyncHandler answer once their future finishes, while other requests go on.
class HttpFrontend : public QAbstractHttpServer
{
    Q_OBJECT

public:
    // Resolves a bearer token to the calling user; throws ApiError (401/403).
    using Authenticator = std::function<UserRecord(QByteArrayView bearerToken)>;

    HttpFrontend(Router router, Authenticator authenticator, bool logRequests, QObject *parent = nullptr);
    ~HttpFrontend() override;

    // Where requests are handled (the database workers, which outlive this object); on this
    // object's thread without one.
    void setPool(QThreadPool *pool) { m_pool = pool; }

    // Runs before each request is routed; what it throws answers the request (the database's
    // reconnection, which refuses with a 503 while the database is away).
    void setAdmission(std::function<void()> admit) { m_admit = std::move(admit); }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    // A request waiting for its answer, kept on this object's thread.
    struct Pending
    {
        std::unique_ptr<QHttpServerResponder> responder;
        QPointer<QTcpSocket> socket;
        QHttpServerRequest::Method method;
        QString path;
        QElapsedTimer timer;
    };

    // Handles the request (on a worker) and hands the reply to finish().
    void process(quint64 id, const std::shared_ptr<const HttpRequest> &request);
    // The reply now, or *pending set to the future of the reply (an AsyncHandler), or *later
    // set to the handler's call that runs on this object's thread.
    Reply dispatch(const std::shared_ptr<const HttpRequest> &request, std::optional<QFuture<Reply>> *pending,
                   std::function<Reply()> *later);
    // Writes the reply of request `id` on this object's thread.
    void finish(quint64 id, const Reply &reply);
    void respond(Pending &pending, const Reply &reply);
    void respond(QHttpServerResponder &responder, QHttpServerRequest::Method method, const QString &path,
                 const Reply &reply, qint64 elapsedNs);
    void log(QHttpServerRequest::Method method, const QString &path, int status, qint64 elapsedNs) const;

    Router m_router;
    Authenticator m_authenticator;
    bool m_logRequests;
    std::function<void()> m_admit;
    QThreadPool *m_pool = nullptr;
    quint64 m_lastId = 0;
    std::unordered_map<quint64, Pending> m_pending;
};

} // namespace parlora::service
