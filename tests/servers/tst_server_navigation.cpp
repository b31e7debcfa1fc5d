// ServerNavigation against parlora-service on loopback: loading a server's structure,
// selecting servers and channels, the main layout's first load, refreshes and removals
// that other users' changes send over the hub, and member preloading.

#include "SessionFixture.h"
#include "api/InviteApi.h"
#include "api/ServerApi.h"
#include "notifications/NotificationStore.h"
#include "notifications/NotificationsModule.h"
#include "notifications/UnreadStore.h"
#include "realtime/ConnectionStore.h"
#include "realtime/RealtimeClient.h"
#include "servers/ServerNavigation.h"
#include "servers/ServerStore.h"
#include "servers/ServersModule.h"
#include "service/ChatHub.h"
#include "voice/VoiceModule.h"
#include "voice/VoiceStore.h"

#include <QCoroTask>
#include <QDir>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <functional>
#include <memory>

using namespace parlora::service;

namespace {

// Runs the event loop until the task finishes; false when it did not within `ms`.
bool finish(QCoro::Task<> task, int ms = 10000)
{
    // The flag is shared with the continuation, so it stays alive if the task finishes after this
    // function has given up and returned.
    auto done = std::make_shared<bool>(false);
    auto then = task.then([done] { *done = true; });
    QDeadlineTimer deadline(ms);
    while (!*done && !deadline.hasExpired())
        QTest::qWait(2);
    return *done;
}

template <typename T> std::optional<T> result(QCoro::Task<T> task, int ms = 10000)
{
    // The optional stays empty until the task yields, so an empty result means timeout. For tasks
    // that yield an optional themselves, callers see two levels: an outer one for timeout and an
    // inner one for the task's own outcome.
    auto value = std::make_shared<std::optional<T>>();
    auto then = task.then([value](T v) { *value = std::move(v); });
    QDeadlineTimer deadline(ms);
    while (!*value && !deadline.hasExpired())
        QTest::qWait(2);
    return *value;
}

template <typename T> T must(QCoro::Task<ApiResult<T>> task)
{
    // Blocks until the request ends. Any failure aborts the whole run with the service's message,
    // because these calls only set up a scenario and a failed setup would make every later check
    // meaningless.
    const ApiResult<T> answer = QCoro::waitFor(std::move(task));
    if (!answer)
        qFatal("request failed: %s", qPrintable(answer.error().message));
    return answer.value();
}

void mustSucceed(QCoro::Task<ApiResult<void>> task)
{
    const ApiResult<void> answer = QCoro::waitFor(std::move(task));
    if (!answer)
        qFatal("request failed: %s", qPrintable(answer.error().message));
}

// Sends the requests a test names to a path the service does not know, so that exactly
// those fail while the rest reach the service.
class RefusingNetwork : public QNetworkAccessManager
{
public:
    std::function<bool(const QString &path)> refuses;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
    {
        // Without a predicate, or when it declines, the request passes unchanged.
        if (!refuses || !refuses(request.url().path()))
            return QNetworkAccessManager::createRequest(op, request, data);
        QNetworkRequest moved(request);
        QUrl url = moved.url();
        // Prefixing keeps the method and body but points the request at a path the service does
        // not know. For example /api/servers/abc/roles becomes /refused/api/servers/abc/roles.
        // Only that request fails, and it still goes out and counts as sent.
        url.setPath(QStringLiteral("/refused") + url.path());
        moved.setUrl(url);
        return QNetworkAccessManager::createRequest(op, moved, data);
    }
};

// One signed-in client as the application wires it, without QML.
struct Client
{
    // Initializer order follows declaration order: network, both storages and credentials are
    // declared before session and api, so the pointers handed over here already refer to
    // constructed members.
    Client(const QUrl &origin, const QString &username)
        : session(origin, &storage, &credentials, &network, &sessionStorage), api(origin, &session, &network)
    {
        // Each Client registers a fresh account, so two clients in one test need different
        // usernames.
        const ApiResult<AuthResult> made = QCoro::waitFor(api.auth().registerAccount(registration(username)));
        if (!made)
            qFatal("registration failed: %s", qPrintable(made.error().message));
        user = made->user;
        QCoro::waitFor(session.setAuth(made->user, made->accessToken, made->refreshToken));

        RealtimeSettings settings;
        settings.hubUrl = RealtimeSettings::hubUrlFor(origin);
        RealtimeDependencies dependencies;
        SessionStore *s = &session;
        // The hub asks for a token valid for at least margin seconds; it comes from the session
        // through token().
        dependencies.accessToken = [s](int margin) { return token(s, margin); };
        realtime = std::make_unique<RealtimeClient>(&connection, settings, std::move(dependencies));

        ShellServices shell;
        const QString id = user.id;
        shell.currentUserId = [id] { return id; };
        // The workspace lives in the Client, so tests read what navigation set, for example
        // "server" after a selection.
        shell.setWorkspace = [this](const QString &name) { workspace = name; };
        shell.workspace = [this] { return workspace; };
        // Toasts are dropped; these tests check the store instead.
        shell.toastSuccess = [](const QString &) {};
        shell.toastError = [](const QString &) {};
        module = std::make_unique<ServersModule>(&api, realtime.get(), &notifications, &voice, shell);
    }
    // The module goes before the hub is stopped, the reverse of the construction order; the
    // remaining members are then destroyed in reverse declaration order.
    ~Client()
    {
        module.reset();
        if (realtime)
            QCoro::waitFor(realtime->stopSignalR());
    }

