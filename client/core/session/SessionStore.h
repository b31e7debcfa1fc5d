#pragma once

#include "records/User.h"
#include "session/CredentialStore.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class KeyValueStorage;
class QNetworkAccessManager;

// An HTTP answer of authorizedFetch(): the status (0 for a transport failure) and body.
struct FetchResponse
{
    int status = 0;
    QByteArray body;
    QString transportError; // set when no response arrived
    bool ok() const { return status >= 200 && status < 300; }
};

// Options of the token operations (defaults as the operations document them).
struct RefreshOptions
{
    bool restartRealtime = false;
};
struct TokenOptions
{
    bool forceRefresh = false;
    double minValiditySeconds = 60.0;
    bool restartRealtime = false;
};
struct FetchOptions
{
    double minValiditySeconds = 60.0;
    bool retryUnauthorized = true;
    bool restartRealtimeOnRefresh = true;
};

// The signed-in user and the token pair: the stored session, the single-flight
// refresh, the valid-token and authorized-request helpers, sign-out (by choice,
// forced, or by a platform-wide ban) and the restore at start.
//
// The tokens live in the CredentialStore ("accessToken", "refreshToken"); the user
// record lives in the persistent client storage under "user". Tokens are kept in
// memory once read and never logged.
//
// Collaborators that arrive later (realtime hub, voice, presence, account stores)
// plug in through the hooks; the shell rebuilds the client on reloadRequested().
class SessionStore : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the client")
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY isAuthenticatedChanged)
    Q_PROPERTY(QVariantMap user READ userMap NOTIFY userChanged)
    Q_PROPERTY(QString userId READ userId NOTIFY userChanged)
    Q_PROPERTY(bool restored READ restored NOTIFY restoredChanged)

public:
    static constexpr double DefaultMarginSeconds = 60;
    static constexpr auto AccessTokenKey = "accessToken";
    static constexpr auto RefreshTokenKey = "refreshToken";
    static constexpr auto UserKey = "user";
    static constexpr auto VoiceResumeKey = "parlora.voice.resume";

    using AsyncHook = std::function<QCoro::Task<>()>;

    // `apiOrigin` is the service origin (the refresh goes to apiOrigin + /api/auth/refresh).
    // `storage` holds "user"; `sessionStorage` (optional) holds the voice resume marker.
    // None of the pointers is owned; all must outlive the store.
    SessionStore(const QUrl &apiOrigin, KeyValueStorage *storage, CredentialStore *credentials,
                 QNetworkAccessManager *network, KeyValueStorage *sessionStorage = nullptr,
                 QObject *parent = nullptr);
    ~SessionStore() override;

    // --- state
    const std::optional<User> &user() const { return m_user; }
    bool isAuthenticated() const { return m_authenticated; }
    QVariantMap userMap() const;
    QString userId() const { return m_user ? m_user->id : QString(); }
    // True once initFromStorage() has finished (the shell waits for it before it
    // chooses between the sign-in screen and the main layout).
    bool restored() const { return m_restored; }

    // --- SessionStore operations
    // Stores both tokens and the user, then marks the session signed in. false when
    // the tokens could not be made durable (the session is held in memory anyway).
    QCoro::Task<bool> setAuth(User user, QString accessToken, QString refreshToken);
    // Merges fields of a user object into `user` and rewrites "user"; no effect without a user.
    void updateUser(const QJsonObject &partial);
    // The full sign-out; each step awaited in order.
    QCoro::Task<> logout();
    Q_INVOKABLE void signOut(); // logout() for QML and signal connections
    // The restore at start: signed in when both "user" and "accessToken" are stored.
    QCoro::Task<bool> initFromStorage();
    Q_INVOKABLE void restore(); // initFromStorage() without waiting

    // --- token operations
    QCoro::Task<QString> readAccessToken();  // trimmed; empty means none
    QCoro::Task<QString> readRefreshToken(); // trimmed; empty means none
    bool isTokenExpiring(const QString &token, double marginSeconds = DefaultMarginSeconds) const;
    QCoro::Task<std::optional<AuthResult>> refreshSession(RefreshOptions options = RefreshOptions());
    QCoro::Task<QString> getValidAccessToken(TokenOptions options = TokenOptions());
    // nullopt without a token (no request is sent).
    QCoro::Task<std::optional<FetchResponse>> authorizedFetch(QNetworkRequest request,
                                                              QByteArray method = "GET", QByteArray body = {},
                                                              FetchOptions options = FetchOptions());
    QCoro::Task<> clearStoredSession();
    // Stops the hub, clears the stored session, marks the store signed out and asks
    // for a rebuild of the client (reloadRequested). One at a time: a call while one
    // runs does nothing more.
    QCoro::Task<> forceSignOut();
    // The platform-wide ban seen by the REST client: the same as forceSignOut().
    QCoro::Task<> handlePlatformBan();

    // --- hooks for the parts that arrive later
    void setStopRealtimeHook(AsyncHook hook) { m_stopRealtime = std::move(hook); }
    void setRestartRealtimeHook(AsyncHook hook) { m_restartRealtime = std::move(hook); }
    void setLeaveVoiceHook(AsyncHook hook) { m_leaveVoice = std::move(hook); }
    void setResetPresenceHook(AsyncHook hook) { m_resetPresence = std::move(hook); }
    // Step 5 of logout: resets of the account-data stores, run in the order added.
    void addSignOutReset(std::function<void()> reset) { m_resets.append(std::move(reset)); }

    // Seconds since the epoch; tests replace it.
    void setWallClock(std::function<double()> clock) { m_wallClock = std::move(clock); }
    double wallClockSeconds() const { return m_wallClock(); }
    QUrl apiOrigin() const { return m_apiOrigin; }
    // Refresh requests sent so far (diagnostics).
    int refreshRequestCount() const { return m_refreshRequests; }
    // Changes whenever a session ends or a new one is stored. Work that started under one
    // value and finishes under another belongs to a session that is gone.
    quint64 sessionEpoch() const { return m_sessionEpoch; }

