/*
 * Turns each HTTP request into a Reply and writes it back on its socket. handleRequest files a
 * Pending entry under a fresh id on this object's thread; process then runs, on a pool thread when
 * one is set, and calls dispatch for admission, routing, bearer authentication and the handler.
 * dispatch ends in one of three ways: a reply at once, a future from an async handler, or a call
 * deferred to this object's thread. process sends all three to finish, which takes the Pending
 * entry and writes the reply, either streaming a file through FileSender or through the stored
 * responder. Exceptions at any step become JSON error replies through replyToException.
 */
#include "service/HttpFrontend.h"

#include "service/Accounts.h"
#include "service/ApiError.h"
#include "service/ChatHub.h"
#include "service/Database.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <QTcpSocket>
#include <QThread>
#include <QThreadPool>

#include <memory>

Q_LOGGING_CATEGORY(lcHttp, "parlora.service.http")

namespace parlora::service {

namespace {

// Only the first Authorization header counts. A value starting with "Bearer " in any case and
// longer than seven characters yields the rest, trimmed: "  bearer abc " trims to "bearer abc" (10
// characters) and gives "abc". Any other scheme gives an empty token, which dispatch answers with
// authenticationRequired.
QByteArray bearerToken(const HttpRequest &request)
{
    for (const auto &[name, value] : request.headers()) {
        if (name.compare("authorization", Qt::CaseInsensitive) != 0)
            continue;
        const QByteArray trimmed = value.trimmed();
        if (trimmed.size() > 7 && trimmed.first(7).compare("bearer ", Qt::CaseInsensitive) == 0)
            return trimmed.sliced(7).trimmed();
        return {};
    }
    return {};
}

// Used only for log lines; any method not listed logs as "UNKNOWN".
const char *methodName(QHttpServerRequest::Method method)
{
    using M = QHttpServerRequest::Method;
    switch (method) {
    case M::Get:
        return "GET";
    case M::Put:
        return "PUT";
    case M::Delete:
        return "DELETE";
    case M::Post:
        return "POST";
    case M::Head:
        return "HEAD";
    case M::Options:
        return "OPTIONS";
    case M::Patch:
        return "PATCH";
    case M::Connect:
        return "CONNECT";
    case M::Trace:
        return "TRACE";
    default:
        return "UNKNOWN";
    }
}

// The body is the error's compact JSON. Retry-After is set only for a 429 or 503 whose metadata
// holds a numeric retryAfterSeconds, so a 503 carrying 30 gets retryAfter "30".
Reply errorReply(const ApiError &error)
{
    Reply reply{error.status(), QJsonDocument(error.toJson()).toJson(QJsonDocument::Compact), {}, {}, {}};
    const QJsonValue retryAfter = error.metadata().value(QStringLiteral("retryAfterSeconds"));
    if ((error.status() == 429 || error.status() == 503) && retryAfter.isDouble())
        reply.retryAfter = QByteArray::number(retryAfter.toInt());
    return reply;
}

// The answer to the exception being handled: its own status for an ApiError, else a 500.
Reply replyToException()
{
    // Rethrows the exception currently being handled so it can be sorted by type; this is valid
    // only when called from inside a catch block.
    try {
        throw;
    } catch (const ApiError &error) {
        return errorReply(error);
    } catch (const DatabaseUnavailable &e) {
        qCWarning(lcHttp).noquote() << "request failed:" << e.what();
        // The database being away becomes a 503 that carries its retry delay, which respond turns
        // into a Retry-After header.
        return errorReply(ApiError::serviceUnavailable(e.retryAfterSeconds()));
    } catch (const std::exception &e) {
        qCWarning(lcHttp).noquote() << "request failed:" << e.what();
    } catch (...) {
        qCWarning(lcHttp).noquote() << "request failed";
    }
    // Every other exception is logged and answered with a fixed 500 message, so its text never
    // reaches the client.
    return errorReply(
        ApiError(500, QLatin1String(codes::internalError), QStringLiteral("Internal server error.")));
}

} // namespace

HttpFrontend::HttpFrontend(Router router, Authenticator authenticator, bool logRequests, QObject *parent)
    : QAbstractHttpServer(parent), m_router(std::move(router)), m_authenticator(std::move(authenticator)),
      m_logRequests(logRequests)
{
}

// waitForDone waits for every task in the pool, including tasks that do not belong to this object.
HttpFrontend::~HttpFrontend()
{
    // Requests being handled use the router; their answers are dropped with this object.
    if (m_pool)
        m_pool->waitForDone();
}

// Runs on the worker. Admission comes first, so a refusal answers the request before routing. A
// path known under another method gives 405, otherwise 404. On authenticated routes a missing
// token gives 401 before the authenticator runs. Whatever is thrown, including by the
// authenticator, is returned as a reply.
Reply HttpFrontend::dispatch(const std::shared_ptr<const HttpRequest> &request,
                             std::optional<QFuture<Reply>> *pending, std::function<Reply()> *later)
{
    try {
        if (m_admit)
            m_admit();
        const QString path = request->url().path();
        Router::Match match = m_router.match(request->method(), path);
        if (!match.route) {
            if (match.pathKnown)
                throw ApiError(405, QLatin1String(codes::methodNotAllowed),
                               QStringLiteral("Method not allowed."));
            throw ApiError::notFound(QLatin1String(codes::routeNotFound),
                                     QStringLiteral("No such resource."));
        }
        std::optional<UserRecord> user;
        if (match.route->access == Access::Authenticated) {
            const QByteArray token = bearerToken(*request);
            if (token.isEmpty())
                throw ApiError::authenticationRequired();
            user = m_authenticator(token);
        }
        if (match.route->onServiceThread) {
            *later = [route = match.route, request, params = std::move(match.params), user]() mutable {
                // The user pointer points into the lambda's own optional, so it is valid for the
                // handler call.
                RequestContext context{*request, std::move(params), user ? &*user : nullptr};
                return route->handler(context);
            };
            return {};
        }
        RequestContext context{*request, std::move(match.params), user ? &*user : nullptr};
        if (match.route->asyncHandler) {
            *pending = match.route->asyncHandler(context);
            return {};
        }
        return match.route->handler(context);
    } catch (...) {
        return replyToException();
    }
}

// Claims every request by returning true. The request is copied into a shared HttpRequest because
// the worker runs after this call returns and the reference is not kept.
bool HttpFrontend::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // Ids count up from 1 and key m_pending, so finish can find the entry again from any path.
    const quint64 id = ++m_lastId;
    Pending &pending = m_pending[id];
    pending.timer.start();
    // The connection may close meanwhile; then nobody hears the answer.
    pending.responder = std::make_unique<QHttpServerResponder>(makeResponder(request, socket));
    pending.socket = socket;
    pending.method = request.method();
    pending.path = request.url().path();
    auto copy = std::make_shared<const HttpRequest>(request);
    // Without a pool the request is processed inline before this returns.
    if (!m_pool) {
        process(id, copy);
        return true;
    }
    m_pool->start([this, id, copy = std::move(copy)] { process(id, copy); });
    return true;
}

