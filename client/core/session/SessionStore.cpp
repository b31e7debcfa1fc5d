#include "session/SessionStore.h"

#include "session/TokenExpiry.h"
#include "settings/ClientStorage.h"

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>

Q_LOGGING_CATEGORY(lcSession, "parlora.session", QtWarningMsg)

namespace {

const QString kAccess = QString::fromLatin1(SessionStore::AccessTokenKey);
const QString kRefresh = QString::fromLatin1(SessionStore::RefreshTokenKey);
const QString kUser = QString::fromLatin1(SessionStore::UserKey);
const QString kVoiceResume = QString::fromLatin1(SessionStore::VoiceResumeKey);

QVariantMap toMap(const User &user)
{
    return user.toJson().toVariantMap();
}

} // namespace

SessionStore::SessionStore(const QUrl &apiOrigin, KeyValueStorage *storage, CredentialStore *credentials,
                           QNetworkAccessManager *network, KeyValueStorage *sessionStorage, QObject *parent)
    : QObject(parent), m_apiOrigin(apiOrigin), m_storage(storage), m_credentials(credentials),
      m_network(network), m_sessionStorage(sessionStorage), m_wallClock(&tokenexpiry::wallClockSeconds)
{
}

SessionStore::~SessionStore() = default;

QVariantMap SessionStore::userMap() const
{
    return m_user ? toMap(*m_user) : QVariantMap();
}

void SessionStore::setSignedIn(const User &user)
{
    const bool userChangedNow = !m_user || !(*m_user == user);
    m_user = user;
    if (userChangedNow)
        emit userChanged();
    if (!m_authenticated) {
        m_authenticated = true;
        emit isAuthenticatedChanged();
        emit signedIn();
    }
}

void SessionStore::setSignedOut()
{
    if (m_user) {
        m_user.reset();
        emit userChanged();
    }
    if (m_authenticated) {
        m_authenticated = false;
        emit isAuthenticatedChanged();
        emit signedOut();
    }
}

QCoro::Task<> SessionStore::runHook(const AsyncHook &hook, const char *what)
{
    if (!hook)
        co_return;
    try {
        co_await hook();
    } catch (const std::exception &e) {
        qCWarning(lcSession) << "[session]" << what << "failed:" << e.what();
    }
}

// --- stored tokens

QCoro::Task<> SessionStore::loadTokens()
{
    if (m_tokensLoaded)
        co_return;
    if (m_tokensLoading) {
        co_await qCoro(this, &SessionStore::tokensLoaded);
        co_return;
    }
    m_tokensLoading = true;
    QPointer<SessionStore> self(this);
    const quint64 epoch = m_sessionEpoch;
    CredentialStore *credentials = m_credentials;
    // Both reads are in flight together (tasks start when created).
    auto accessRead = credentials->read(kAccess);
    auto refreshRead = credentials->read(kRefresh);
    const std::optional<QString> access = co_await accessRead;
    const std::optional<QString> refresh = co_await refreshRead;
    if (!self)
        co_return;
    // A write or clear that happened meanwhile wins over what was read.
    if (!m_tokensLoaded && epoch == m_sessionEpoch) {
        m_accessToken = access.value_or(QString()).trimmed();
        m_refreshToken = refresh.value_or(QString()).trimmed();
    }
    m_tokensLoaded = true;
    m_tokensLoading = false;
    emit tokensLoaded();
}

QCoro::Task<QString> SessionStore::readAccessToken()
{
    co_await loadTokens();
    // A copy: QCoro's return_value moves from a non-const lvalue.
    co_return QString(m_accessToken);
}

QCoro::Task<QString> SessionStore::readRefreshToken()
{
    co_await loadTokens();
    co_return QString(m_refreshToken);
}

QCoro::Task<bool> SessionStore::storeTokens(QString accessToken, QString refreshToken)
{
    m_accessToken = accessToken.trimmed();
    m_refreshToken = refreshToken.trimmed();
    m_tokensLoaded = true;
    // Both writes are issued now, while this session is current; the credential store
    // applies operations in the order they were started, so a sign-out that follows
    // removes them again.
    auto accessWrite = m_credentials->write(kAccess, accessToken);
    auto refreshWrite = m_credentials->write(kRefresh, refreshToken);
    const bool a = co_await accessWrite;
    const bool r = co_await refreshWrite;
    co_return a &&r;
}

// --- SessionStore operations

QCoro::Task<bool> SessionStore::setAuth(User user, QString accessToken, QString refreshToken)
{
    QPointer<SessionStore> self(this);
    // A new session: whatever the previous one still has in flight no longer applies.
    const quint64 epoch = ++m_sessionEpoch;
    const bool durable = co_await storeTokens(accessToken, refreshToken);
    if (!self)
        co_return false;
    if (epoch != m_sessionEpoch) {
        // Signed out (or signed in again) while the tokens were being stored.
        co_return false;
    }
    if (!durable)
        qCWarning(lcSession)
            << "[session] the tokens could not be stored; the session lasts until the app closes";
    m_storage->set(kUser, user.toJson());
    setSignedIn(user);
    co_return durable;
}

