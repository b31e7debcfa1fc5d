#pragma once

#include "service/JsonBody.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace parlora::service {

struct UserRecord;

// What a handler answers: a status and a JSON body (empty for 204), or, with `contentType`
// set, a body of that type with the extra `headers` (stored files).
struct Reply
{
    int status = 200;
    QByteArray body;
    QByteArray retryAfter;  // seconds, sent as Retry-After when set
    QByteArray contentType; // empty = JSON
    QList<std::pair<QByteArray, QByteArray>> headers;
    QString filePath; // a file sent as the body (streamed from disk), instead of `body`

    static Reply json(const QJsonObject &object, int status = 200);
    static Reply json(const QJsonArray &array, int status = 200);
    static Reply noContent();
};

enum class Access
{
    Public,
    Authenticated
};

// A request as handlers read it: a copy of what the HTTP server parsed, so that it can be
// handled on a database worker while the server goes on with its connections.
class HttpRequest
{
public:
    using Method = QHttpServerRequest::Method;

    explicit HttpRequest(const QHttpServerRequest &request);

    // The first header of that name (any case).
    QByteArray value(const QByteArray &key) const;
    QUrl url() const { return m_url; }
    QUrlQuery query() const { return QUrlQuery(m_url); }
    Method method() const { return m_method; }
    QList<QPair<QByteArray, QByteArray>> headers() const { return m_headers; }
    QByteArray body() const { return m_body; }
    QHostAddress remoteAddress() const { return m_remoteAddress; }

private:
    Method m_method;
    QUrl m_url;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QByteArray m_body;
    QHostAddress m_remoteAddress;
};

struct RequestContext
{
    const HttpRequest &request;
    QHash<QString, QString> params;   // path parameters by name
    const UserRecord *user = nullptr; // the caller on Authenticated routes

    JsonBody body() const { return JsonBody::parse(request.body()); }
    QString param(const QString &name) const { return params.value(name); }
};

using Handler = std::function<Reply(RequestContext &)>;
// A handler whose answer comes later (work that blocks runs elsewhere meanwhile); the future
// finishes on the thread of the HTTP front end. The request context is valid only during the
// call itself: the handler copies what it needs further on.
using AsyncHandler = std::function<QFuture<Reply>(RequestContext &)>;

// Method + path pattern routing. Patterns are absolute paths whose segments are
// literals or "{name}" captures of one segment: "/api/servers/{serverId}/channels".
class Router
{
public:
    using Method = QHttpServerRequest::Method;

    void add(Method method, const QString &pattern, Access access, Handler handler);
    void addAsync(Method method, const QString &pattern, Access access, AsyncHandler handler);
    // A handler that works with state of the HTTP front end's thread (the hub's) and needs no
    // database: it runs there, after authentication on a worker.
    void addOnServiceThread(Method method, const QString &pattern, Access access, Handler handler);

    struct Route
    {
        Method method;
        QStringList segments;
        Access access;
        Handler handler;           // or
        AsyncHandler asyncHandler; // when the answer comes later
        bool onServiceThread = false;
    };

    struct Match
    {
        const Route *route = nullptr;
        QHash<QString, QString> params;
        bool pathKnown = false; // some route has this path, with another method
    };

    Match match(Method method, const QString &path) const;

private:
    std::vector<Route> m_routes;
};

} // namespace parlora::service
