// Conversations: the inbox of 2,000 conversations sorted and its model filled (goal: under
// 20 ms), and opening a conversation of 50 messages on a local parlora-service until the
// first frame shows them in the conversation timeline (goal: under 50 ms).

#include "api/ApiClient.h"
#include "api/AuthApi.h"
#include "api/ConversationApi.h"
#include "conversations/ConversationCenter.h"
#include "conversations/ConversationStore.h"
#include "conversations/ConversationsModule.h"
#include "conversations/InboxModel.h"
#include "i18n/I18n.h"
#include "realtime/ConnectionStore.h"
#include "realtime/RealtimeClient.h"
#include "service/ServiceCore.h"
#include "session/CredentialStore.h"
#include "session/SessionStore.h"
#include "settings/ClientStorage.h"
#include "startup/SceneGraphChoice.h"
#include "timeline/TimelineModel.h"

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace {

// Sizes of the inbox built for BM_InboxFill and of the history sent into each conversation for
// BM_OpenConversation; kMessages is also the row count the open check waits for.
constexpr int kConversations = 2000;
constexpr int kMessages = 50;

// Builds kConversations summaries whose updatedAt values are scattered by modular steps, so
// sorting has real work: for i = 1 the day is 1 + 7 % 28 = 8, the hour 13 and the minute 31. Every
// fifth entry (i = 0, 5, 10, ...) is a group with four members, the rest are direct with two.
// Member 0 is always "me", the id BM_InboxFill gives as the current user.
QList<Conversation> inbox()
{
    QList<Conversation> list;
    list.reserve(kConversations);
    for (int i = 0; i < kConversations; ++i) {
        Conversation c;
        c.id = QStringLiteral("c%1").arg(i);
        c.type = i % 5 == 0 ? ConversationType::Group : ConversationType::Direct;
        c.updatedAt = QStringLiteral("2026-01-%1T%2:%3:00.000Z")
                          .arg(1 + (i * 7) % 28, 2, 10, QLatin1Char('0'))
                          .arg((i * 13) % 24, 2, 10, QLatin1Char('0'))
                          .arg((i * 31) % 60, 2, 10, QLatin1Char('0'));
        for (int m = 0; m < (c.type == ConversationType::Group ? 4 : 2); ++m) {
            ConversationMember member;
            member.userId = m == 0 ? QStringLiteral("me") : QStringLiteral("u%1-%2").arg(i).arg(m);
            member.displayName = QStringLiteral("Person %1 %2").arg(i).arg(m);
            c.members.append(member);
        }
        // Rows i = 0, 3, 6, ... keep no last message. The others quote their last member as author
        // and take lastMessageAt equal to updatedAt.
        if (i % 3 != 0) {
            c.lastMessage =
                ConversationLastMessage{c.members.last().userId, c.members.last().displayName,
                                        QStringLiteral("the latest words of conversation %1").arg(i)};
            c.lastMessageAt = c.updatedAt;
        }
        list.append(c);
    }
    return list;
}

// The set of 2,000 summaries arrives (the start of the main layout): the store takes it,
// the inbox sorts it and every row's texts are read once, as a view fills.
void BM_InboxFill(benchmark::State &state)
{
    // The list is built once, outside the timed loop, so only the store and model work is
    // measured.
    const QList<Conversation> list = inbox();
    for (auto _ : state) {
        // A fresh store and model are made on each iteration, so every pass sorts into an empty
        // inbox.
        ConversationStore store;
        InboxModel model(&store);
        InboxContext context;
        // The context is set before the clock starts. translate returns the key unchanged, so the
        // texts come out without any translation lookup.
        context.currentUserId = [] { return QStringLiteral("me"); };
        context.translate = [](const QString &key) { return key; };
        model.setContext(context);
        const auto start = std::chrono::steady_clock::now();
        store.setConversationSummaries(list);
        int characters = 0;
        // Reading three roles per row stands in for a view fetching each row's texts once. The
        // summed lengths go to DoNotOptimize so the reads cannot be dropped.
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row);
            characters += model.data(index, InboxModel::TitleRole).toString().size();
            characters += model.data(index, InboxModel::LastLineRole).toString().size();
            characters += model.data(index, InboxModel::TimeRole).toString().size();
        }
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(characters);
        // This check runs after the clock has stopped. If the model holds any count other than
        // 2,000, the run is marked as an error instead of reporting the time of a partial fill.
        if (model.rowCount() != kConversations)
            state.SkipWithError("the inbox was not filled");
        // With UseManualTime this is the reported time, so building the store, the model and the
        // context is left out of it.
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
// MinTime(2) keeps iterating until at least two seconds of measured time have been reached.
BENCHMARK(BM_InboxFill)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

// The service on a thread of its own, started and stopped on that thread.
class ServiceThread
{
public:
    // The thread is started and m_context is then moved to it, so every lambda passed to run()
    // executes on the service thread.
    ServiceThread()
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
    }
    // The core is destroyed on its own thread through run(), and run() blocks until that is done.
    // Only after the reset is the thread asked to quit and then joined.
    ~ServiceThread()
    {
        run([this] { m_core.reset(); });
        m_thread.quit();
        m_thread.wait();
    }
    // BlockingQueuedConnection makes the caller wait until the call has finished in m_context's
    // thread. It must therefore be called from another thread, since a call from the service
    // thread itself would deadlock.
    template <typename Call> void run(Call call)
    {
        QMetaObject::invokeMethod(&m_context, call, Qt::BlockingQueuedConnection);
    }
    // Creates and starts the core on the service thread with libsodium's minimum password-hashing
    // limits, so sign-ups stay cheap. Port 0 is passed and the port the core returns is handed
    // back. Capturing port by reference is sound because run() blocks until the lambda has
    // finished.
    quint16 start(const QString &dir)
    {
        quint16 port = 0;
        run([&] {
            parlora::service::ServiceOptions options;
            options.logRequests = false;
            options.passwordOpsLimit = crypto_pwhash_OPSLIMIT_MIN;
            options.liftWriteLimits();
            options.passwordMemLimit = crypto_pwhash_MEMLIMIT_MIN;
            m_core = std::make_unique<parlora::service::ServiceCore>();
            port = m_core->start(QHostAddress::LocalHost, 0, dir, options);
        });
        return port;
    }

private:
    QThread m_thread;
    QObject m_context;
    // The core is created and reset only inside run(), so it lives and dies on the service thread.
    std::unique_ptr<parlora::service::ServiceCore> m_core;
};

