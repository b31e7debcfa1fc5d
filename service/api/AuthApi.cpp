#include "service/api/AuthApi.h"

#include "service/Accounts.h"
#include "service/ApiError.h"
#include "service/Database.h"
#include "service/JsonBody.h"
#include "service/LegalCatalog.h"
#include "service/LoginThrottle.h"
#include "service/Passwords.h"
#include "service/RateLimiter.h"
#include "service/Router.h"
#include "service/ServiceContext.h"
#include "service/ServiceOptions.h"
#include "service/Sessions.h"

#include <QtConcurrent/QtConcurrentRun>

namespace parlora::service {

namespace {

constexpr qsizetype kMinPasswordLength = 8;
constexpr qsizetype kMaxPasswordLength = 1024;
constexpr qsizetype kMaxDisplayNameLength = 64;
// Longer than any username or e-mail address; keys of unknown names are cut to it.
constexpr qsizetype kMaxIdentifierKeyLength = 320;

ApiError invalidCredentials()
{
    return ApiError::unauthorized(QLatin1String(codes::invalidCredentials),
                                  QStringLiteral("The username or password is incorrect."));
}

// slug → version from the acceptedLegalDocuments array.
QHash<QString, QString> acceptedVersions(const JsonBody &body)
{
    QHash<QString, QString> accepted;
    const auto list = body.optionalArray(QStringLiteral("acceptedLegalDocuments"));
    if (!list)
        return accepted;
    for (const QJsonValue &entry : *list) {
        const QJsonValue slug = entry.toObject().value(QStringLiteral("slug"));
        const QJsonValue version = entry.toObject().value(QStringLiteral("version"));
        if (!entry.isObject() || !slug.isString() || !version.isString())
            throw ApiError::invalidField(QStringLiteral("acceptedLegalDocuments"),
                                         QStringLiteral("an array of objects with slug and version texts"));
        accepted.insert(slug.toString(), version.toString());
    }
    return accepted;
}

void refuseTakenNames(const Database &db, const QString &username, const QString &email)
{
    if (accounts::usernameExists(db, username))
        throw ApiError::conflict(QLatin1String(codes::usernameTaken),
                                 QStringLiteral("That username is already taken."));
    if (accounts::emailExists(db, email))
        throw ApiError::conflict(QLatin1String(codes::emailTaken),
                                 QStringLiteral("That email address is already in use."));
}

// Runs password work on a worker while fewer than the allowed number wait or run, else answers
// 503: a flood of sign-ins queues no more than that.
template <typename Work> auto onPasswordWorker(ServiceContext &context, Work work)
{
    const PasswordHasher *hasher = &context.passwords;
    if (!hasher->tryTakeSlot(context.options.maxQueuedPasswordChecks))
        throw ApiError::busy(1);
    return QtConcurrent::run(context.workers, [hasher, work = std::move(work)] {
        struct Slot
        {
            const PasswordHasher *hasher;
            ~Slot() { hasher->releaseSlot(); }
        } slot{hasher};
        return work(*hasher);
    });
}

// The password is hashed on a worker before the names are checked, so that a taken name or
// e-mail answers no sooner than a free one (and another request may take them meanwhile).
QFuture<Reply> registerAccount(ServiceContext &context, RequestContext &request)
{
    const JsonBody body = request.body();
    const QString username = body.string(QStringLiteral("username"));
    const QString email = body.string(QStringLiteral("email")).trimmed();
    const QString password = body.string(QStringLiteral("password"));
    const QString displayName = body.string(QStringLiteral("displayName")).trimmed();
    const QHash<QString, QString> accepted = acceptedVersions(body);

    if (!accounts::isValidUsername(username))
        throw ApiError::badRequest(
            QLatin1String(codes::usernameInvalid), QStringLiteral("The username does not meet the rules."),
            QJsonObject{{QStringLiteral("minLength"), 3}, {QStringLiteral("maxLength"), 32}});
    if (!accounts::isValidEmail(email))
        throw ApiError::badRequest(QLatin1String(codes::emailInvalid),
                                   QStringLiteral("Enter a valid email address."));
    if (password.size() < kMinPasswordLength || password.size() > kMaxPasswordLength)
        throw ApiError::badRequest(QLatin1String(codes::passwordInvalid),
                                   QStringLiteral("The password must have at least 8 characters."),
                                   QJsonObject{{QStringLiteral("minLength"), kMinPasswordLength}});
    if (displayName.size() > kMaxDisplayNameLength || !isShownText(displayName))
        throw ApiError::invalidField(QStringLiteral("displayName"), QStringLiteral("at most 64 characters"));

    const QHash<QString, QString> required = requiredLegalVersions(context.db);
    for (auto it = required.cbegin(); it != required.cend(); ++it) {
        if (accepted.value(it.key()) != it.value())
            throw ApiError::badRequest(
                QLatin1String(codes::legalDocumentsRequired),
                QStringLiteral("You must accept the required agreements to register."));
    }

    requireWithinLimit(context.limits->registrations, request.request.remoteAddress().toString());

    NewAccount account{username, email, displayName.isEmpty() ? username : displayName, {}, {}};
    // Record only the documents we know, at the versions that were checked.
    for (auto it = required.cbegin(); it != required.cend(); ++it)
        account.acceptedLegalVersions.insert(it.key(), it.value());
    return onPasswordWorker(context,
                            [password](const PasswordHasher &hasher) { return hasher.hash(password); })
        .then(context.database, [&context, account](const QByteArray &hash) mutable {
            // Possibly another worker than the one that admitted the request.
            context.db.ensureConnected();
            refuseTakenNames(context.db, account.username, account.email);
            account.passwordHash = hash;
            try {
                // The account and its first session are stored together or not at all.
                Transaction transaction(context.db);
                const UserRecord user = accounts::create(context.db, account);
                const QJsonObject session = context.sessions.issue(user);
                transaction.commit();
                return Reply::json(session, 201);
            } catch (const DatabaseError &) {
                // Another instance stored the name or the address since the check: a 409 as
                // for any taken name (the unique indexes refused the row).
                refuseTakenNames(context.db, account.username, account.email);
                throw;
            }
        });
}

// The password is checked on a worker; the throttle and the session are handled here before
// and after.
QFuture<Reply> login(ServiceContext &context, RequestContext &request)
{
    const JsonBody body = request.body();
    const QString identifier = body.string(QStringLiteral("identifier")).trimmed();
    const QString password = body.string(QStringLiteral("password"));
    if (identifier.isEmpty())
        throw ApiError::badRequest(QLatin1String(codes::credentialRequired),
                                   QStringLiteral("Username or email is required."));

    const auto user = accounts::findByIdentifier(context.db, identifier);
    // Failures count per account (by either identifier) and per client address; an unknown
    // name is limited like an account, so a 429 does not tell whether the account exists.
    const QString accountKey = user ? QStringLiteral("user:") + user->id
                                    : QStringLiteral("name:") + (identifier.contains(QLatin1Char('@'))
                                                                     ? accounts::normalizedEmail(identifier)
                                                                     : identifier.toLower())
                                                                    .left(kMaxIdentifierKeyLength);
    const QString addressKey = request.request.remoteAddress().toString();
    // Admitted (and counted) before the password is checked, so that guesses stop while the
    // limit holds, however many arrive at once.
    if (const qint64 waitMs = context.loginThrottle.admit(accountKey, addressKey); waitMs > 0)
        throw ApiError::tooManyAttempts(retryAfterSeconds(waitMs));

    const bool checkable = !password.isEmpty() && password.size() <= kMaxPasswordLength;
    const bool known = user.has_value();
    const QByteArray storedHash = known ? user->passwordHash : QByteArray();
    QFuture<bool> check;
    try {
        check =
            onPasswordWorker(context, [checkable, known, storedHash, password](const PasswordHasher &hasher) {
                if (!checkable)
                    return false;
                if (known)
                    return hasher.verify(storedHash, password);
                hasher.verifyDummy(password); // same time as a wrong password
                return false;
            });
    } catch (const ApiError &) {
        // Not checked: neither a failure nor a success.
        context.loginThrottle.withdraw(accountKey, addressKey);
        throw;
    }
    return check.then(context.database, [&context, user, accountKey, addressKey](bool passwordMatches) {
        if (!passwordMatches) {
            context.loginThrottle.recordFailure(accountKey, addressKey);
            throw invalidCredentials();
        }
        context.loginThrottle.recordSuccess(accountKey, addressKey);
        // Told only to whoever knows the password.
        if (user->platformBanned)
            throw ApiError::platformBanned();
        context.db.ensureConnected(); // possibly another worker than the one that admitted it
        return Reply::json(context.sessions.issue(*user));
    });
}

} // namespace

void registerAuthRoutes(Router &router, ServiceContext &context)
{
    using Method = Router::Method;
    router.addAsync(Method::Post, QStringLiteral("/api/auth/register"), Access::Public,
                    [&context](RequestContext &request) { return registerAccount(context, request); });

    router.addAsync(Method::Post, QStringLiteral("/api/auth/login"), Access::Public,
                    [&context](RequestContext &request) { return login(context, request); });

    router.add(Method::Post, QStringLiteral("/api/auth/refresh"), Access::Public,
               [&context](RequestContext &request) {
                   const JsonBody body = request.body();
                   return Reply::json(context.sessions.refresh(body.string(QStringLiteral("token"))));
               });

    // Mints a one-time code that hands the caller's session to another client (the desktop
    // app opened through a parlora://auth link), for the holder of a current refresh token.
    router.add(Method::Post, QStringLiteral("/api/auth/handoff"), Access::Public,
               [&context](RequestContext &request) {
                   const JsonBody body = request.body();
                   const Sessions::HandoffCode code =
                       context.sessions.mintHandoff(body.string(QStringLiteral("refreshToken")));
                   return Reply::json(QJsonObject{{QStringLiteral("code"), code.code},
                                                  {QStringLiteral("expiresAt"), code.expiresAt}},
                                      201);
               });

    // Sign-out ends the session of the refresh token; whether it was known is not told.
    router.add(Method::Post, QStringLiteral("/api/auth/logout"), Access::Public,
               [&context](RequestContext &request) {
                   const JsonBody body = request.body();
                   context.sessions.signOut(body.string(QStringLiteral("refreshToken")));
                   return Reply::noContent();
               });

    router.add(Method::Post, QStringLiteral("/api/auth/logout-all"), Access::Authenticated,
               [&context](RequestContext &request) {
                   context.sessions.signOutEverywhere(request.user->id);
                   return Reply::noContent();
               });

    router.add(Method::Post, QStringLiteral("/api/auth/handoff/exchange"), Access::Public,
               [&context](RequestContext &request) {
                   const JsonBody body = request.body();
                   return Reply::json(context.sessions.exchangeHandoff(body.string(QStringLiteral("code"))));
               });
}

} // namespace parlora::service