    static QCoro::Task<QString> token(SessionStore *session, int margin)
    {
        TokenOptions options;
        options.minValiditySeconds = margin;
        co_return co_await session->getValidAccessToken(options);
    }

    ServerStore &store() const { return *module->store(); }
    ServerNavigation &navigation() const { return *module->navigation(); }
    QString id() const { return user.id; }
    // The servers as the service lists them, stored as the first load stores them.
    void storeServers() { store().setServers(must(api.servers().getAll())); }

    RefusingNetwork network;
    SessionStorage storage;
    SessionStorage sessionStorage;
    InMemoryCredentialStore credentials;
    SessionStore session;
    ApiClient api;
    User user;
    ConnectionStore connection;
    std::unique_ptr<RealtimeClient> realtime;
    NotificationsModule notifications;
    VoiceModule voice;
    std::unique_ptr<ServersModule> module;
    // Starts at "friends"; selecting a server switches it through setWorkspace.
    QString workspace = QStringLiteral("friends");
};

// "t:id" and "v:id" entries as channels of one server, in this order.
QList<Channel> channelList(const QStringList &entries)
{
    QList<Channel> channels;
    for (const QString &entry : entries) {
        Channel channel;
        // mid(2) drops the two-character prefix. Any prefix other than "v:" gives a text channel.
        // Each channel belongs to server "s1" and is named after its id.
        channel.id = entry.mid(2);
        channel.serverId = QStringLiteral("s1");
        channel.name = channel.id;
        channel.type = entry.startsWith(QLatin1String("v:")) ? ChannelType::Voice : ChannelType::Text;
        channels.append(channel);
    }
    return channels;
}

// The names, sorted: the service's order is not what these tests are about.
QStringList namesOf(const QList<Channel> &channels)
{
    QStringList names;
    for (const Channel &channel : channels)
        names << channel.name;
    names.sort();
    return names;
}

QStringList userIdsOf(const QList<ServerMember> &members)
{
    QStringList ids;
    for (const ServerMember &member : members)
        ids << member.userId;
    return ids;
}

} // namespace

class ServerNavigationTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServiceInstance> m_service;

    QUrl origin() const { return m_service->origin; }
    ServiceCore &core() const { return m_service->core; }
    // A statement on the running service's database, through a connection of its own.
    void sql(const QString &statement, const QVariantList &values)
    {
        {
            // A named connection of its own, opened directly on the running service's SQLite file.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test"));
            db.setDatabaseName(QDir(m_service->dir.path()).filePath(QStringLiteral("parlora.sqlite3")));
            // QVERIFY in this void helper only returns from the helper; the calling test carries
            // on after a failure here.
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.prepare(statement));
            for (const QVariant &value : values)
                query.addBindValue(value);
            QVERIFY(query.exec());
        }
        QSqlDatabase::removeDatabase(QStringLiteral("test"));
    }
    // Takes CreateInvites (the third permission bit) away from everybody's default role.
    void withoutInvites(const QString &serverId)
    {
        // Only this server's system default role loses the bit; roles of other servers keep
        // theirs.
        sql(QStringLiteral("UPDATE roles SET permissions = permissions & ~4 WHERE server_id = ?"
                           " AND is_system_default = 1"),
            {serverId});
    }

private slots:
    void init()
    {
        // A fresh service per test, so accounts and servers never carry over and names such as
        // "owner" can be registered again in every test.
        m_service = std::make_unique<ServiceInstance>();
        QVERIFY(m_service->port != 0);
    }
    void cleanup() { m_service.reset(); }

    void loaderStoresTheWholeStructure();
    void loaderStoresNothingWhenOneRequestFails_data();
    void loaderStoresNothingWhenOneRequestFails();
    void repairActiveSelection_data();
    void repairActiveSelection();
    void selectServerWithoutTextChannels();
    void laterSelectionKeepsItsOwnChannels();
    void selectChannel_data();
    void selectChannel();
    void leaveVoiceToText_data();
    void leaveVoiceToText();
    void firstLoad_data();
    void firstLoad();
    void firstLoadAbandoned();
    void refreshFromAnotherUsersChange_data();
    void refreshFromAnotherUsersChange();
    void lostServerIsDropped_data();
    void lostServerIsDropped();
    void preloadsMembersWhereInvitesCanBeMade();
};

