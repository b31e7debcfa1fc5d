#pragma once

#include "service/JsonBody.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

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

struct RequestContext
{
    const QHttpServerRequest &request;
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

    struct Route
    {
        Method method;
        QStringList segments;
        Access access;
        Handler handler;           // or
        AsyncHandler asyncHandler; // when the answer comes later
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