void HttpFrontend::process(quint64 id, const std::shared_ptr<const HttpRequest> &request)
{
    std::optional<QFuture<Reply>> pending;
    std::function<Reply()> later;
    Reply reply;
    {
        const ChatHub::HeldEvents held; // sent before the reply, after the handler's commits
        reply = dispatch(request, &pending, &later);
    }
    // The continuation runs on this object's thread because `this` is its context. An exception
    // stored in the future becomes an error reply.
    if (pending) {
        pending->then(this, [this, id](QFuture<Reply> finished) {
            Reply late;
            try {
                late = finished.result();
            } catch (...) {
                late = replyToException();
            }
            finish(id, late);
        });
        return;
    }
    // A deferred handler runs here, on this object's thread, and its exceptions are caught the
    // same way as in dispatch.
    auto answer = [this, id, reply = std::move(reply), later = std::move(later)]() mutable {
        if (later) {
            try {
                reply = later();
            } catch (...) {
                reply = replyToException();
            }
        }
        finish(id, reply);
    };
    // Inline processing (no pool) answers at once. From a worker the answer is queued to this
    // object's thread, where the sockets and responders live.
    if (QThread::currentThread() == thread())
        answer();
    else
        QMetaObject::invokeMethod(this, std::move(answer), Qt::QueuedConnection);
}

// An unknown id writes nothing. The entry is moved out and erased before writing, and a socket
// that has closed (a null QPointer) drops the reply.
void HttpFrontend::finish(quint64 id, const Reply &reply)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    Pending pending = std::move(it->second);
    m_pending.erase(it);
    if (pending.socket)
        respond(pending, reply);
}

namespace {

// Sends a file from disk in pieces as the client reads it, so that a slow reader holds at
// most a few pieces in memory; ends with the socket or with the file.
class FileSender : public QObject
{
public:
    // With 200 KiB queued, one more piece goes out, making 264 KiB; the loop then waits for
    // bytesWritten to call pump again.
    static constexpr qint64 Piece = 64 * 1024;
    static constexpr qint64 MaxQueued = 256 * 1024;