void SessionStore::updateUser(const QJsonObject &partial)
{
    if (!m_user)
        return;
    QJsonObject merged = m_user->toJson();
    for (auto it = partial.begin(); it != partial.end(); ++it)
        merged.insert(it.key(), it.value());
    const std::optional<User> user = User::fromJson(merged);
    if (!user)
        return;
    m_storage->set(kUser, user->toJson());
    if (!(*user == *m_user)) {
        m_user = user;
        emit userChanged();
    }
}

QCoro::Task<bool> SessionStore::initFromStorage()
{
    QPointer<SessionStore> self(this);
    const QJsonValue stored = m_storage->get(kUser);
    bool ok = false;
    if (!stored.isUndefined() && !stored.isNull()) {
        const QString access = co_await readAccessToken();
        if (!self)
            co_return false;
        // An unreadable stored user counts as no session.
        const std::optional<User> user = User::fromJson(stored);
        if (!access.isEmpty() && user) {
            setSignedIn(*user);
            ok = true;
        }
    }
    if (!m_restored) {
        m_restored = true;
        emit restoredChanged();
    }
    co_return ok;
}

void SessionStore::restore()
{
    initFromStorage();
}

QCoro::Task<> SessionStore::clearStoredSession()
{
    ++m_sessionEpoch;
    m_accessToken.clear();
    m_refreshToken.clear();
    m_tokensLoaded = true;
    m_storage->remove(kUser);
    // The signed-out state reaches the disk now, not after the storage's write delay.
    m_storage->flush();
    if (m_sessionStorage)
        m_sessionStorage->remove(kVoiceResume);
    // Both removals are issued before anything is awaited: nothing here touches the
    // store or the credential store after a suspension.
    auto accessRemoval = m_credentials->remove(kAccess);
    auto refreshRemoval = m_credentials->remove(kRefresh);
    co_await accessRemoval;
    co_await refreshRemoval;
}

QCoro::Task<> SessionStore::logout()
{
    QPointer<SessionStore> self(this);
    co_await runHook(m_leaveVoice, "leaving the voice session");
    if (!self)
        co_return;
    co_await runHook(m_stopRealtime, "stopping the hub");
    if (!self)
        co_return;
    endOnService(co_await readRefreshToken());
    if (!self)
        co_return;
    co_await clearStoredSession();
    if (!self)
        co_return;
    const quint64 epoch = m_sessionEpoch;
    co_await runHook(m_resetPresence, "resetting the presence preference");
    // A sign-in that completed meanwhile owns the state now.
    if (!self || epoch != m_sessionEpoch)
        co_return;
    for (const auto &reset : std::as_const(m_resets))
        reset();
    setSignedOut();
}

void SessionStore::endOnService(const QString &refreshToken)
{
    // The service forgets the session too, so that its tokens are worthless once the user
    // has signed out; the sign-out itself never waits for it, nor fails with it.
    if (!m_network || refreshToken.isEmpty())
        return;
    QUrl url = m_apiOrigin;
    url.setPath(url.path() + QStringLiteral("/api/auth/logout"));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply =
        m_network->post(request, QJsonDocument(QJsonObject{{QStringLiteral("refreshToken"), refreshToken}})
                                     .toJson(QJsonDocument::Compact));
    connect(reply, &QNetworkReply::finished, reply, [reply] {
        if (reply->error() != QNetworkReply::NoError)
            qCWarning(lcSession) << "[session] the service did not confirm the sign-out";
        reply->deleteLater();
    });
}

void SessionStore::signOut()
{
    logout();
}

QCoro::Task<> SessionStore::forceSignOut()
{
    // Several calls that fail together (401s, 403s, a refused refresh) end the session once.
    if (m_forcingSignOut)
        co_return;
    m_forcingSignOut = true;
    QPointer<SessionStore> self(this);
    co_await runHook(m_stopRealtime, "stopping the hub");
    if (!self)
        co_return;
    co_await clearStoredSession();
    if (!self)
        co_return;
    m_forcingSignOut = false;
    setSignedOut();
    emit reloadRequested();
}

QCoro::Task<> SessionStore::handlePlatformBan()
{
    co_await forceSignOut();
}

// --- token operations

bool SessionStore::isTokenExpiring(const QString &token, double marginSeconds) const
{
    return tokenexpiry::isTokenExpiring(token, marginSeconds, m_wallClock());
}

