// Applying a friends overview of 1,000 friends, 100 incoming and 100 outgoing requests and 20
// blocks to the friends store with its list models (each with a QAbstractItemModel listener
// counting rows, as a view would): into an empty store (the start and every sign-in), and
// over the previous overview when a tenth of the entries changed (a realtime reload: statuses,
// a request answered, a new one).

#include "friends/FriendsStore.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

FriendsOverview makeOverview(int variant)
{
    FriendsOverview overview;
    const PresenceStatus statuses[] = {PresenceStatus::Online, PresenceStatus::Idle, PresenceStatus::Dnd,
                                       PresenceStatus::Offline};
    for (int i = 0; i < 1000; ++i) {
        Friend f;
        f.userId = QStringLiteral("friend-%1").arg(i);
        f.username = QStringLiteral("friend%1").arg(i);
        f.displayName = QStringLiteral("Friend %1").arg(i);
        f.status = statuses[(i + (i % 10 == 0 ? variant : 0)) % 4];
        f.friendsSince = QStringLiteral("2026-01-01T00:00:00.000Z");
        if (i % 3 == 0)
            f.directConversationId = QStringLiteral("conversation-%1").arg(i);
        overview.friends.append(f);
    }
    const auto request = [](const QString &id, int i) {
        FriendRequest r;
        r.friendshipId = id;
        r.user.userId = QStringLiteral("person-") + id;
        r.user.username = QStringLiteral("person%1").arg(i);
        r.user.displayName = QStringLiteral("Person %1").arg(i);
        r.createdAt = QStringLiteral("2026-01-02T00:00:00.000Z");
        return r;
    };
    // The variant drops the first ten requests of each list and adds ten new ones at the end.
    for (int i = variant * 10; i < 100 + variant * 10; ++i) {
        overview.incomingRequests.append(request(QStringLiteral("in-%1").arg(i), i));
        overview.outgoingRequests.append(request(QStringLiteral("out-%1").arg(i), i));
    }
    for (int i = 0; i < 20; ++i) {
        BlockedUser b;
        b.userId = QStringLiteral("blocked-%1").arg(i);
        b.username = QStringLiteral("blocked%1").arg(i);
        b.displayName = QStringLiteral("Blocked %1").arg(i);
        b.blockedAt = QStringLiteral("2026-01-03T00:00:00.000Z");
        overview.blockedUsers.append(b);
    }
    return overview;
}

// Counts the rows a view would hear of.
struct Listener
{
    explicit Listener(QAbstractItemModel *model)
    {
        QObject::connect(model, &QAbstractItemModel::rowsInserted, model,
                         [this](const QModelIndex &, int first, int last) { rows += last - first + 1; });
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, model,
                         [this](const QModelIndex &, int first, int last) { rows += last - first + 1; });
        QObject::connect(model, &QAbstractItemModel::dataChanged, model, [this] { ++rows; });
    }
    long rows = 0;
};

void BM_ApplyOverviewIntoEmptyStore(benchmark::State &state)
{
    const FriendsOverview overview = makeOverview(0);
    FriendsStore store;
    Listener incoming(store.incomingModel()), outgoing(store.outgoingModel()), blocked(store.blockedModel());
    for (auto _ : state) {
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
        store.applyOverview(overview);
    }
    benchmark::DoNotOptimize(incoming.rows + outgoing.rows + blocked.rows);
}

void BM_ApplyChangedOverview(benchmark::State &state)
{
    const FriendsOverview first = makeOverview(0);
    const FriendsOverview second = makeOverview(1);
    FriendsStore store;
    Listener incoming(store.incomingModel()), outgoing(store.outgoingModel()), blocked(store.blockedModel());
    store.applyOverview(first);
    bool flip = false;
    for (auto _ : state) {
        store.applyOverview(flip ? first : second);
        flip = !flip;
    }
    state.counters["model_rows_signalled"] =
        benchmark::Counter(double(incoming.rows + outgoing.rows), benchmark::Counter::kAvgIterations);
}

} // namespace

BENCHMARK(BM_ApplyOverviewIntoEmptyStore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyChangedOverview)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