signals:
    void isAuthenticatedChanged();
    void userChanged();
    void restoredChanged();
    void signedIn();
    void signedOut();
    // The client must be rebuilt from its start (forced sign-out, platform ban).
    void reloadRequested();
    // A refresh ended (success or failure); joined callers wake on it.
    void refreshFinished();
    // The tokens were read from the credential store (internal).
    void tokensLoaded();

private:
    // What the service made of a refresh request.
    struct RefreshOutcome
    {
        std::optional<AuthResult> result;
        // The service refused the refresh token (expired, revoked, user banned): the
        // session cannot be renewed any more.
        bool refused = false;
    };

    QCoro::Task<> loadTokens();
    QCoro::Task<RefreshOutcome> runRefresh(QString refreshToken);
    void endOnService(const QString &refreshToken);
    QCoro::Task<bool> storeTokens(QString accessToken, QString refreshToken);
    void setSignedIn(const User &user);
    void setSignedOut();
    QCoro::Task<> runHook(const AsyncHook &hook, const char *what);

    QUrl m_apiOrigin;
    KeyValueStorage *m_storage;
    CredentialStore *m_credentials;
    QPointer<QNetworkAccessManager> m_network;
    KeyValueStorage *m_sessionStorage;

    std::optional<User> m_user;
    bool m_authenticated = false;
    bool m_restored = false;

    // Tokens as last read or written; loaded once from the credential store.
    bool m_tokensLoaded = false;
    bool m_tokensLoading = false;
    QString m_accessToken;
    QString m_refreshToken;
    // Bumped by clearStoredSession and setAuth so that a refresh or sign-in that ends
    // after a sign-out (or after another sign-in) does not bring its session back.
    quint64 m_sessionEpoch = 0;
    bool m_forcingSignOut = false;

    struct RefreshFlight
    {
        std::optional<AuthResult> result;
    };
    std::shared_ptr<RefreshFlight> m_flight; // the refresh in flight, if any
    bool m_pendingRestart = false;
    int m_refreshRequests = 0;

    AsyncHook m_stopRealtime, m_restartRealtime, m_leaveVoice, m_resetPresence;
    QList<std::function<void()>> m_resets;
    std::function<double()> m_wallClock;
};