QCoro::Task<QString> token(SessionStore *session, int margin)
{
    TokenOptions options;
    options.minValiditySeconds = margin;
    co_return co_await session->getValidAccessToken(options);
}

// One signed-in account on the local service, with its REST client.
struct Account
{
    // Registers the account through its own client and throws std::runtime_error if sign-up fails.
    // It then stores the returned tokens in the session, so later calls through api are signed in.
    // The initializer list points at storage, credentials, network and sessionStorage, which are
    // declared earlier and so are built first.
    Account(const QUrl &origin, const QString &name)
        : session(origin, &storage, &credentials, &network, &sessionStorage), api(origin, &session, &network)
    {
        RegisterRequest request;
        request.username = name;
        request.email = name + QStringLiteral("@example.com");
        request.password = QStringLiteral("correct horse");
        request.acceptedLegalDocuments = {{QStringLiteral("terms-of-service"), QStringLiteral("2026-01-15")},
                                          {QStringLiteral("privacy-policy"), QStringLiteral("2026-01-15")}};
        // waitFor holds this constructor until the request finishes, while the service answers on
        // its own thread.
        const ApiResult<AuthResult> made = QCoro::waitFor(api.auth().registerAccount(request));
        if (!made)
            throw std::runtime_error("sign-up failed");
        user = made->user;
        QCoro::waitFor(session.setAuth(made->user, made->accessToken, made->refreshToken));
    }
    // Declaration order matters here: session and api take pointers to the members above them.
    SessionStorage storage;
    SessionStorage sessionStorage;
    InMemoryCredentialStore credentials;
    QNetworkAccessManager network;
    SessionStore session;
    ApiClient api;
    User user;
};

// Runs a local loop until `frames` swaps have happened, asking for another frame after each swap
// so the window keeps drawing. A 5-second timer ends the wait if frames stop coming.
void waitFrames(QQuickWindow *window, int frames)
{
    QEventLoop loop;
    int left = frames;
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] {
        if (--left <= 0)
            loop.quit();
        else
            window->update();
    });
    window->update();
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
}

