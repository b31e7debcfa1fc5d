/*
 * Builds Reply values, copies server requests, and picks a route by comparing a request path's
 * segments with each registered pattern. The three add functions differ only in which handler slot
 * they fill and the service-thread flag.
 */
#include "service/Router.h"

#include <QJsonDocument>

namespace parlora::service {

Reply Reply::json(const QJsonObject &object, int status)
{
    // All fields after the body are left empty, so an empty contentType marks the reply as JSON.
    return {status, QJsonDocument(object).toJson(QJsonDocument::Compact), {}, {}, {}};
}

Reply Reply::json(const QJsonArray &array, int status)
{
    return {status, QJsonDocument(array).toJson(QJsonDocument::Compact), {}, {}, {}};
}

Reply Reply::noContent()
{
    return {204, {}, {}, {}, {}};
}

namespace {

QStringList splitPath(const QString &path)
{
    // Empty segments are dropped, so "/a//b/" and "a/b" both give {"a", "b"}.
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

bool isCapture(const QString &segment)
{
    // "{}" is shorter than three characters and so is a literal, not a capture.
    return segment.size() > 2 && segment.startsWith(QLatin1Char('{')) && segment.endsWith(QLatin1Char('}'));
}

} // namespace

HttpRequest::HttpRequest(const QHttpServerRequest &request)
    : m_method(request.method()), m_url(request.url()), m_headers(request.headers()), m_body(request.body()),
      m_remoteAddress(request.remoteAddress())
{
}

QByteArray HttpRequest::value(const QByteArray &key) const
{
    // The scan is linear and returns the first header whose name matches in any case. An absent
    // header gives an empty QByteArray.
    for (const auto &[name, value] : m_headers) {
        if (name.compare(key, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

void Router::add(Method method, const QString &pattern, Access access, Handler handler)
{
    // The async slot stays empty, and onServiceThread keeps its default of false.
    m_routes.push_back(Route{method, splitPath(pattern), access, std::move(handler), {}});
}

void Router::addOnServiceThread(Method method, const QString &pattern, Access access, Handler handler)
{
    m_routes.push_back(Route{method, splitPath(pattern), access, std::move(handler), {}, true});
}

void Router::addAsync(Method method, const QString &pattern, Access access, AsyncHandler handler)
{
    m_routes.push_back(Route{method, splitPath(pattern), access, {}, std::move(handler)});
}

Router::Match Router::match(Method method, const QString &path) const
{
    // Among matching routes the one with the most literal segments wins, so
    // "/channels/categories" beats "/channels/{channelId}" whatever the order of add().
    const QStringList segments = splitPath(path);
    Match result;
    int bestLiterals = -1;
    for (const Route &route : m_routes) {
        if (route.segments.size() != segments.size())
            continue;
        QHash<QString, QString> params;
        int literals = 0;
        bool matches = true;
        for (qsizetype i = 0; i < segments.size() && matches; ++i) {
            const QString &expected = route.segments.at(i);
            if (isCapture(expected)) {
                // "{serverId}" binds under "serverId". A name captured twice in one pattern keeps
                // the later segment.
                params.insert(expected.mid(1, expected.size() - 2), segments.at(i));
            } else {
                matches = expected == segments.at(i);
                ++literals;
            }
        }
        if (!matches)
            continue;
        // A path match with the wrong method only sets pathKnown, which stays true even if another
        // route with the right method also matches.
        if (route.method != method) {
            result.pathKnown = true;
            continue;
        }
        // The comparison is strict, so among routes with equal literal counts the first one added
        // wins. "/channels/categories" has 2 literals and beats "/channels/{channelId}", which has
        // 1.
        if (literals > bestLiterals) {
            bestLiterals = literals;
            result.route = &route;
            result.params = std::move(params);
        }
    }
    return result;
}

} // namespace parlora::service