void ServerNavigationTest::loaderStoresTheWholeStructure()
{
    Client owner(origin(), QStringLiteral("owner"));
    Client other(origin(), QStringLiteral("other"));
    const QString serverId = core().createServer(owner.id(), QStringLiteral("Harbour"));
    const QString text = core().createCategory(serverId, QStringLiteral("Text"));
    const QString voice = core().createCategory(serverId, QStringLiteral("Voice"));
    core().createChannel(serverId, QStringLiteral("general"), QStringLiteral("text"), text);
    core().createChannel(serverId, QStringLiteral("lounge"), QStringLiteral("voice"), voice);
    // Created without type or category, a third channel beside the typed ones.
    core().createChannel(serverId, QStringLiteral("lobby"));
    QVERIFY(core().addMember(serverId, other.id()));
    owner.storeServers();

    // What the loader must replace: a count in a channel of this server, a participant
    // the service no longer lists; and what it must leave alone.
    const QList<Channel> listed = must(owner.api.servers().getChannels(serverId));
    // Three channels: general, lounge and lobby.
    QCOMPARE(listed.size(), 3);
    // Maps a channel name to its id in the service's list; an empty string when the name is
    // absent.
    const auto idOf = [&listed](const QString &name) {
        for (const Channel &channel : listed) {
            if (channel.name == name)
                return channel.id;
        }
        return QString();
    };
    const QString general = idOf(QStringLiteral("general")), lounge = idOf(QStringLiteral("lounge")),
                  lobby = idOf(QStringLiteral("lobby"));
    UnreadStore &unread = *owner.notifications.unread();
    unread.incrementFromMessage(general, QStringLiteral("m1"), QStringLiteral("2026-01-01T00:00:00Z"));
    // A count for a channel outside this server, which the load must keep.
    unread.incrementFromMessage(QStringLiteral("elsewhere"), QStringLiteral("m2"),
                                QStringLiteral("2026-01-01T00:00:00Z"));
    VoiceStore &voiceStore = *owner.voice.store();
    VoiceParticipant gone{QStringLiteral("u-gone"), QStringLiteral("Gone"), std::nullopt};
    // A participant stored locally but listed nowhere by the service, which the load must clear.
    voiceStore.upsertChannelParticipant(lounge, VoiceParticipantEntry::fromParticipant(gone));

    // The outer optional is empty on timeout and the inner one when the load failed; otherwise it
    // holds the stored channels.
    const std::optional<std::optional<QList<Channel>>> loaded =
        result(owner.navigation().loadServerSnapshot(serverId));
    QVERIFY(loaded && *loaded);
    const ServerStore &store = owner.store();
    // Stored as the service sent them.
    QCOMPARE(**loaded, listed);
    QCOMPARE(store.channels(serverId), listed);
    QCOMPARE(store.categories(serverId).size(), 2);
    QCOMPARE(store.server(serverId)->name, QStringLiteral("Harbour"));
    QVERIFY(store.server(serverId)->currentUserPermissions.contains(PermissionName::Administrator));
    // Owner and other.
    QCOMPARE(userIdsOf(store.members(serverId)).size(), 2);
    QVERIFY(userIdsOf(store.members(serverId)).contains(other.id()));
    QCOMPARE(store.memberDirectory(serverId).size(), 2);
    // The directory state is reset to its default-constructed value.
    QCOMPARE(store.memberDirectoryState(serverId), MemberDirectoryState{});
    // A new server has exactly one role, the system default.
    QCOMPARE(store.roles(serverId).size(), 1);
    QVERIFY(store.roles(serverId).constFirst().isSystemDefault);
    QCOMPARE(store.commands(serverId), QJsonArray());

    // Read states for every text channel (none listed: count 0), voice lists for every
    // voice channel (none listed: empty), nothing for channels of other kinds or servers.
    QCOMPARE(unread.count(general), 0);
    QCOMPARE(unread.count(QStringLiteral("elsewhere")), 1);
    QVERIFY(voiceStore.hasChannelParticipants(lounge));
    QVERIFY(voiceStore.channelParticipants(lounge).isEmpty());
    QVERIFY(!voiceStore.hasChannelParticipants(general));
    QVERIFY(!voiceStore.hasChannelParticipants(lobby));
}

void ServerNavigationTest::loaderStoresNothingWhenOneRequestFails_data()
{
    QTest::addColumn<QString>("suffix");
    // One row per loader request; the empty suffix stands for the server's own GET and is named
    // "/servers/{id}". The nine suffixes are the nine requests counted below.
    for (const char *suffix : {"", "/channels/categories", "/channels", "/members", "/members/directory",
                               "/read-states", "/roles", "/commands", "/voice-state"})
        QTest::newRow(*suffix ? suffix : "/servers/{id}") << QString::fromLatin1(suffix);
}

void ServerNavigationTest::loaderStoresNothingWhenOneRequestFails()
{
    QFETCH(QString, suffix);
    Client owner(origin(), QStringLiteral("owner"));
    const QString serverId = core().createServer(owner.id(), QStringLiteral("Harbour"));
    core().createChannel(serverId, QStringLiteral("general"));
    core().createChannel(serverId, QStringLiteral("lounge"), QStringLiteral("voice"));
    owner.storeServers();
    const std::optional<std::optional<QList<Channel>>> first =
        result(owner.navigation().loadServerSnapshot(serverId));
    QVERIFY(first && *first);
    // Taken by position from the first snapshot, which lists general before lounge.
    const QString general = (*first)->at(0).id;
    const QString lounge = (*first)->at(1).id;

    // The service changes, then a reload meets one refused request.
    core().createChannel(serverId, QStringLiteral("later"));
    owner.notifications.unread()->incrementFromMessage(general, QStringLiteral("m1"),
                                                       QStringLiteral("2026-01-01T00:00:00Z"));
    VoiceParticipant stays{QStringLiteral("u-stays"), QStringLiteral("Stays"), std::nullopt};
    owner.voice.store()->upsertChannelParticipant(lounge, VoiceParticipantEntry::fromParticipant(stays));
    // Exactly one path is refused; for example the suffix "/roles" refuses
    // /api/servers/<id>/roles.
    const QString refused = QStringLiteral("/api/servers/") + serverId + suffix;
    owner.network.refuses = [refused](const QString &path) { return path == refused; };
    const int before = owner.api.requestsSent();
    QSignalSpy structure(&owner.store(), &ServerStore::structureChanged);
    QSignalSpy members(&owner.store(), &ServerStore::membersChanged);
    QSignalSpy server(&owner.store(), &ServerStore::serverUpdated);

    const std::optional<std::optional<QList<Channel>>> second =
        result(owner.navigation().loadServerSnapshot(serverId));
    QVERIFY(second);
    QVERIFY(!*second);
    // All nine requests still go out although one of them fails.
    QCOMPARE(owner.api.requestsSent() - before, 9);
    // The store keeps the first snapshot, so "later" is absent.
    QCOMPARE(namesOf(owner.store().channels(serverId)), (QStringList{"general", "lounge"}));
    // No change signals at all: nothing of the failed load was stored, not even partly.
    QCOMPARE(structure.size(), 0);
    QCOMPARE(members.size(), 0);
    QCOMPARE(server.size(), 0);
    // The unread count and the participant set before the reload are both untouched.
    QCOMPARE(owner.notifications.unread()->count(general), 1);
    QCOMPARE(owner.voice.store()->channelParticipants(lounge).size(), 1);
}