// Two conversations of 50 messages each; every iteration opens the other one (its list
// replaced by the page it loads) and stops the clock at the first frame that shows its rows.
void BM_OpenConversation(benchmark::State &state)
{
    // The directory holds the service's data. It is declared before service, so it is destroyed
    // after the service that uses it.
    QTemporaryDir dir;
    ServiceThread service;
    const QUrl origin(QStringLiteral("http://127.0.0.1:%1").arg(service.start(dir.path())));
    Account me(origin, QStringLiteral("alice"));
    QStringList ids;
    // Two partners give two conversations, so each iteration can switch to the one that is not
    // open. Each partner's Account is destroyed at the end of its loop pass, once its messages are
    // sent.
    for (const QString &name : {QStringLiteral("bob"), QStringLiteral("carol")}) {
        Account other(origin, name);
        const ApiResult<Conversation> direct =
            QCoro::waitFor(me.api.conversations().createDirectConversation(other.user.id));
        if (!direct)
            throw std::runtime_error("the conversation was not made");
        for (int i = 0; i < kMessages; ++i) {
            ConversationMessageDraft draft;
            draft.content =
                QStringLiteral("message %1 of a conversation that is opened again and again").arg(i);
            // Authors alternate: even i comes from alice and odd i from the partner, giving 50
            // messages per conversation.
            QCoro::waitFor((i % 2 ? other.api : me.api).conversations().sendMessage(direct->id, draft));
        }
        ids.append(direct->id);
    }

    // The shell keeps its selection in `selected`, which the lambdas reach by reference, so it
    // must outlive module.
    QString selected;
    ConversationsShell shell;
    shell.selectedConversationId = [&selected] { return selected; };
    shell.setSelectedConversationId = [&selected](const QString &id) { selected = id; };
    shell.draftContact = [] { return QVariantMap(); };
    const QString userId = me.user.id;
    shell.currentUserId = [userId] { return userId; };
    ConnectionStore connection;
    ConversationsModule module(&me.api, nullptr, nullptr, nullptr, nullptr, nullptr, shell);
    // All conversations are loaded before the view is created.
    QCoro::waitFor(module.loadAll());
    I18n i18n;

    QQuickWindow window;
    window.setFlags(Qt::Window | Qt::FramelessWindowHint);
    window.resize(QSize(1280, 800));
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    // The inline QML only instantiates ConversationTimeline. The URL serves as the component's
    // base URL and is not a file that gets read.
    component.setData("import QtQuick\nimport Parlora.Conversations\nConversationTimeline {}",
                      QUrl(QStringLiteral("qrc:/bench_conversations/View.qml")));
    std::unique_ptr<QObject> object(
        component.createWithInitialProperties({{"center", QVariant::fromValue(module.center())},
                                               {"invites", QVariant::fromValue(module.invites())},
                                               {"i18n", QVariant::fromValue(&i18n)}}));
    auto *view = qobject_cast<QQuickItem *>(object.get());
    // If creation failed, the component's error text becomes the skip reason.
    if (!view) {
        state.SkipWithError(qPrintable(component.errorString()));
        return;
    }
    view->setParentItem(window.contentItem());
    view->setPosition(QPointF(238, 150));
    view->setSize(QSizeF(790, 560));
    window.show();
    // Five frames let the first layout and rendering finish before any timing starts.
    waitFrames(&window, 5);

    TimelineModel *rows = module.center()->rows();
    int next = 0;
    for (auto _ : state) {
        // next cycles through the ids 0, 1, 0, 1, ..., so every open switches away from the
        // conversation just shown.
        const QString id = ids.at(next++ % ids.size());
        QEventLoop loop;
        bool shown = false;
        const auto start = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point end;
        // The clock stops at the first swapped frame where the rows number 50, the center reports
        // the requested id and loading has ended. Frames swapped before the page arrives do not
        // stop it.
        const auto swapped = QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, [&] {
            if (rows->rowCount() == kMessages && module.center()->conversationId() == id &&
                !module.center()->loading()) {
                end = std::chrono::steady_clock::now();
                shown = true;
                loop.quit();
            }
        });
        // The 5-second timer ends a stalled open. shown then stays false and the benchmark stops
        // with an error.
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        // The selection comes after the frame listener and the start time are set, so the whole
        // open is inside the measured span.
        module.selectConversation(id);
        loop.exec();
        QObject::disconnect(swapped);
        if (!shown) {
            state.SkipWithError("the conversation did not show");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        // Two more frames after each open keep drawing left over from this iteration out of the
        // next one's time.
        waitFrames(&window, 2);
    }
}
BENCHMARK(BM_OpenConversation)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

} // namespace

// When no display variable is set, the offscreen platform is chosen so the benchmarks run without
// a screen. The platform and the style are set before the application object is created.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    applySceneGraphChoice();
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QApplication app(argc, argv);
    // libsodium must be initialized before the service hashes passwords; a negative result ends
    // the program with status 1.
    if (sodium_init() < 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    // Unrecognized command-line arguments end the run with status 1 instead of being ignored.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
