/*
 * Keeps the API base URL, the session, the network manager and one sub-API object per area of the
 * service, each built with a reference back to this client. Requests go through send, which gets a
 * token from the session, has transmit build and send the QNetworkRequest, refreshes and resends
 * once on a 401, and turns status and body into an ApiResult through toResult. A 403 naming a
 * platform-wide ban is handed to the session. The apiread helpers then narrow that JSON value to
 * an object, an array or nothing. Every reply is tagged with its client, so the destructor aborts
 * only this client's replies still in flight.
 */
#include "api/ApiClient.h"

#include "api/AuthApi.h"
#include "api/ConversationApi.h"
#include "api/FriendsApi.h"
#include "api/InviteApi.h"
#include "api/LegalApi.h"
#include "api/LinkPreviewApi.h"
#include "api/MessageApi.h"
#include "api/NotificationApi.h"
#include "api/ServerApi.h"
#include "api/UserApi.h"
#include "session/SessionStore.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

Q_LOGGING_CATEGORY(lcApi, "parlora.api", QtWarningMsg)

namespace {

// Names the client on each reply it sends.
constexpr char kSenderProperty[] = "parloraApiClient";

// The ban is recognised only from the error message text, by either of two phrases, not from a
// status detail or code; other wording does not match.
bool isPlatformBan(const ApiError &error)
{
    return error.message.contains(QLatin1String("platform genelinde")) ||
           error.message.contains(QLatin1String("platform-wide"));
}

} // namespace

ApiClient::ApiClient(const QUrl &apiOrigin, SessionStore *session, QNetworkAccessManager *network,
                     QObject *parent)
    : QObject(parent), m_base(apiOrigin), m_session(session), m_network(network),
      m_auth(std::make_unique<AuthApi>(*this)), m_legal(std::make_unique<LegalApi>(*this)),
      m_servers(std::make_unique<ServerApi>(*this)), m_invites(std::make_unique<InviteApi>(*this)),
      m_users(std::make_unique<UserApi>(*this)), m_friends(std::make_unique<FriendsApi>(*this)),
      m_conversations(std::make_unique<ConversationApi>(*this)),
      m_messages(std::make_unique<MessageApi>(*this)),
      m_linkPreviews(std::make_unique<LinkPreviewApi>(*this)),
      m_notifications(std::make_unique<NotificationApi>(*this))
{
    // Trailing slashes are dropped before "/api" is appended, so an origin path "/x//" gives
    // "/x/api" and an empty path gives "/api".
    QString path = m_base.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    m_base.setPath(path + QStringLiteral("/api"));
}

ApiClient::~ApiClient()
{
    // Requests still on the wire end now as transport failures, so that the coroutines
    // awaiting them finish instead of waiting for replies the network manager will drop.
    if (!m_network)
        return;
    // Replies are children of the network manager, so they can be found here; a manager shared
    // with other clients keeps their replies running, because only replies tagged with this client
    // are aborted.
    const QList<QNetworkReply *> replies = m_network->findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies) {
        if (reply->property(kSenderProperty).value<QObject *>() == this)
            reply->abort();
    }
}

// Every reserved character is percent-encoded, so an id holding "/" becomes "%2F" and stays a
// single path segment.
QString ApiClient::segment(const QString &id)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

QUrl ApiClient::urlFor(const ApiRequest &request) const
{
    QUrl url = m_base;
    // The path segments are already percent-encoded.
    url.setPath(m_base.path() + request.path, QUrl::TolerantMode);
    // Keys and values are encoded by hand and set as fully encoded in strict mode, so a value
    // "a&b" is sent as "a%26b" and does not split into two items.
    if (!request.query.isEmpty()) {
        QUrlQuery query;
        for (const auto &[key, value] : request.query.items())
            query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(key)),
                               QString::fromLatin1(QUrl::toPercentEncoding(value)));
        url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    }
    return url;
}

QCoro::Task<ApiClient::Raw> ApiClient::transmit(const ApiRequest &request, const QString &token)
{
    // A status left at 0 means no HTTP answer arrived; transportError then says why.
    Raw raw;
    if (!m_network) {
        raw.transportError = QStringLiteral("no network access");
        co_return raw;
    }
    QNetworkRequest networkRequest(urlFor(request));
    networkRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (!token.isEmpty())
        networkRequest.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    // Only an object or an array is serialised; a body holding any other JSON value is sent empty,
    // still through the overload that takes a body.
    QByteArray body;
    if (request.body) {
        const QJsonValue &value = *request.body;
        if (value.isObject())
            body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
        else if (value.isArray())
            body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    }
    // A request cancelled before sending never reaches the network and is not counted in
    // m_requestsSent.
    if (request.cancel && request.cancel->isCancelled()) {
        raw.transportError = QStringLiteral("cancelled");
        co_return raw;
    }
    ++m_requestsSent;
    QNetworkReply *reply = request.body ? m_network->sendCustomRequest(networkRequest, request.method, body)
                                        : m_network->sendCustomRequest(networkRequest, request.method);
    // The link from the cancellation to abort lasts only while the reply is awaited and is broken
    // afterwards, so a later cancel does not reach a reply already handed to deleteLater.
    QMetaObject::Connection abort;
    if (request.cancel)
        abort = connect(request.cancel.get(), &ApiCancellation::cancelled, reply, &QNetworkReply::abort);
    reply->setProperty(kSenderProperty, QVariant::fromValue(static_cast<QObject *>(this)));
    co_await reply;
    disconnect(abort);
    raw.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    raw.body = reply->readAll();
    // Aborted, cancelled and unreachable requests all come back with status 0, and only then is
    // the reply's error text kept.
    if (raw.status == 0)
        raw.transportError = reply->errorString();
    reply->deleteLater();
    co_return raw;
}