void ServerNavigationTest::repairActiveSelection_data()
{
    QTest::addColumn<bool>("afterSelect");
    QTest::addColumn<QStringList>("channels");
    QTest::addColumn<QString>("active");
    QTest::addColumn<QString>("activeText");
    QTest::addColumn<QString>("expectedActive");
    QTest::addColumn<QString>("expectedText");

    // The voice channel comes first, so "the first text channel" is t1 and not simply the first
    // channel.
    const QStringList mixed{"v:v1", "t:t1", "t:t2"};
    // After a selection an empty or missing active channel falls back to the first text channel.
    QTest::newRow("select, nothing active") << true << mixed << ""
                                            << ""
                                            << "t1"
                                            << "t1";
    QTest::newRow("select, both still there") << true << mixed << "v1"
                                              << "t2"
                                              << "v1"
                                              << "t2";
    QTest::newRow("select, both gone") << true << mixed << "gone"
                                       << "gone"
                                       << "t1"
                                       << "t1";
    // A text id that names a voice channel is replaced by t1, while the voice channel itself stays
    // active.
    QTest::newRow("select, text id names a voice channel") << true << mixed << "v1"
                                                           << "v1"
                                                           << "v1"
                                                           << "t1";
    QTest::newRow("select, no text channel") << true << QStringList{"v:v1"} << ""
                                             << ""
                                             << ""
                                             << "";
    QTest::newRow("select, no channels") << true << QStringList{} << "gone"
                                         << "gone"
                                         << ""
                                         << "";
    // After a refresh an empty active channel stays empty; only a vanished one is replaced.
    QTest::newRow("refresh, nothing active") << false << mixed << ""
                                             << ""
                                             << ""
                                             << "t1";
    // After a refresh a vanished active channel becomes t1, while the still valid text id t2 is
    // kept.
    QTest::newRow("refresh, active gone") << false << mixed << "gone"
                                          << "t2"
                                          << "t1"
                                          << "t2";
    // The voice channel stays active; only the vanished text id falls back to t1.
    QTest::newRow("refresh, voice stays, text gone") << false << mixed << "v1"
                                                     << "gone"
                                                     << "v1"
                                                     << "t1";
    QTest::newRow("refresh, active gone, no text") << false << QStringList{"v:v1"} << "gone"
                                                   << "gone"
                                                   << ""
                                                   << "";
}

void ServerNavigationTest::repairActiveSelection()
{
    QFETCH(bool, afterSelect);
    QFETCH(QStringList, channels);
    QFETCH(QString, active);
    QFETCH(QString, activeText);
    QFETCH(QString, expectedActive);
    QFETCH(QString, expectedText);
    // A bare store and the static repair functions; the service started by init() is not used
    // here.
    ServerStore store;
    store.setActiveChannel(active);
    store.setActiveTextChannel(activeText);
    if (afterSelect)
        ServerNavigation::repairAfterSelect(store, channelList(channels));
    else
        ServerNavigation::repairAfterRefresh(store, channelList(channels));
    QCOMPARE(store.activeChannelId(), expectedActive);
    QCOMPARE(store.activeTextChannelId(), expectedText);
}

void ServerNavigationTest::selectServerWithoutTextChannels()
{
    Client owner(origin(), QStringLiteral("owner"));
    const QString serverId = core().createServer(owner.id(), QStringLiteral("Quiet"));
    core().createChannel(serverId, QStringLiteral("lounge"), QStringLiteral("voice"));
    owner.storeServers();
    // A stale active id that the selection must clear, since the server has no text channel to
    // fall back on.
    owner.store().setActiveChannel(QStringLiteral("left-over"));

    QVERIFY(finish(owner.navigation().selectServer(serverId)));
    QCOMPARE(owner.store().activeServerId(), serverId);
    QCOMPARE(owner.store().channels(serverId).size(), 1);
    QCOMPARE(owner.store().activeChannelId(), QString());
    QCOMPARE(owner.store().activeTextChannelId(), QString());
    // Navigation switched the workspace through the shell callback.
    QCOMPARE(owner.workspace, QStringLiteral("server"));
    // Selecting joins the server's hub group (starting the hub for it).
    QCOMPARE(owner.realtime->joinedServerIds(), QStringList{serverId});
}

