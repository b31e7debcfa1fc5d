/*
 * Runs the whole service. start() prepares the data directory, loads the signing and storage
 * secrets, and checks the backplane and public-origin settings. It then builds a Running bundle,
 * opens the database, seeds demo data, and wires together the hub, the optional backplane, the API
 * routes, the HTTP front end and the listening FrontDoor. Last, it starts timers for session
 * purging, attachment sweeping and platform-ban watching. All live state sits in m_running, and
 * the declaration order of Running's members sets the order in which they are destroyed. The
 * administrative calls go through guarded(), which records failures in m_error. setPlatformBan
 * opens its own Database and needs no running service.
 */
#include "service/ServiceCore.h"

#include "service/Accounts.h"
#include "service/ApiError.h"
#include "service/Attachments.h"
#include "service/Backplane.h"
#include "service/ChatHub.h"
#include "service/Communities.h"
#include "service/Database.h"
#include "service/DemoSeed.h"
#include "service/FrontDoor.h"
#include "service/HttpFrontend.h"
#include "service/LoginThrottle.h"
#include "service/ObjectStore.h"
#include "service/Passwords.h"
#include "service/Router.h"
#include "service/Secrets.h"
#include "service/ServiceContext.h"
#include "service/Sessions.h"
#include "service/Tokens.h"
#include "service/api/AttachmentsApi.h"
#include "service/api/AuthApi.h"
#include "service/api/ChannelsApi.h"
#include "service/api/CommandsApi.h"
#include "service/api/ConversationsApi.h"
#include "service/api/FriendsApi.h"
#include "service/api/InvitesApi.h"
#include "service/api/LegalApi.h"
#include "service/api/MessagesApi.h"
#include "service/api/NotificationsApi.h"
#include "service/api/ServersApi.h"
#include "service/api/UsersApi.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlDriver>
#include <QSqlError>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcService, "parlora.service")

namespace parlora::service {

namespace {

// The directory is set to owner-only rwx on every call, even when it already existed.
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

// sodium_init is called here too because setPlatformBan reaches this function without start();
// without a URL, the SQLite file parlora.sqlite3 in the data directory is used.
bool openDatabase(Database &db, const QString &dataDir, const std::optional<DatabaseUrl> &database,
                  QString *error)
{
    if (sodium_init() < 0) {
        *error = QStringLiteral("libsodium could not be initialised");
        return false;
    }
    if (!prepareDataDir(dataDir, error))
        return false;
    const DatabaseUrl url =
        database.value_or(DatabaseUrl::sqlite(QDir(dataDir).filePath(QStringLiteral("parlora.sqlite3"))));
    // Creates the file with mode 0600 before the driver opens it, so it never starts with a wider
    // mode. O_CREAT without O_TRUNC leaves an existing database untouched. A failure here is left
    // for db.open to report.
    if (url.backend == DatabaseUrl::Backend::Sqlite) {
        // The database holds password and token hashes: owner-only from the start
        // (SQLite gives its -wal and -shm files the same mode).
        const int fd =
            ::open(QFile::encodeName(url.path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd >= 0)
            ::close(fd);
    }
    if (!db.open(url)) {
        *error = QStringLiteral("cannot open the database %1: %2").arg(url.display(), db.errorString());
        return false;
    }
    return true;
}

// The backplane's message key, derived from the signing secret every instance shares.
QByteArray backplaneKey(const QByteArray &signingSecret)
{
    // The context string is the hashed message and the signing secret is the hash key; sizeof - 1
    // leaves out the terminating NUL.
    static constexpr char context[] = "parlora backplane messages";
    QByteArray key(crypto_auth_KEYBYTES, Qt::Uninitialized);
    crypto_generichash(reinterpret_cast<unsigned char *>(key.data()), size_t(key.size()),
                       reinterpret_cast<const unsigned char *>(context), sizeof(context) - 1,
                       reinterpret_cast<const unsigned char *>(signingSecret.constData()),
                       size_t(std::min<qsizetype>(signingSecret.size(), crypto_generichash_KEYBYTES_MAX)));
    return key;
}

// The origin of a loopback listen, for the addresses the API hands out when none is configured.
QString loopbackOrigin(const QHostAddress &host, quint16 port)
{
    const QString name = host.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + host.toString() + QLatin1Char(']')
                             : host.toString();
    return QStringLiteral("http://%1:%2").arg(name).arg(port);
}

} // namespace

// Everything a started service owns. start() builds it, and stop() or a failed start() destroys
// it.
struct ServiceCore::Running
{
    // Members are built in declaration order, not in initialiser order. sessions takes db and
    // signer, which are declared earlier, and context binds references to members declared before
    // it. The pointers in context stay null until the body sets them.
    Running(QByteArray secret, QByteArray storageSecret, const QString &storageDir,
            const ServiceOptions &opts)
        : options(opts), passwords(opts.passwordOpsLimit, opts.passwordMemLimit), signer(std::move(secret)),
          storage(storageDir, std::move(storageSecret), opts.wallClock), sessions(db, signer, options),
          loginThrottle({opts.loginFailuresPerAccount, opts.loginFailureWindow},
                        {opts.loginFailuresPerAddress, opts.loginFailureWindow}, opts.clock),
          writeLimits(opts), context{db, options, passwords, sessions, loginThrottle}
    {
        context.workers = &workers;
        context.database = &databaseWorkers;
        context.home = &home;
        context.storage = &storage;
        context.limits = &writeLimits;
        // A core stays with the service's thread (where requests are parsed and answered).
        workers.setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
        // Their connections are kept for the life of the service.
        databaseWorkers.setExpiryTimeout(-1);
    }