    // Parented to the socket, so the sender is deleted with the socket if the connection ends
    // first.
    FileSender(QTcpSocket *socket, std::unique_ptr<QFile> file)
        : QObject(socket), m_socket(socket), m_file(std::move(file))
    {
        connect(socket, &QIODevice::bytesWritten, this, &FileSender::pump);
    }

    void pump()
    {
        while (m_socket->bytesToWrite() < MaxQueued && !m_file->atEnd()) {
            const QByteArray piece = m_file->read(Piece);
            // An empty read before the end stops the loop instead of spinning.
            if (piece.isEmpty())
                break;
            m_socket->write(piece);
        }
        // Deletes itself once the whole file is queued or reading fails; it is then disconnected
        // from bytesWritten.
        if (m_file->atEnd() || m_file->error() != QFileDevice::NoError)
            deleteLater();
    }

private:
    QTcpSocket *m_socket;
    std::unique_ptr<QFile> m_file;
};

} // namespace

// Elapsed time is taken before writing. A file reply writes its own status line and headers
// straight to the socket, with Content-Length taken from the file size. A file that cannot be
// opened is answered with a 404 JSON error instead.
void HttpFrontend::respond(Pending &pending, const Reply &reply)
{
    const qint64 elapsedNs = pending.timer.nsecsElapsed();
    if (!reply.filePath.isEmpty()) {
        auto file = std::make_unique<QFile>(reply.filePath);
        if (file->open(QIODevice::ReadOnly)) {
            QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) +
                              " OK\r\nContent-Type: " + reply.contentType +
                              "\r\nContent-Length: " + QByteArray::number(file->size()) + "\r\n";
            for (const auto &[name, value] : reply.headers)
                head += name + ": " + value + "\r\n";
            pending.socket->write(head + "\r\n");
            (new FileSender(pending.socket, std::move(file)))->pump();
            log(pending.method, pending.path, reply.status, elapsedNs);
            return;
        }
        return respond(pending, errorReply(ApiError::notFound(QLatin1String(codes::routeNotFound),
                                                              QStringLiteral("No such file."))));
    }
    respond(*pending.responder, pending.method, pending.path, reply, elapsedNs);
}

// There are four shapes of reply. A 204 gets only Cache-Control no-store. A reply with a content
// type gets its own headers and an exact Content-Length. Anything else is sent as JSON with
// no-store, plus Retry-After when it is set. reply.headers are written only in the content-type
// branch.
void HttpFrontend::respond(QHttpServerResponder &responder, QHttpServerRequest::Method method,
                           const QString &path, const Reply &reply, qint64 elapsedNs)
{
    const auto status = static_cast<QHttpServerResponder::StatusCode>(reply.status);
    if (reply.status == 204) {
        responder.write({{"Cache-Control", "no-store"}}, status);
    } else if (!reply.contentType.isEmpty()) {
        responder.writeStatusLine(status);
        responder.writeHeader("Content-Type", reply.contentType);
        responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
        for (const auto &[name, value] : reply.headers)
            responder.writeHeader(name, value);
        responder.writeBody(reply.body);
    } else if (!reply.retryAfter.isEmpty())
        responder.write(reply.body,
                        {{"Content-Type", "application/json; charset=utf-8"},
                         {"Cache-Control", "no-store"},
                         {"Retry-After", reply.retryAfter}},
                        status);
    else
        responder.write(reply.body,
                        {{"Content-Type", "application/json; charset=utf-8"}, {"Cache-Control", "no-store"}},
                        status);
    log(method, path, reply.status, elapsedNs);
}

void HttpFrontend::log(QHttpServerRequest::Method method, const QString &path, int status,
                       qint64 elapsedNs) const
{
    if (m_logRequests) {
        // Path only: query strings may carry tokens (the realtime hub's access_token).
        qCInfo(lcHttp).noquote() << methodName(method) << path << status
                                 << QStringLiteral("%1ms").arg(double(elapsedNs) / 1e6, 0, 'f', 2);
    }
}

// Answers 404 with the routeNotFound body directly; this path is not logged.
void HttpFrontend::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    const ApiError error =
        ApiError::notFound(QLatin1String(codes::routeNotFound), QStringLiteral("No such resource."));
    makeResponder(request, socket)
        .write(QJsonDocument(error.toJson()).toJson(QJsonDocument::Compact),
               {{"Content-Type", "application/json; charset=utf-8"}},
               QHttpServerResponder::StatusCode::NotFound);
}

} // namespace parlora::service