void ServerNavigationTest::laterSelectionKeepsItsOwnChannels()
{
    Client owner(origin(), QStringLiteral("owner"));
    const QString first = core().createServer(owner.id(), QStringLiteral("First"));
    core().createChannel(first, QStringLiteral("first-text"));
    const QString second = core().createServer(owner.id(), QStringLiteral("Second"));
    core().createChannel(second, QStringLiteral("second-text"));
    owner.storeServers();
    // The hub is already running, so both selections can join their groups.
    QVERIFY(finish(owner.realtime->startSignalR()));

    // The user picks one server and at once another, whose load fails: the first load,
    // ending later, must not select its channels in the second server.
    const QString refused = QStringLiteral("/api/servers/%1/channels").arg(second);
    owner.network.refuses = [refused](const QString &path) { return path == refused; };
    // Both tasks start before either is awaited, so the two loads overlap.
    auto one = owner.navigation().selectServer(first);
    auto two = owner.navigation().selectServer(second);
    QVERIFY(finish(std::move(one)));
    QVERIFY(finish(std::move(two)));
    QCOMPARE(owner.store().activeServerId(), second);
    // The second server's channel load fails, which leaves no active ids; the first load, ending
    // later, must not put its channel there.
    QCOMPARE(owner.store().activeChannelId(), QString());
    QCOMPARE(owner.store().activeTextChannelId(), QString());
    // The first server's channels were still stored for that server.
    QCOMPARE(namesOf(owner.store().channels(first)), QStringList{"first-text"});
    // Groups of servers selected earlier stay joined.
    QCOMPARE(owner.realtime->joinedServerIds(), (QStringList{first, second}));
}

void ServerNavigationTest::selectChannel_data()
{
    QTest::addColumn<QString>("opened");
    QTest::newRow("text") << "second";
    QTest::newRow("voice") << "lounge";
    // The empty row opens the id "nowhere", which no channel has.
    QTest::newRow("unknown") << "";
}

void ServerNavigationTest::selectChannel()
{
    QFETCH(QString, opened);
    Client owner(origin(), QStringLiteral("owner"));
    const QString serverId = core().createServer(owner.id(), QStringLiteral("Harbour"));
    const QString first = core().createChannel(serverId, QStringLiteral("first"));
    const QString second = core().createChannel(serverId, QStringLiteral("second"));
    const QString lounge = core().createChannel(serverId, QStringLiteral("lounge"), QStringLiteral("voice"));
    owner.storeServers();
    QVERIFY(finish(owner.navigation().selectServer(serverId)));
    // The first created channel becomes active after the selection.
    QCOMPARE(owner.store().activeChannelId(), first);

    // Unread state of the second channel: messages and a mention in the centre.
    UnreadStore &unread = *owner.notifications.unread();
    unread.incrementFromMessage(second, QStringLiteral("m1"), QStringLiteral("2026-01-01T00:00:00Z"));
    NotificationItem mention;
    mention.id = QStringLiteral("n1");
    mention.type = NotificationKind::ChannelTag;
    mention.channelId = second;
    mention.serverId = serverId;
    mention.createdAt = QStringLiteral("2026-01-01T00:00:00Z");
    ChannelTagCounts counts;
    counts.counts.insert(second, 1);
    NotificationStore &center = *owner.notifications.notifications();
    // The centre gets one mention of the second channel, a tag count of 1 for it and one unread.
    center.applyCenterSnapshot({mention}, counts, 1);
    // A screen share that opening a known channel must end.
    owner.voice.store()->setActiveScreenShare(QStringLiteral("sharer"));

    const QString id = opened == QLatin1String("second")   ? second
                       : opened == QLatin1String("lounge") ? lounge
                                                           : QStringLiteral("nowhere");
    const int before = owner.api.requestsSent();
    QVERIFY(finish(owner.navigation().selectChannel(id)));

    // An unknown id changes nothing: the active channel, the screen share and the request count
    // stay as they were.
    if (opened.isEmpty()) {
        QCOMPARE(owner.store().activeChannelId(), first);
        QCOMPARE(owner.voice.store()->activeScreenShareUserId(), QStringLiteral("sharer"));
        QCOMPARE(owner.api.requestsSent(), before);
        return;
    }
    QCOMPARE(owner.voice.store()->activeScreenShareUserId(), QString());
    QCOMPARE(owner.store().activeChannelId(), id);
    // A voice channel keeps the previous text channel, its unread state and the mention, and sends
    // no request.
    if (id == lounge) {
        QCOMPARE(owner.store().activeTextChannelId(), first);
        QCOMPARE(unread.count(second), 1);
        QCOMPARE(center.unreadCount(), 1);
        QCOMPARE(owner.api.requestsSent(), before);
    } else {
        // A text channel becomes the active text channel. Its unread count and tag count drop to
        // 0, and the mention is marked read.
        QCOMPARE(owner.store().activeTextChannelId(), second);
        QCOMPARE(unread.count(second), 0);
        QCOMPARE(center.channelTagCount(second), 0);
        QCOMPARE(center.unreadCount(), 0);
        QVERIFY(center.notifications().constFirst().isRead);
        // The read mark went to the service; its refusal changes nothing here.
        QCOMPARE(owner.api.requestsSent(), before + 1);
    }
}

