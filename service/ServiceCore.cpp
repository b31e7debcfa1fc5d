#include "ServiceCore.h"

#include "Accounts.h"
#include "ApiError.h"
#include "Database.h"
#include "HttpFrontend.h"
#include "Passwords.h"
#include "Router.h"
#include "Secrets.h"
#include "ServiceContext.h"
#include "Sessions.h"
#include "Tokens.h"
#include "api/AuthApi.h"
#include "api/LegalApi.h"
#include "api/UsersApi.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTimer>

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcService, "parlora.service")

namespace parlora::service {

namespace {

bool prepareDataDir(const QString &dataDir, QString *error)
{
    QDir dir(dataDir);
    if (!dir.exists() && !QDir().mkpath(dataDir)) {
        *error = QStringLiteral("cannot create the data directory %1").arg(dataDir);
        return false;
    }
    QFile::setPermissions(dataDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

bool openDatabase(Database &db, const QString &dataDir, QString *error)
{
    if (sodium_init() < 0) {
        *error = QStringLiteral("libsodium could not be initialised");
        return false;
    }
    if (!prepareDataDir(dataDir, error))
        return false;
    // The database holds password and token hashes: owner-only from the start
    // (SQLite gives its -wal and -shm files the same mode).
    const QString path = QDir(dataDir).filePath(QStringLiteral("parlora.sqlite3"));
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0)
        ::close(fd);
    if (!db.open(path)) {
        *error = QStringLiteral("cannot open the database: %1").arg(db.errorString());
        return false;
    }
    return true;
}

} // namespace

struct ServiceCore::Running
{
    Running(QByteArray secret, const ServiceOptions &opts)
        : options(opts), passwords(opts.passwordOpsLimit, opts.passwordMemLimit), signer(std::move(secret)),
          sessions(db, signer, options), context{db, options, passwords, sessions}
    {
    }

    UserRecord authenticate(QByteArrayView token) const
    {
        const auto claims = signer.verify(token, QDateTime::currentSecsSinceEpoch());
        if (!claims)
            throw ApiError::authenticationRequired();
        auto user = accounts::findById(db, claims->subject);
        if (!user)
            throw ApiError::authenticationRequired();
        if (user->platformBanned)
            throw ApiError::platformBanned();
        return std::move(*user);
    }

    ServiceOptions options;
    Database db;
    PasswordHasher passwords;
    TokenSigner signer;
    Sessions sessions;
    ServiceContext context;
    std::unique_ptr<HttpFrontend> http;
    QTimer purgeTimer;
};

ServiceCore::ServiceCore(QObject *parent) : QObject(parent) {}

ServiceCore::~ServiceCore()
{
    stop();
}

quint16 ServiceCore::start(const QHostAddress &host, quint16 port, const QString &dataDir, const ServiceOptions &options)
{
    stop();
    m_error.clear();
    m_demoAccounts.clear();
    if (sodium_init() < 0) {
        m_error = QStringLiteral("libsodium could not be initialised");
        return 0;
    }
    if (!prepareDataDir(dataDir, &m_error))
        return 0;
    QByteArray secret = loadOrCreateSigningSecret(dataDir, &m_error);
    if (secret.isEmpty())
        return 0;

    auto running = std::make_unique<Running>(std::move(secret), options);
    if (!openDatabase(running->db, dataDir, &m_error))
        return 0;

    try {
        running->sessions.purgeExpired();
        if (options.seedDemo)
            m_demoAccounts = seedDemoAccounts(running->db, running->passwords, options.demoPassword);
    } catch (const std::exception &e) {
        m_error = QString::fromUtf8(e.what());
        return 0;
    }

    Router router;
    registerAuthRoutes(router, running->context);
    registerLegalRoutes(router, running->context);
    registerUsersRoutes(router, running->context);

    Running *raw = running.get();
    running->http = std::make_unique<HttpFrontend>(
        std::move(router), [raw](QByteArrayView token) { return raw->authenticate(token); }, options.logRequests);
    const quint16 bound = running->http->listen(host, port);
    if (bound == 0) {
        m_error = QStringLiteral("cannot listen on %1:%2").arg(host.toString()).arg(port);
        return 0;
    }

    running->purgeTimer.setInterval(std::chrono::hours(1));
    connect(&running->purgeTimer, &QTimer::timeout, this, [raw] {
        try {
            raw->sessions.purgeExpired();
        } catch (const std::exception &e) {
            qCWarning(lcService) << "purging expired sessions failed:" << e.what();
        }
    });
    running->purgeTimer.start();

    m_running = std::move(running);
    m_port = bound;
    return bound;
}

void ServiceCore::stop()
{
    if (!m_running)
        return;
    m_running->purgeTimer.stop();
    m_running->http.reset(); // closes the listening sockets and open connections
    m_running.reset();
    m_port = 0;
}

bool ServiceCore::isRunning() const
{
    return m_running != nullptr;
}

bool ServiceCore::banUser(const QString &username, const QString &reason)
{
    if (!m_running)
        return false;
    try {
        return accounts::setPlatformBan(m_running->db, username, true, reason);
    } catch (const std::exception &e) {
        m_error = QString::fromUtf8(e.what());
        return false;
    }
}

bool ServiceCore::unbanUser(const QString &username)
{
    if (!m_running)
        return false;
    try {
        return accounts::setPlatformBan(m_running->db, username, false, {});
    } catch (const std::exception &e) {
        m_error = QString::fromUtf8(e.what());
        return false;
    }
}

bool ServiceCore::setPlatformBan(const QString &dataDir, const QString &username, bool banned, const QString &reason,
                                 QString *error)
{
    Database db;
    if (!openDatabase(db, dataDir, error))
        return false;
    try {
        if (!accounts::setPlatformBan(db, username, banned, reason)) {
            *error = QStringLiteral("no user named %1").arg(username);
            return false;
        }
    } catch (const std::exception &e) {
        *error = QString::fromUtf8(e.what());
        return false;
    }
    return true;
}

} // namespace parlora::service
