#pragma once

#include "api/ApiResult.h"
#include "records/JsonRead.h"
#include "session/SessionStore.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <utility>

class QNetworkAccessManager;
class AuthApi;
class LegalApi;
class ServerApi;
class InviteApi;
class UserApi;
class FriendsApi;
class ConversationApi;
class MessageApi;
class LinkPreviewApi;
class NotificationApi;

// Query parameters in order; absent values are never sent.
class ApiQuery
{
public:
    ApiQuery &add(const QString &key, const std::optional<QString> &value)
    {
        if (value)
            m_items.append({key, *value});
        return *this;
    }
    ApiQuery &add(const QString &key, std::optional<int> value)
    {
        if (value)
            m_items.append({key, QString::number(*value)});
        return *this;
    }
    const QList<std::pair<QString, QString>> &items() const { return m_items; }
    bool isEmpty() const { return m_items.isEmpty(); }

private:
    QList<std::pair<QString, QString>> m_items;
};

// Lets a caller abort a request in flight.
class ApiCancellation : public QObject
{
    Q_OBJECT
public:
    void cancel()
    {
        m_cancelled = true;
        emit cancelled();
    }
    bool isCancelled() const { return m_cancelled; }
signals:
    void cancelled();

private:
    bool m_cancelled = false;
};

// One call relative to the REST base. `path` segments that carry identifiers are
// built with ApiClient::segment() so that an identifier can never change the path.
struct ApiRequest
{
    QByteArray method = "GET";
    QString path;
    ApiQuery query;
    std::optional<QJsonValue> body; // absent: no body
    std::shared_ptr<ApiCancellation> cancel;
};

// The client's single channel to the REST API (base = API origin + "/api"): JSON in and
// out, the bearer token of the session (valid for at least 45 s, refreshed first when
// needed), one retry after a refresh when a request carrying a token meets 401, a
// forced sign-out when that refresh fails, and the platform-wide ban rule.
class ApiClient : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the client")

public:
    static constexpr double TokenMarginSeconds = 45;

    // `session` and `network` are not owned and must outlive the client.
    ApiClient(const QUrl &apiOrigin, SessionStore *session, QNetworkAccessManager *network,
              QObject *parent = nullptr);
    ~ApiClient() override;

    QUrl baseUrl() const { return m_base; }
    SessionStore *session() const { return m_session; }

    // The whole pipeline; a success yields the parsed body (Null when empty).
    QCoro::Task<ApiResult<QJsonValue>> send(ApiRequest request);

    // An identifier as one percent-encoded path segment.
    static QString segment(const QString &id);
    // The request URL of `request` (for tests and logs).
    QUrl urlFor(const ApiRequest &request) const;

    AuthApi &auth() { return *m_auth; }
    LegalApi &legal() { return *m_legal; }
    ServerApi &servers() { return *m_servers; }
    InviteApi &invites() { return *m_invites; }
    UserApi &users() { return *m_users; }
    FriendsApi &friends() { return *m_friends; }
    ConversationApi &conversations() { return *m_conversations; }
    MessageApi &messages() { return *m_messages; }
    LinkPreviewApi &linkPreviews() { return *m_linkPreviews; }
    NotificationApi &notifications() { return *m_notifications; }

    // Requests put on the wire so far (retries included).
    int requestsSent() const { return m_requestsSent; }

signals:
    // A request got its final answer (status 0: transport failure).
    void requestFinished(const QByteArray &method, const QString &path, int status);

private:
    struct Raw
    {
        int status = 0;
        QByteArray body;
        QString transportError;
    };
    QCoro::Task<Raw> transmit(const ApiRequest &request, const QString &token);
    static ApiResult<QJsonValue> toResult(const Raw &raw);

    QUrl m_base;
    QPointer<SessionStore> m_session;
    QPointer<QNetworkAccessManager> m_network;
    int m_requestsSent = 0;

    std::unique_ptr<AuthApi> m_auth;
    std::unique_ptr<LegalApi> m_legal;
    std::unique_ptr<ServerApi> m_servers;
    std::unique_ptr<InviteApi> m_invites;
    std::unique_ptr<UserApi> m_users;
    std::unique_ptr<FriendsApi> m_friends;
    std::unique_ptr<ConversationApi> m_conversations;
    std::unique_ptr<MessageApi> m_messages;
    std::unique_ptr<LinkPreviewApi> m_linkPreviews;
    std::unique_ptr<NotificationApi> m_notifications;
};

// Readers turning a raw result into typed results.
namespace apiread {

// A failure of a 2xx answer whose body does not have the expected shape.
ApiError unexpectedBody(const QString &detail);

template <typename T> ApiResult<T> record(const ApiResult<QJsonValue> &raw)
{
    if (!raw)
        return ApiResult<T>::fail(raw.error());
    if (auto value = T::fromJson(raw.value()))
        return ApiResult<T>::ok(std::move(*value));
    return ApiResult<T>::fail(unexpectedBody(QStringLiteral("record expected")));
}

// Anything but an array is an unexpected body; elements that are not records are skipped.
template <typename T> ApiResult<QList<T>> list(const ApiResult<QJsonValue> &raw)
{
    if (!raw)
        return ApiResult<QList<T>>::fail(raw.error());
    if (!raw.value().isArray())
        return ApiResult<QList<T>>::fail(unexpectedBody(QStringLiteral("array expected")));
    return ApiResult<QList<T>>::ok(readRecordList<T>(raw.value()));
}

ApiResult<void> none(const ApiResult<QJsonValue> &raw);
ApiResult<QJsonObject> object(const ApiResult<QJsonValue> &raw);
ApiResult<QJsonArray> array(const ApiResult<QJsonValue> &raw);
ApiResult<QJsonValue> any(const ApiResult<QJsonValue> &raw);

} // namespace apiread