void ServerNavigationTest::leaveVoiceToText_data()
{
    QTest::addColumn<QStringList>("channels");
    QTest::addColumn<QString>("activeText");
    QTest::addColumn<QString>("expected");
    QTest::newRow("text channel still there") << QStringList{"t:t1", "v:v1", "t:t2"} << "t2"
                                              << "t2";
    QTest::newRow("text channel gone") << QStringList{"v:v1", "t:t1", "t:t2"} << "gone"
                                       << "t1";
    QTest::newRow("no text channel") << QStringList{"v:v1"} << ""
                                     << "";
}

void ServerNavigationTest::leaveVoiceToText()
{
    QFETCH(QStringList, channels);
    QFETCH(QString, activeText);
    QFETCH(QString, expected);
    // The store is filled by hand; the service is needed only for the client's sign-in.
    Client owner(origin(), QStringLiteral("owner"));
    ServerStore &store = owner.store();
    Server server;
    server.id = QStringLiteral("s1");
    server.name = QStringLiteral("One");
    store.setServers({server});
    store.setChannels(server.id, channelList(channels));
    store.setActiveServer(server.id);
    store.setActiveTextChannel(activeText);
    store.setActiveChannel(QStringLiteral("v1"));

    // v1 is active, so leaving it opens the remembered text channel if it still exists, else the
    // first text channel, else nothing. The remembered id itself is left as it was, even "gone".
    QVERIFY(finish(owner.navigation().leaveVoiceToText()));
    QCOMPARE(store.activeChannelId(), expected);
    QCOMPARE(store.activeTextChannelId(), activeText);
}

void ServerNavigationTest::firstLoad_data()
{
    QTest::addColumn<int>("servers");
    QTest::addColumn<bool>("listRefused");
    QTest::newRow("two servers") << 2 << false;
    QTest::newRow("no server") << 0 << false;
    QTest::newRow("server list refused") << 1 << true;
}

void ServerNavigationTest::firstLoad()
{
    QFETCH(int, servers);
    QFETCH(bool, listRefused);
    Client owner(origin(), QStringLiteral("owner"));
    QStringList ids;
    for (int i = 0; i < servers; ++i) {
        ids << core().createServer(owner.id(), QStringLiteral("Server %1").arg(i));
        // Each server gets a text channel, so that selecting it finds a channel to make active.
        core().createChannel(ids.last(), QStringLiteral("general"));
    }
    if (listRefused)
        owner.network.refuses = [](const QString &path) { return path == QLatin1String("/api/servers"); };
    QSignalSpy running(&owner.navigation(), &ServerNavigation::firstLoadRunningChanged);

    const std::optional<bool> loaded = result(owner.navigation().firstLoad());
    QVERIFY(loaded);
    QCOMPARE(*loaded, !listRefused);
    // Running turns on and then off: two changes.
    QCOMPARE(running.size(), 2);
    QVERIFY(!owner.navigation().firstLoadRunning());
    if (listRefused) {
        // Nothing stored and no hub: the banner's reconnect starts it later.
        QCOMPARE(owner.store().serverCount(), 0);
        QVERIFY(!owner.realtime->connection());
        QCOMPARE(owner.connection.status(), ConnectionStore::Disconnected);
        return;
    }
    QCOMPARE(owner.store().serverCount(), servers);
    QCOMPARE(owner.connection.status(), ConnectionStore::Connected);
    // The service has no notification centre yet: an empty snapshot.
    QCOMPARE(owner.notifications.notifications()->unreadCount(), 0);
    if (servers == 0) {
        QCOMPARE(owner.store().activeServerId(), QString());
        return;
    }
    // The first created server leads the list, becomes active, and is the only group joined.
    QCOMPARE(owner.store().servers().constFirst().id, ids.first());
    QCOMPARE(owner.store().activeServerId(), ids.first());
    QVERIFY(!owner.store().activeChannelId().isEmpty());
    QCOMPARE(owner.realtime->joinedServerIds(), QStringList{ids.first()});
}

void ServerNavigationTest::firstLoadAbandoned()
{
    // The layout goes away while the first load waits for the service: nothing of it stays.
    Client owner(origin(), QStringLiteral("owner"));
    core().createServer(owner.id(), QStringLiteral("Late"));
    // Started but not awaited, so the load is still waiting for the service.
    auto load = owner.navigation().firstLoad();
    QVERIFY(owner.navigation().firstLoadRunning());
    owner.navigation().abandonPending();
    // Running ends at once on abandoning, not only when the task finishes.
    QVERIFY(!owner.navigation().firstLoadRunning());
    const std::optional<bool> loaded = result(std::move(load));
    QVERIFY(loaded);
    // The task still finishes, and it yields false.
    QVERIFY(!*loaded);
    QCOMPARE(owner.store().serverCount(), 0);
    QVERIFY(!owner.realtime->connection());
}

void ServerNavigationTest::refreshFromAnotherUsersChange_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("channel created") << "channel created";
    QTest::newRow("active channel deleted") << "active channel deleted";
    QTest::newRow("server renamed") << "server renamed";
    QTest::newRow("member joined") << "member joined";
    QTest::newRow("roles changed") << "roles changed";
    QTest::newRow("channel created in another server") << "other server";
}