    // Also the hub's check of a new connection, which answers ApiErrors only.
    UserRecord authenticate(QByteArrayView token)
    {
        // A bad signature or an expired token becomes a 401 before the database is touched.
        const auto claims = signer.verify(token, QDateTime::currentSecsSinceEpoch());
        if (!claims)
            throw ApiError::authenticationRequired();
        std::optional<UserRecord> user;
        try {
            // A lost database becomes a 503 carrying the retry delay, not an authentication
            // failure.
            db.ensureConnected();
            user = accounts::findById(db, claims->subject);
        } catch (const DatabaseUnavailable &e) {
            throw ApiError::serviceUnavailable(e.retryAfterSeconds());
        }
        if (!user)
            throw ApiError::authenticationRequired();
        // A valid token does not help a banned user.
        if (user->platformBanned)
            throw ApiError::platformBanned();
        return std::move(*user);
    }

    ServiceOptions options;
    Database db;
    PasswordHasher passwords;
    TokenSigner signer;
    ObjectStore storage;
    Sessions sessions;
    LoginThrottle loginThrottle;
    WriteLimits writeLimits;
    ServiceContext context;
    // The pools go before the state they use, hashing first: its results continue on the
    // database workers, which the database outlives (their connections close as they end).
    QThreadPool databaseWorkers;
    QObject home;
    QThreadPool workers;
    std::unique_ptr<HttpFrontend> http;
    FrontDoor *door = nullptr;            // owned by `http`
    std::unique_ptr<Backplane> backplane; // outlives the hub
    std::unique_ptr<ChatHub> hub;
    QTimer purgeTimer;
    QTimer banCheckTimer;
    QTimer attachmentSweepTimer;
    // The SQLite data_version seen at the last ban check.
    qint64 dataVersion = 0;
};

ServiceCore::ServiceCore(QObject *parent) : QObject(parent) {}

ServiceCore::~ServiceCore()
{
    // Destroying the object stops a running service.
    stop();
}

quint16 ServiceCore::start(const QHostAddress &host, quint16 port, const QString &dataDir,
                           const ServiceOptions &options)
{
    // Calling start() again restarts: any running instance is stopped first. Every failure returns
    // 0 and leaves the reason in m_error.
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
    // Instances that share files share the folder and the key that signs their addresses; the
    // key sits in the shared folder unless given, or in the data directory by default.
    const QString storageDir =
        options.storageDir.isEmpty() ? QDir(dataDir).filePath(QStringLiteral("objects")) : options.storageDir;
    if (!QDir().mkpath(storageDir)) {
        m_error = QStringLiteral("cannot create the storage directory %1").arg(storageDir);
        return 0;
    }
    // Order of choice: an explicit key file, then storage.key in an explicitly given storage
    // folder, then storage.key in the data directory. With storageDir S and no key file, the key
    // is S/storage.key.
    const QFileInfo storageKey(!options.storageKeyFile.isEmpty() ? options.storageKeyFile
                               : !options.storageDir.isEmpty()
                                   ? QDir(storageDir).filePath(QStringLiteral("storage.key"))
                                   : QDir(dataDir).filePath(QStringLiteral("storage.key")));
    // The key path is split into folder and name for loadOrCreateSecret.
    QByteArray storageSecret = loadOrCreateSecret(storageKey.absolutePath(), storageKey.fileName(), &m_error);
    if (storageSecret.isEmpty())
        return 0;

    // The backplane URL and CA file are checked only when a backplane is configured.
    if (!options.backplane.isEmpty() && (!Backplane::isValidUrl(options.backplane, &m_error) ||
                                         !Backplane::isValidCaFile(options.backplaneCaFile, &m_error)))
        return 0;
    // File addresses are built from the public origin; beyond loopback nobody can guess it.
    if (options.publicOrigin.isEmpty() && !host.isLoopback()) {
        m_error =
            QStringLiteral("listening on %1 needs a public origin (--public-origin)").arg(host.toString());
        return 0;
    }
    // Derived before the secret is moved into Running.
    const QByteArray messageKey = backplaneKey(secret);
    auto running =
        std::make_unique<Running>(std::move(secret), std::move(storageSecret), storageDir, options);
    // These are set before the database is opened.
    running->db.setStatementTimeout(options.databaseStatementTimeout);
    running->db.setReconnectDelays(options.databaseReconnectDelay, options.databaseMaxReconnectDelay);
    // On failure `running` is destroyed as the function returns; nothing is listening yet.
    if (!openDatabase(running->db, dataDir, options.database, &m_error))
        return 0;

    try {
        // Sets the baseline, so that the first ban tick reacts only to commits made after start.
        if (running->db.backend() == DatabaseUrl::Backend::Sqlite)
            running->dataVersion = running->db.dataVersion();
        running->sessions.purgeExpired();
        if (options.seedDemo) {
            // An exception from any seeding step aborts the start.
            m_demoAccounts = seedDemoAccounts(running->db, running->passwords, options.demoPassword);
            seedDemoServer(running->db);
            seedDemoRelationships(running->db);
        }
    } catch (const std::exception &e) {
        m_error = QString::fromUtf8(e.what());
        return 0;
    }

    // The lambdas capture a raw pointer. The hub, the HTTP front end and the timers that call them
    // all belong to Running, and stop() destroys them before Running itself.
    Running *raw = running.get();
    const auto authenticate = [raw](QByteArrayView token) { return raw->authenticate(token); };
    // SQLite gets a single database worker; other backends use the configured count, at least one.
    running->databaseWorkers.setMaxThreadCount(
        running->db.backend() == DatabaseUrl::Backend::Sqlite ? 1 : std::max(1, options.databaseWorkers));
    // The hub checks new connections with the same authenticate as HTTP requests.
    running->hub = std::make_unique<ChatHub>(running->db, running->options, authenticate);
    running->hub->setPool(&running->databaseWorkers);
    running->context.hub = running->hub.get();
    if (!options.backplane.isEmpty()) {
        Backplane::Settings settings;
        settings.key = messageKey;
        settings.password = options.backplanePassword;
        settings.retryDelay = options.backplaneRetryDelay;
        settings.maxRetryDelay = options.backplaneMaxRetryDelay;
        settings.commandTimeout = options.backplaneCommandTimeout;
        settings.maxPending = options.backplaneMaxPending;
        settings.caFile = options.backplaneCaFile;
        settings.replayWindow = options.backplaneReplayWindow;
        running->backplane = std::make_unique<Backplane>(options.backplane, settings);
        // The backplane is attached to the hub before it starts.
        running->hub->attachBackplane(running->backplane.get());
        running->backplane->start();
    }

    Router router;
    registerAuthRoutes(router, running->context);
    registerLegalRoutes(router, running->context);
    registerUsersRoutes(router, running->context);
    registerServersRoutes(router, running->context);
    registerChannelsRoutes(router, running->context);
    registerInvitesRoutes(router, running->context);
    registerMessagesRoutes(router, running->context);
    registerAttachmentsRoutes(router, running->context);
    registerCommandsRoutes(router, running->context);
    registerConversationsRoutes(router, running->context);
    registerFriendsRoutes(router, running->context);
    registerNotificationsRoutes(router, running->context);
    running->hub->registerRoutes(router);

    // The router moves into the front end, so every route must be registered before this line.
    running->http = std::make_unique<HttpFrontend>(std::move(router), authenticate, options.logRequests);
    running->http->setPool(&running->databaseWorkers);
    // Each request first makes sure that the database connection is up.
    running->http->setAdmission([raw] { raw->db.ensureConnected(); });
    // WebSocket upgrades go to the hub, everything else to the HTTP front end.
    // Storage uploads carry a file; every other body is a small JSON document.
    const auto bodyLimit = [&options = running->options](const RequestHead &head) {
        // An upload is allowed the largest attachment plus the form's overhead.
        if (head.method == "POST" && head.url.path() == QLatin1String("/storage/attachments"))
            return attachments::maxFileBytes + options.uploadFormOverheadBytes;
        return options.maxRequestBodyBytes;
    };
    const DoorLimits doorLimits{options.maxConnections, options.maxConnectionsPerAddress,
                                options.requestHeadTimeout, options.requestBodyTimeout,
                                options.idleConnectionTimeout};
    // Created with new: it is deleted by hand if listen fails, and after bind() the HTTP front end
    // owns it.
    auto *door = new FrontDoor(
        [raw](QTcpSocket *socket, const RequestHead &head) { raw->hub->handleUpgrade(socket, head); },
        bodyLimit, doorLimits);
    if (!door->listen(host, port)) {
        delete door;
        m_error = QStringLiteral("cannot listen on %1:%2").arg(host.toString()).arg(port);
        return 0;
    }
    // With port 0 the system picks the port; `bound` is the real one.
    const quint16 bound = door->serverPort();
    // Only a loopback host gets here with an empty origin, because of the earlier check.
    if (running->options.publicOrigin.isEmpty())
        running->options.publicOrigin = loopbackOrigin(host, bound);
    running->http->bind(door); // the HTTP server owns it from here
    running->door = door;

    running->purgeTimer.setInterval(std::chrono::hours(1));
    // Exceptions are logged here and never leave the timer slot.
    connect(&running->purgeTimer, &QTimer::timeout, this, [raw] {
        try {
            raw->sessions.purgeExpired();
        } catch (const std::exception &e) {
            qCWarning(lcService) << "purging expired sessions failed:" << e.what();
        }
    });
    running->purgeTimer.start();

    running->attachmentSweepTimer.setInterval(options.attachmentSweepInterval);
    // Captures `this`; sweepAttachments() returns 0 once nothing is running.
    connect(&running->attachmentSweepTimer, &QTimer::timeout, this, [this] { sweepAttachments(); });
    running->attachmentSweepTimer.start();

    watchPlatformBans(*raw);

    // m_running stays null until this point, so every early return leaves isRunning() false.
    m_running = std::move(running);
    m_port = bound;
    return bound;
}

// Removes attachment rows older than the cutoff and deletes their stored objects. It then scans
// the attachments folder for files older than the cutoff that the database does not know. It
// returns both counts together: 3 rows plus 2 orphan files return 5.
int ServiceCore::sweepAttachments()
{
    if (!m_running)
        return 0;
    Running &running = *m_running;
    try {
        const qint64 cutoff = running.storage.nowMs() - attachments::unusedLifetimeMs;
        const QStringList keys = attachments::removeUnused(running.db, cutoff);
        removeStoredObjects(running.context, keys);
        // Files whose rows went with their channel (or a crash between writing and recording).
        int orphans = 0;
        QDirIterator files(QDir(running.storage.root()).filePath(QStringLiteral("attachments")), QDir::Files);
        while (files.hasNext()) {
            files.next();
            const QString key = QStringLiteral("attachments/") + files.fileName();
            // Recent files are skipped even when unknown, because an upload may be between writing
            // its file and recording its row.
            if (files.fileInfo().lastModified().toMSecsSinceEpoch() >= cutoff ||
                attachments::isKnownKey(running.db, key))
                continue;
            running.storage.remove(key);
            ++orphans;
        }
        return int(keys.size()) + orphans;
    } catch (const std::exception &e) {
        // A failure part-way through returns 0, even if some files were already removed.
        qCWarning(lcService) << "sweeping unused attachments failed:" << e.what();
        return 0;
    }
}

// Platform bans recorded elsewhere (the ban-user command, another instance) close the banned
// users' hub connections here too. SQLite: a change of its data_version (cheap to read) tells
// that some other connection committed, and only then are the hub's users checked.
// PostgreSQL: every ban is announced on a notification channel that each instance listens to.
void ServiceCore::watchPlatformBans(Running &running)
{
    Running *raw = &running;
    if (running.db.backend() == DatabaseUrl::Backend::PostgreSql) {
        // LISTEN belongs to the connection: again after each reconnection, which also looks for
        // the bans announced while the connection was away.
        const auto listen = [this, raw] {
            // The subscription and the notification signal belong to the current connection's
            // driver, so both are set up again after each reconnection.
            QSqlDriver *driver = raw->db.handle().driver();
            if (!driver->subscribeToNotification(accounts::platformBansChannel))
                qCWarning(lcService) << "cannot listen for platform bans:" << driver->lastError().text();
            connect(driver, &QSqlDriver::notification, this, [raw](const QString &name) {
                // Notifications on other channels are ignored.
                if (name != accounts::platformBansChannel)
                    return;
                try {
                    raw->hub->closeBannedUsersConnections();
                } catch (const std::exception &e) {
                    qCWarning(lcService) << "checking for platform bans failed:" << e.what();
                }
            });
        };
        listen();
        running.db.setReconnectedHandler([raw, listen] {
            listen();
            try {
                raw->hub->closeBannedUsersConnections();
            } catch (const std::exception &e) {
                qCWarning(lcService) << "checking for platform bans failed:" << e.what();
            }
        });
        // An idle connection is probed, so that a loss shows (and is repaired) without requests.
        running.banCheckTimer.setInterval(running.options.databaseProbeInterval);
        // On PostgreSQL this timer only probes the connection; bans arrive as notifications.
        connect(&running.banCheckTimer, &QTimer::timeout, this, [raw] {
            try {
                raw->db.ensureConnected();
                raw->db.execute(QStringLiteral("SELECT 1"));
            } catch (const DatabaseUnavailable &) {
                // Tried again on the next request or tick.
            } catch (const std::exception &e) {
                qCWarning(lcService) << "probing the database failed:" << e.what();
            }
        });
        running.banCheckTimer.start();
        return;
    }
    // SQLite polls instead. With 7 stored, reading 7 does nothing; reading 8 stores 8 and checks
    // the hub's users.
    running.banCheckTimer.setInterval(running.options.banCheckInterval);
    connect(&running.banCheckTimer, &QTimer::timeout, this, [raw] {
        try {
            const qint64 version = raw->db.dataVersion();
            if (version == raw->dataVersion)
                return;
            raw->dataVersion = version;
            raw->hub->closeBannedUsersConnections();
        } catch (const std::exception &e) {
            qCWarning(lcService) << "checking for platform bans failed:" << e.what();
        }
    });
    running.banCheckTimer.start();
}

// Timers stop first so that no tick runs while parts are torn down. The front end goes before the
// hub because its upgrade callback calls the hub, and the backplane goes after the hub. Running
// itself goes last.
void ServiceCore::stop()
{
    if (!m_running)
        return;
    m_running->purgeTimer.stop();
    m_running->banCheckTimer.stop();
    m_running->attachmentSweepTimer.stop();
    m_running->hub->shutdown(); // Close messages to the hub's clients
    m_running->http.reset();    // closes the listening sockets and open connections
    m_running->hub.reset();
    m_running->backplane.reset();
    m_running.reset();
    m_port = 0;
}

bool ServiceCore::isRunning() const
{
    return m_running != nullptr;
}

// Returns false when not running, when no user has that name, or on an exception (which also sets
// m_error). Only this instance's connections are closed here; other instances learn of the ban
// through their ban watch.
bool ServiceCore::banUser(const QString &username, const QString &reason)
{
    if (!m_running)
        return false;
    try {
        if (!accounts::setPlatformBan(m_running->db, username, true, reason))
            return false;
        m_running->hub->closeBannedUsersConnections();
        return true;
    } catch (const std::exception &e) {
        m_error = QString::fromUtf8(e.what());
        return false;
    }
}

// Unbanning does not touch the hub: banned users' connections were already closed.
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

bool ServiceCore::backplaneConnected() const
{
    return m_running && m_running->backplane && m_running->backplane->isConnected();
}

ChatHub *ServiceCore::hub() const
{
    return m_running ? m_running->hub.get() : nullptr;
}

// Owned by the HTTP front end; the pointer is invalid after stop().
FrontDoor *ServiceCore::frontDoor() const
{
    return m_running ? m_running->door : nullptr;
}

// Runs a storage call of the running instance; failures end up in errorString().
template <typename Result, typename Call> Result ServiceCore::guarded(Result failed, Call call)
{
    // Each wrapped call returns its `failed` value when nothing is running or the call throws.
    if (!m_running) {
        m_error = QStringLiteral("the service is not running");
        return failed;
    }
    try {
        return call(m_running->db);
    } catch (const std::exception &e) {
        m_error = QString::fromUtf8(e.what());
        return failed;
    }
}

// An empty string means failure; the reason is in errorString().
QString ServiceCore::createServer(const QString &ownerId, const QString &name)
{
    return guarded(QString(),
                   [&](const Database &db) { return communities::createServer(db, ownerId, name); });
}

QString ServiceCore::createCategory(const QString &serverId, const QString &name)
{
    return guarded(QString(),
                   [&](const Database &db) { return communities::createCategory(db, serverId, name); });
}

QString ServiceCore::createChannel(const QString &serverId, const QString &name, const QString &type,
                                   const QString &categoryId)
{
    return guarded(QString(), [&](const Database &db) {
        return communities::createChannel(db, serverId, name, type, categoryId);
    });
}

bool ServiceCore::addDemoBots(const QString &serverId)
{
    return guarded(false, [&](const Database &db) {
        seedDemoBots(db, serverId);
        return true;
    });
}

QString ServiceCore::createConversation(const QStringList &participantIds, const QString &name)
{
    return guarded(QString(), [&](const Database &db) {
        return communities::createConversation(db, participantIds, name);
    });
}

// Only text channels accept messages. An ApiError is rethrown as a DatabaseError whose text is
// "code: message", so it is recorded like any other failure.
QString ServiceCore::postMessage(const QString &channelId, const QString &authorId, const QString &content,
                                 const QString &replyToId)
{
    return guarded(QString(), [&](const Database &db) {
        const auto channel = communities::findChannel(db, channelId);
        if (!channel || channel->type != QLatin1String(communities::textChannel))
            throw DatabaseError("no such text channel");
        try {
            return parlora::service::postMessage(m_running->context, *channel, authorId,
                                                 MessageInput{content, replyToId, {}, false})
                .id;
        } catch (const ApiError &e) {
            throw DatabaseError(e.code().toStdString() + ": " + e.message().toStdString());
        }
    });
}

bool ServiceCore::addMember(const QString &serverId, const QString &userId)
{
    return guarded(false, [&](const Database &db) { return communities::addMember(db, serverId, userId); });
}

bool ServiceCore::removeMember(const QString &serverId, const QString &userId)
{
    return guarded(false, [&](const Database &db) {
        const bool removed = communities::removeMember(db, serverId, userId);
        // The hub drops the user from the server's groups only when a membership was actually
        // removed.
        if (removed)
            m_running->hub->removeUserFromServerGroups(userId, serverId);
        return removed;
    });
}

// Works without a running service, on its own connection. Running instances close the banned
// user's connections through their ban watch, not through this call.
bool ServiceCore::setPlatformBan(const QString &dataDir, const std::optional<DatabaseUrl> &database,
                                 const QString &username, bool banned, const QString &reason, QString *error)
{
    Database db;
    if (!openDatabase(db, dataDir, database, error))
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