QCoro::Task<std::optional<AuthResult>> SessionStore::refreshSession(RefreshOptions options)
{
    QPointer<SessionStore> self(this);
    const QString refreshToken = co_await readRefreshToken();
    if (!self || refreshToken.isEmpty())
        co_return std::nullopt;
    if (options.restartRealtime)
        m_pendingRestart = true;
    if (m_flight) {
        const std::shared_ptr<RefreshFlight> flight = m_flight;
        co_await qCoro(this, &SessionStore::refreshFinished);
        // A copy: every joined caller reads the same shared result.
        co_return std::optional<AuthResult>(flight->result);
    }
    const std::shared_ptr<RefreshFlight> flight = std::make_shared<RefreshFlight>();
    m_flight = flight;
    const quint64 epoch = m_sessionEpoch;
    RefreshOutcome outcome = co_await runRefresh(refreshToken);
    if (!self)
        co_return std::nullopt;
    const bool restart = m_pendingRestart;
    m_pendingRestart = false;
    // The slot is emptied before the hub restarts, so a hub start that needs a
    // token never waits for the refresh that is restarting it.
    flight->result = outcome.result;
    m_flight.reset();
    emit refreshFinished();
    if (outcome.refused && epoch == m_sessionEpoch) {
        // Nothing can renew this session: end it now instead of leaving every later
        // call and every hub start to fail.
        qCWarning(lcSession) << "[session] the service refused the session renewal; signing out";
        co_await forceSignOut();
        co_return std::nullopt;
    }
    if (outcome.result && restart)
        co_await runHook(m_restartRealtime, "restarting the hub");
    co_return std::move(outcome.result);
}

QCoro::Task<SessionStore::RefreshOutcome> SessionStore::runRefresh(QString refreshToken)
{
    QPointer<SessionStore> self(this);
    RefreshOutcome outcome;
    if (!m_network)
        co_return outcome;
    const quint64 epoch = m_sessionEpoch;
    QUrl url = m_apiOrigin;
    url.setPath(url.path() + QStringLiteral("/api/auth/refresh"));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("token"), refreshToken}}).toJson(QJsonDocument::Compact);
    ++m_refreshRequests;
    QNetworkReply *reply = m_network->post(request, body);
    co_await reply;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray answer = reply->readAll();
    const QNetworkReply::NetworkError error = reply->error();
    reply->deleteLater();
    if (!self)
        co_return outcome;
    if (status < 200 || status >= 300 || (error != QNetworkReply::NoError && status == 0)) {
        qCWarning(lcSession) << "[session] token refresh failed with status" << status;
        // 401: the refresh token is unknown, used, revoked or expired; 403: the account is
        // banned. A transport failure or a server error may pass and is not a refusal.
        outcome.refused = status == 401 || status == 403;
        co_return outcome;
    }
    std::optional<AuthResult> result = AuthResult::fromJson(QJsonDocument::fromJson(answer).object());
    if (!result || result->accessToken.trimmed().isEmpty() || result->refreshToken.trimmed().isEmpty()) {
        qCWarning(lcSession) << "[session] token refresh answered without a token pair";
        co_return outcome;
    }
    if (epoch != m_sessionEpoch) {
        // Signed out while the refresh ran: do not bring the session back.
        co_return outcome;
    }
    const bool durable = co_await storeTokens(result->accessToken, result->refreshToken);
    if (!self || epoch != m_sessionEpoch) {
        // Signed out (or signed in anew) while the tokens were being stored: the sign-out
        // removed them again, and this session stays ended.
        co_return outcome;
    }
    if (!durable)
        qCWarning(lcSession) << "[session] the refreshed tokens could not be stored";
    m_storage->set(kUser, result->user.toJson());
    setSignedIn(result->user);
    outcome.result = std::move(result);
    co_return outcome;
}

QCoro::Task<QString> SessionStore::getValidAccessToken(TokenOptions options)
{
    QPointer<SessionStore> self(this);
    const QString token = co_await readAccessToken();
    if (!self || token.isEmpty())
        co_return QString();
    if (!options.forceRefresh && !isTokenExpiring(token, options.minValiditySeconds))
        co_return token;
    const std::optional<AuthResult> result = co_await refreshSession({options.restartRealtime});
    co_return result ? result->accessToken : QString();
}

namespace {

QCoro::Task<FetchResponse> send(QNetworkAccessManager *network, QNetworkRequest request, QByteArray method,
                                QByteArray body)
{
    QNetworkReply *reply = network->sendCustomRequest(request, method, body);
    co_await reply;
    FetchResponse response;
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.body = reply->readAll();
    if (response.status == 0)
        response.transportError = reply->errorString();
    reply->deleteLater();
    co_return response;
}

} // namespace

QCoro::Task<std::optional<FetchResponse>> SessionStore::authorizedFetch(QNetworkRequest request,
                                                                        QByteArray method, QByteArray body,
                                                                        FetchOptions options)
{
    QPointer<SessionStore> self(this);
    QString token = co_await getValidAccessToken({false, options.minValiditySeconds, false});
    if (!self || token.isEmpty() || !m_network)
        co_return std::nullopt;
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    FetchResponse first = co_await send(m_network, request, method, body);
    if (!self)
        co_return std::nullopt;
    if (first.status != 401 || !options.retryUnauthorized)
        co_return first;
    token = co_await getValidAccessToken({true, 0, options.restartRealtimeOnRefresh});
    if (!self || token.isEmpty() || !m_network)
        co_return first;
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    co_return co_await send(m_network, request, method, body);
}