void ServerNavigationTest::refreshFromAnotherUsersChange()
{
    QFETCH(QString, change);
    Client owner(origin(), QStringLiteral("owner"));
    Client member(origin(), QStringLiteral("member"));
    const QString serverId = core().createServer(owner.id(), QStringLiteral("Harbour"));
    const QString general = core().createChannel(serverId, QStringLiteral("general"));
    const QString news = core().createChannel(serverId, QStringLiteral("news"));
    QVERIFY(core().addMember(serverId, member.id()));
    const QString other = core().createServer(owner.id(), QStringLiteral("Other"));
    core().createChannel(other, QStringLiteral("elsewhere"));
    QVERIFY(core().addMember(other, member.id()));
    member.storeServers();
    // The other server is selected first so its group is joined; then serverId becomes active with
    // news as its active channel.
    QVERIFY(finish(member.navigation().selectServer(other)));
    QVERIFY(finish(member.navigation().selectServer(serverId)));
    QVERIFY(finish(member.navigation().selectChannel(news)));
    QCOMPARE(member.connection.status(), ConnectionStore::Connected);
    // Requests are counted from here: each change must cause exactly one reload.
    const int before = member.api.requestsSent();

    ServerApi &ownerApi = owner.api.servers();
    const ServerStore &store = member.store();
    if (change == QLatin1String("channel created")) {
        must(ownerApi.createChannel(serverId, QStringLiteral("fresh"), std::nullopt, QStringLiteral("text"),
                                    std::nullopt));
        // The new channel does not take over the active channel.
        QTRY_COMPARE(namesOf(store.channels(serverId)), (QStringList{"fresh", "general", "news"}));
        QCOMPARE(store.activeChannelId(), news);
    } else if (change == QLatin1String("active channel deleted")) {
        mustSucceed(ownerApi.deleteChannel(serverId, news));
        QTRY_COMPARE(namesOf(store.channels(serverId)), QStringList{"general"});
        // The deleted active channel is replaced by the remaining text channel, general, for both
        // ids.
        QCOMPARE(store.activeChannelId(), general);
        QCOMPARE(store.activeTextChannelId(), general);
    } else if (change == QLatin1String("server renamed")) {
        must(ownerApi.update(serverId, QStringLiteral("Renamed")));
        QTRY_COMPARE(store.server(serverId)->name, QStringLiteral("Renamed"));
    } else if (change == QLatin1String("member joined")) {
        Client joiner(origin(), QStringLiteral("joiner"));
        const Invite invite = must(ownerApi.createInvite(serverId, 24, false));
        must(joiner.api.invites().join(invite.code));
        QTRY_VERIFY(userIdsOf(store.members(serverId)).contains(joiner.id()));
    } else if (change == QLatin1String("other server")) {
        // Only the active server's channels can hold the active ids.
        must(ownerApi.createChannel(other, QStringLiteral("fresh"), std::nullopt, QStringLiteral("text"),
                                    std::nullopt));
        QTRY_COMPARE(namesOf(store.channels(other)), (QStringList{"elsewhere", "fresh"}));
        QCOMPARE(store.activeChannelId(), news);
        QCOMPARE(store.activeTextChannelId(), news);
    } else {
        // No API for roles yet: the default role changes in the database and the hub tells
        // the members, as the role editor's save will.
        withoutInvites(serverId);
        // Still present: changing the database alone reaches the client only through the hub
        // message below.
        QVERIFY(store.server(serverId)->currentUserPermissions.contains(PermissionName::CreateInvites));
        QVERIFY(core().hub()->sendToServerMembers(serverId, QStringLiteral("ServerRolesChanged"),
                                                  {QJsonObject{{"serverId", serverId}}}) > 0);
        QTRY_VERIFY(!store.server(serverId)->currentUserPermissions.contains(PermissionName::CreateInvites));
    }
    // One reload: the nine requests of the loader.
    QTRY_COMPARE(member.api.requestsSent() - before, 9);
    // A short wait catches a second reload that might follow the first.
    QTest::qWait(50);
    QCOMPARE(member.api.requestsSent() - before, 9);

    // Events about servers the client does not hold are ignored.
    core().hub()->sendToUser(member.id(), QStringLiteral("ChannelLayoutChanged"),
                             {QJsonObject{{"serverId", "unknown"}}});
    QTest::qWait(50);
    QCOMPARE(member.api.requestsSent() - before, 9);
}

void ServerNavigationTest::lostServerIsDropped_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("dropped");
    QTest::newRow("owner deletes the server") << "delete" << true;
    QTest::newRow("member leaves on another device") << "leave" << true;
    QTest::newRow("member banned") << "ban" << true;
    QTest::newRow("ban lifted") << "unban" << false;
    QTest::newRow("someone else banned") << "ban other" << false;
}

