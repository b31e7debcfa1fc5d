// parlora-service: the Parlora chat service API on HTTP + SQLite or PostgreSQL.
//
//   parlora-service --listen HOST:PORT --data DIR [--database URL] [--backplane URL]
//                   [--backplane-password-file FILE] [--backplane-ca-file FILE] [--storage DIR]
//                   [--storage-key-file FILE] [--demo]
//                   [--access-token-ttl SECONDS] [--refresh-token-ttl SECONDS]
//   parlora-service --data DIR [--database URL] ban-user USERNAME [--reason TEXT]
//   parlora-service --data DIR [--database URL] unban-user USERNAME

#include "service/ServiceCore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QUrl>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

using parlora::service::ServiceCore;
using parlora::service::ServiceOptions;

namespace {

// Socket pair used as a self-pipe: the signal handler writes to end 1 and the event loop watches
// end 0. Both stay -1 until installSignalHandlers succeeds.
int s_signalPipe[2] = {-1, -1};

// Does nothing but write one byte, because write() is async-signal-safe and quitting the
// application from inside a handler is not.
void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto ignored = ::write(s_signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end up as a readable socket in the event loop.
bool installSignalHandlers(QCoreApplication &app)
{
    // SOCK_CLOEXEC keeps both ends from leaking into any process started by exec.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_signalPipe) != 0)
        return false;
    // Parented to the application, so it is destroyed along with it.
    auto *notifier = new QSocketNotifier(s_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
        // Disabled on the first signal, so further signals do not trigger another quit.
        notifier->setEnabled(false);
        char byte;
        [[maybe_unused]] const auto ignored = ::read(s_signalPipe[0], &byte, 1);
        // exec() returns after this, and main then runs core.stop().
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    // The handler is installed only after the socket pair and notifier exist, so a signal never
    // finds the pipe unset.
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

bool parseListen(const QString &value, QHostAddress *host, quint16 *port)
{
    const QUrl url(QStringLiteral("http://") + value);
    if (!url.isValid() || url.host().isEmpty() || url.port() < 0 || !url.path().isEmpty())
        return false;
    // setAddress accepts only a literal address, so a host name such as localhost is rejected.
    if (!host->setAddress(url.host()))
        return false;
    *port = static_cast<quint16>(url.port());
    return true;
}

// A lifetime option in whole seconds (at least 1); nullopt when absent, false when invalid.
bool parseSeconds(const QCommandLineParser &parser, const QCommandLineOption &option,
                  std::optional<std::chrono::seconds> *out)
{
    // An absent option leaves *out unchanged and counts as success.
    if (!parser.isSet(option))
        return true;
    bool ok = false;
    const qlonglong seconds = parser.value(option).toLongLong(&ok);
    // "0", "-5", "1.5" and "abc" all fail.
    if (!ok || seconds < 1)
        return false;
    *out = std::chrono::seconds(seconds);
    return true;
}

int fail(const QString &message)
{
    // Returns 1 so callers can write `return fail(...)` directly in main.
    std::fprintf(stderr, "parlora-service: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("parlora-service"));
    qSetMessagePattern(QStringLiteral("%{time yyyy-MM-ddTHH:mm:ss.zzz} %{type} %{category}: %{message}"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Parlora chat service"));
    parser.addHelpOption();
    const QCommandLineOption listenOption(
        QStringLiteral("listen"),
        QStringLiteral("Address to listen on (default 127.0.0.1:5080; port 0 picks a free one)."),
        QStringLiteral("HOST:PORT"), QStringLiteral("127.0.0.1:5080"));
    const QCommandLineOption dataOption(QStringLiteral("data"),
                                        QStringLiteral("Data directory (database and signing secret)."),
                                        QStringLiteral("DIR"));
    const QCommandLineOption demoOption(
        QStringLiteral("demo"),
        QStringLiteral("Seed the demo accounts (password from PARLORA_DEMO_PASSWORD or generated)."));
    const QCommandLineOption reasonOption(
        QStringLiteral("reason"), QStringLiteral("Reason recorded with ban-user."), QStringLiteral("TEXT"));
    const QCommandLineOption accessTtlOption(
        QStringLiteral("access-token-ttl"), QStringLiteral("Access token lifetime in seconds (default 900)."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption refreshTtlOption(
        QStringLiteral("refresh-token-ttl"),
        QStringLiteral("Refresh token lifetime in seconds (default 30 days)."), QStringLiteral("SECONDS"));
    const QCommandLineOption databaseOption(
        QStringLiteral("database"),
        QStringLiteral("sqlite:PATH or postgresql://USER@HOST:PORT/DATABASE (default: parlora.sqlite3 in the "
                       "data directory; a PostgreSQL password may come from PGPASSWORD or ~/.pgpass)."),
        QStringLiteral("URL"));
    const QCommandLineOption backplaneOption(
        QStringLiteral("backplane"),
        QStringLiteral("redis://[:PASSWORD@]HOST:PORT, or rediss:// for TLS: share the realtime hub with the "
                       "other instances of the "
                       "database (a password may come from PARLORA_BACKPLANE_PASSWORD or "
                       "--backplane-password-file instead)."),
        QStringLiteral("URL"));
    const QCommandLineOption backplanePasswordFileOption(
        QStringLiteral("backplane-password-file"),
        QStringLiteral("A file whose first line is the backplane's Redis password."), QStringLiteral("FILE"));
    const QCommandLineOption backplaneCaFileOption(
        QStringLiteral("backplane-ca-file"),
        QStringLiteral(
            "PEM certificates of the authorities that may sign a rediss:// backplane's certificate "
            "(default: the system's)."),
        QStringLiteral("FILE"));
    const QCommandLineOption storageOption(
        QStringLiteral("storage"),
        QStringLiteral(
            "Folder of the attachment files, shared by every instance (default: objects in the data "
            "directory)."),
        QStringLiteral("DIR"));
    const QCommandLineOption storageKeyOption(
        QStringLiteral("storage-key-file"),
        QStringLiteral(
            "Key that signs upload forms and file addresses, the same for every instance (default: "
            "storage.key in --storage, or in the data directory; created when missing)."),
        QStringLiteral("FILE"));
    const QCommandLineOption publicOriginOption(
        QStringLiteral("public-origin"),
        QStringLiteral("The origin clients reach the service at, for upload and file addresses (default: the "
                       "loopback address listened on; required for any other listen address)."),
        QStringLiteral("URL"));
    parser.addOptions({listenOption, dataOption, databaseOption, backplaneOption, backplanePasswordFileOption,
                       backplaneCaFileOption, storageOption, storageKeyOption, publicOriginOption, demoOption,
                       reasonOption, accessTtlOption, refreshTtlOption});
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("Optional: ban-user USERNAME | unban-user USERNAME"),
                                 QStringLiteral("[command args]"));
    // QCommandLineParser::process exits the program itself on --help or an unknown option.
    parser.process(app);

    const QString dataDir = parser.value(dataOption);
    // Required in both the command mode and the server mode.
    if (dataDir.isEmpty())
        return fail(QStringLiteral("--data DIR is required"));

    std::optional<parlora::service::DatabaseUrl> database;
    if (parser.isSet(databaseOption)) {
        QString error;
        // Parsed before the mode is chosen, because ban-user and unban-user need the database too.
        database = parlora::service::DatabaseUrl::parse(parser.value(databaseOption), &error);
        if (!database)
            return fail(QStringLiteral("--database: ") + error);
    }

    const QStringList positional = parser.positionalArguments();
    // Any positional argument selects command mode, which runs once and exits without listening or
    // installing signal handlers.
    if (!positional.isEmpty()) {
        const QString command = positional.first();
        // Exactly a command and a username: "ban-user" alone or "ban-user a b" is rejected.
        if ((command != QLatin1String("ban-user") && command != QLatin1String("unban-user")) ||
            positional.size() != 2)
            return fail(QStringLiteral("unknown command; use ban-user USERNAME or unban-user USERNAME"));
        const bool ban = command == QLatin1String("ban-user");
        QString error;
        // The reason is passed for unban as well and is empty when --reason is not given.
        if (!ServiceCore::setPlatformBan(dataDir, database, positional.at(1), ban, parser.value(reasonOption),
                                         &error))
            return fail(error);
        std::printf("%s %s\n", ban ? "banned" : "unbanned", qPrintable(positional.at(1)));
        return 0;
    }

    QHostAddress host;
    quint16 port = 0;
    // The listen address is checked only in server mode, so a bad --listen does not block the
    // commands.
    if (!parseListen(parser.value(listenOption), &host, &port))
        return fail(QStringLiteral("--listen expects HOST:PORT, for example 127.0.0.1:5080"));

    if (!installSignalHandlers(app))
        return fail(QStringLiteral("cannot install the signal handlers"));

    ServiceOptions options;
    std::optional<std::chrono::seconds> accessTtl, refreshTtl;
    if (!parseSeconds(parser, accessTtlOption, &accessTtl) ||
        !parseSeconds(parser, refreshTtlOption, &refreshTtl))
        return fail(
            QStringLiteral("--access-token-ttl and --refresh-token-ttl expect a whole number of seconds"));
    // Each lifetime is overwritten only when its option was given; otherwise ServiceOptions keeps
    // its own default.
    if (accessTtl)
        options.accessTokenLifetime = *accessTtl;
    if (refreshTtl)
        options.refreshTokenLifetime = *refreshTtl;
    options.database = database;
    options.backplane = parser.value(backplaneOption);
    options.backplaneCaFile = parser.value(backplaneCaFileOption);
    options.storageDir = parser.value(storageOption);
    options.storageKeyFile = parser.value(storageKeyOption);
    // The environment variable is read first; --backplane-password-file replaces it when set,
    // using only the file's first line, trimmed.
    options.backplanePassword = qEnvironmentVariable("PARLORA_BACKPLANE_PASSWORD");
    if (parser.isSet(backplanePasswordFileOption)) {
        QFile file(parser.value(backplanePasswordFileOption));
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("--backplane-password-file: cannot read ") + file.fileName());
        options.backplanePassword = QString::fromUtf8(file.readLine()).trimmed();
    }
    if (parser.isSet(publicOriginOption)) {
        // An origin with any path, even a trailing "/", is rejected, as is any scheme other than
        // http or https.
        const QUrl origin(parser.value(publicOriginOption), QUrl::StrictMode);
        if (!origin.isValid() || origin.host().isEmpty() || !origin.path().isEmpty() ||
            (origin.scheme() != QLatin1String("http") && origin.scheme() != QLatin1String("https")))
            return fail(QStringLiteral("--public-origin expects http(s)://HOST[:PORT]"));
        options.publicOrigin = origin.toString();
    }
    options.seedDemo = parser.isSet(demoOption);
    options.demoPassword = qEnvironmentVariable("PARLORA_DEMO_PASSWORD");

    ServiceCore core;
    // Returns 0 on failure; otherwise it returns the bound port, which differs from the requested
    // one when 0 was asked for.
    const quint16 bound = core.start(host, port, dataDir, options);
    if (bound == 0)
        return fail(core.errorString());

    // An IPv6 host is bracketed so the printed address is a usable URL.
    const QString hostText = host.protocol() == QAbstractSocket::IPv6Protocol
                                 ? QStringLiteral("[%1]").arg(host.toString())
                                 : host.toString();
    std::printf("listening on http://%s:%u\n", qPrintable(hostText), unsigned(bound));
    // Passwords are printed only when they were generated, that is, when PARLORA_DEMO_PASSWORD was
    // empty.
    if (options.seedDemo && options.demoPassword.isEmpty()) {
        for (const auto &account : core.demoAccounts())
            std::printf("demo account %s password %s\n", qPrintable(account.username),
                        qPrintable(account.password));
    } else if (options.seedDemo) {
        std::printf("demo accounts seeded with the password from PARLORA_DEMO_PASSWORD\n");
    }
    // Flushed so that a process reading stdout through a pipe sees these lines before the event
    // loop starts.
    std::fflush(stdout);

    const int code = app.exec();
    // Runs after the loop ends, whether it ended through a termination signal or another quit.
    core.stop();
    return code;
}