// Status 0 maps to a transport failure, any status outside 200 to 299 to an error built from
// status and body. A 2xx body that is empty, whitespace or not valid JSON yields Null; an object
// or array is passed as is, and a scalar such as 42 is wrapped as "[42]" and read back as 42.
ApiResult<QJsonValue> ApiClient::toResult(const Raw &raw)
{
    if (raw.status == 0)
        return ApiResult<QJsonValue>::fail(ApiError::transportFailure(raw.transportError));
    if (raw.status < 200 || raw.status >= 300)
        return ApiResult<QJsonValue>::fail(ApiError::fromResponse(raw.status, raw.body));
    if (raw.body.trimmed().isEmpty())
        return ApiResult<QJsonValue>::ok(QJsonValue(QJsonValue::Null));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(raw.body, &error);
    if (error.error != QJsonParseError::NoError)
        return ApiResult<QJsonValue>::ok(QJsonValue(QJsonValue::Null));
    if (document.isObject())
        return ApiResult<QJsonValue>::ok(document.object());
    if (document.isArray())
        return ApiResult<QJsonValue>::ok(document.array());
    // Scalars at the top level (Qt accepts them in Qt 6).
    return ApiResult<QJsonValue>::ok(QJsonDocument::fromJson("[" + raw.body + "]").array().at(0));
}

QCoro::Task<ApiResult<QJsonValue>> ApiClient::send(ApiRequest request)
{
    // The client may be destroyed while this coroutine is suspended, so self is checked after
    // every co_await before any member is touched.
    QPointer<ApiClient> self(this);
    // The session this call runs for: a failure that arrives after it ended (or after a
    // new sign-in) must not end the session that is current by then.
    const quint64 epoch = m_session ? m_session->sessionEpoch() : 0;
    auto sameSession = [&] { return m_session && m_session->sessionEpoch() == epoch; };
    QString token;
    if (m_session) {
        token = co_await m_session->getValidAccessToken(TokenOptions{false, TokenMarginSeconds, false});
        if (!self)
            co_return ApiResult<QJsonValue>::fail(
                ApiError::transportFailure(QStringLiteral("client closed")));
    }
    Raw raw = co_await transmit(request, token);
    if (!self)
        co_return ApiResult<QJsonValue>::fail(ApiError::transportFailure(QStringLiteral("client closed")));

    // A 401 to a request that carried a token: refresh once and resend. A request sent
    // without a token (sign-in, registration) has no session to cure and passes through.
    if (raw.status == 401 && !token.isEmpty() && !request.path.contains(QLatin1String("/auth/refresh")) &&
        m_session) {
        // Only one refresh and one resend happen. If the refresh fails, the original 401 is
        // returned, and the session is ended only while the epoch taken at the start is still
        // current.
        const std::optional<AuthResult> refreshed = co_await m_session->refreshSession(RefreshOptions{true});
        if (!self)
            co_return ApiResult<QJsonValue>::fail(
                ApiError::transportFailure(QStringLiteral("client closed")));
        if (!refreshed) {
            emit requestFinished(request.method, request.path, raw.status);
            if (sameSession()) {
                qCWarning(lcApi) << "[api] session could not be renewed; signing out";
                co_await m_session->forceSignOut();
            }
            co_return toResult(raw);
        }
        token = refreshed->accessToken;
        raw = co_await transmit(request, token);
        if (!self)
            co_return ApiResult<QJsonValue>::fail(
                ApiError::transportFailure(QStringLiteral("client closed")));
    }

    // The 401 case above and this path both emit requestFinished exactly once, with the status of
    // the last answer.
    ApiResult<QJsonValue> result = toResult(raw);
    emit requestFinished(request.method, request.path, raw.status);
    // The ban check needs a token, so an unauthenticated request cannot end a session; it also
    // needs the epoch to match.
    if (raw.status == 403 && !token.isEmpty() && isPlatformBan(result.error()) && sameSession()) {
        qCWarning(lcApi) << "[api] account banned platform-wide; signing out";
        co_await m_session->handlePlatformBan();
    }
    co_return result;
}

namespace apiread {

ApiError unexpectedBody(const QString &detail)
{
    // The error kind is Other, with the detail prefixed so it can be told apart from errors the
    // service reported.
    ApiError error;
    error.kind = ApiError::Kind::Other;
    error.detail = QStringLiteral("unexpected response body: ") + detail;
    return error;
}

ApiResult<void> none(const ApiResult<QJsonValue> &raw)
{
    // On success any body value is dropped, leaving only success or the original error.
    return raw ? ApiResult<void>::ok() : ApiResult<void>::fail(raw.error());
}

ApiResult<QJsonObject> object(const ApiResult<QJsonValue> &raw)
{
    // An earlier failure passes through unchanged; only a successful value of the wrong JSON type
    // becomes an unexpected-body error.
    if (!raw)
        return ApiResult<QJsonObject>::fail(raw.error());
    if (!raw.value().isObject())
        return ApiResult<QJsonObject>::fail(unexpectedBody(QStringLiteral("object expected")));
    return ApiResult<QJsonObject>::ok(raw.value().toObject());
}

ApiResult<QJsonArray> array(const ApiResult<QJsonValue> &raw)
{
    if (!raw)
        return ApiResult<QJsonArray>::fail(raw.error());
    if (!raw.value().isArray())
        return ApiResult<QJsonArray>::fail(unexpectedBody(QStringLiteral("array expected")));
    return ApiResult<QJsonArray>::ok(raw.value().toArray());
}

ApiResult<QJsonValue> any(const ApiResult<QJsonValue> &raw)
{
    // Passes the result on unchanged, for callers that accept any JSON shape.
    return raw;
}

} // namespace apiread