void ServerNavigationTest::lostServerIsDropped()
{
    QFETCH(QString, how);
    QFETCH(bool, dropped);
    Client owner(origin(), QStringLiteral("owner"));
    Client member(origin(), QStringLiteral("member"));
    const QString serverId = core().createServer(owner.id(), QStringLiteral("Harbour"));
    const QString general = core().createChannel(serverId, QStringLiteral("general"));
    const QString kept = core().createServer(member.id(), QStringLiteral("Kept"));
    QVERIFY(core().addMember(serverId, member.id()));
    member.storeServers();
    // Kept is selected first, so its group stays joined when the other server is dropped.
    QVERIFY(finish(member.navigation().selectServer(kept)));
    QVERIFY(finish(member.navigation().selectServer(serverId)));
    QCOMPARE(member.store().activeChannelId(), general);
    // The open chat joins the channel's group.
    QVERIFY(finish(member.realtime->joinChannel(general)));
    QCOMPARE(member.realtime->joinedChannelId(), general);

    // Sends the member a ban state change as the service would: userId is the user concerned,
    // active whether the ban starts or ends.
    const auto banEvent = [&](const QString &userId, bool active) {
        QVERIFY(core().hub()->sendToUser(
                    member.id(), QStringLiteral("ServerBanStateChanged"),
                    {QJsonObject{{"serverId", serverId}, {"userId", userId}, {"isActive", active}}}) > 0);
    };
    if (how == QLatin1String("delete")) {
        mustSucceed(owner.api.servers().deleteServer(serverId));
    } else if (how == QLatin1String("leave")) {
        // The same account on another device: a second session of the member.
        SessionStorage storage;
        InMemoryCredentialStore credentials;
        // A second signed-in session of the same member, whose leaving the first client learns
        // only through the hub.
        ClientObjects device(origin(), &storage, &credentials);
        const ApiResult<AuthResult> signedIn = QCoro::waitFor(
            device.api.auth().login(QStringLiteral("member"), QStringLiteral("correct horse")));
        QVERIFY(signedIn);
        QVERIFY(QCoro::waitFor(
            device.session.setAuth(signedIn->user, signedIn->accessToken, signedIn->refreshToken)));
        mustSucceed(device.api.servers().leave(serverId));
    } else if (how == QLatin1String("ban")) {
        banEvent(member.id(), true);
    } else if (how == QLatin1String("unban")) {
        banEvent(member.id(), false);
    } else {
        // The owner's ban must not drop the member's server.
        banEvent(owner.id(), true);
    }

    if (!dropped) {
        // No condition to wait for here; 200 ms gives any wrong drop time to happen.
        QTest::qWait(200);
        QVERIFY(member.store().server(serverId));
        QCOMPARE(member.store().activeServerId(), serverId);
        QCOMPARE(member.realtime->joinedChannelId(), general);
        return;
    }
    QTRY_VERIFY(!member.store().server(serverId));
    QVERIFY(member.store().channels(serverId).isEmpty());
    QCOMPARE(member.store().activeServerId(), QString());
    QCOMPARE(member.store().activeChannelId(), QString());
    QCOMPARE(member.store().activeTextChannelId(), QString());
    QVERIFY(member.store().server(kept));
    // The desired groups change at once. The joined groups follow only after the hub round trip,
    // hence the waits below.
    QCOMPARE(member.realtime->desiredServerIds(), QStringList{kept});
    QCOMPARE(member.realtime->desiredChannelId(), QString());
    QTRY_COMPARE(member.realtime->joinedServerIds(), QStringList{kept});
    QTRY_COMPARE(member.realtime->joinedChannelId(), QString());
}

void ServerNavigationTest::preloadsMembersWhereInvitesCanBeMade()
{
    Client owner(origin(), QStringLiteral("owner"));
    Client member(origin(), QStringLiteral("member"));
    // own is the member's own server, open allows invites, closed loses CreateInvites, and refused
    // allows invites but has its member request refused.
    const QString own = core().createServer(member.id(), QStringLiteral("Own"));
    const QString open = core().createServer(owner.id(), QStringLiteral("Open"));
    const QString closed = core().createServer(owner.id(), QStringLiteral("Closed"));
    const QString refused = core().createServer(owner.id(), QStringLiteral("Refused"));
    for (const QString &id : {open, closed, refused})
        QVERIFY(core().addMember(id, member.id()));
    withoutInvites(closed);
    const QString refusedPath = QStringLiteral("/api/servers/%1/members").arg(refused);
    member.network.refuses = [refusedPath](const QString &path) { return path == refusedPath; };

    // Storing the list is a change of it: the lists load without selecting anything.
    const int before = member.api.requestsSent();
    member.storeServers();
    QTRY_VERIFY(member.store().membersLoaded(own));
    QTRY_VERIFY(member.store().membersLoaded(open));
    QCOMPARE(userIdsOf(member.store().members(open)).size(), 2);
    // Nothing more is expected, so a fixed wait shows that closed and refused stay unloaded.
    QTest::qWait(100);
    QVERIFY(!member.store().membersLoaded(closed));
    QVERIFY(!member.store().membersLoaded(refused));
    // GET /servers, then one request each for own, open and the refused one.
    QCOMPARE(member.api.requestsSent() - before, 4);

    // A server joined later is preloaded too; the loaded ones are not asked again.
    const QString later = core().createServer(owner.id(), QStringLiteral("Later"));
    const Invite invite = must(owner.api.servers().createInvite(later, 24, false));
    // Cleared, so the refused server's member list can load in the next preload.
    member.network.refuses = {};
    member.store().addServer(must(member.api.invites().join(invite.code)));
    QTRY_VERIFY(member.store().membersLoaded(later));
    // Adding a server preloads again, this time retrying the server refused before; closed is
    // still skipped.
    QVERIFY(member.store().membersLoaded(refused));
    QVERIFY(!member.store().membersLoaded(closed));
}

QTEST_MAIN(ServerNavigationTest)
#include "tst_server_navigation.moc"
