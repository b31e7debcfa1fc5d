#pragma once

// Helpers shared by the RealtimeClient tests: running a task to its end, a presence hook that
// records what it was told, and the dependencies a test drives by hand.

#include "realtime/RealtimeClient.h"

#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QStringList>
#include <QTest>

#include <memory>

// Runs the event loop until the task finishes (or `ms` pass); true when it finished.
inline bool finish(QCoro::Task<> task, int ms = 10000)
{
    auto done = std::make_shared<bool>(false);
    auto then = task.then([done] { *done = true; });
    QDeadlineTimer deadline(ms);
    while (!*done && !deadline.hasExpired())
        QTest::qWait(2);
    return *done;
}

class RecordingPresence : public RealtimePresenceHook
{
public:
    void onConnected() override { events << QStringLiteral("connected"); }
    void onReconnecting() override { events << QStringLiteral("reconnecting"); }
    void onOffline() override { events << QStringLiteral("offline"); }
    QStringList events;
};

// The session side as a test sees it: a token, whether one is stored, and a refresh whose
// outcome the test chooses.
struct FakeSession
{
    QString token = QStringLiteral("tok");
    QString refreshedToken = QStringLiteral("tok-refreshed");
    bool stored = true;
    bool refreshSucceeds = true;
    int tokenCalls = 0;
    QList<int> tokenMargins;
    QList<bool> refreshCalls; // the restartHub argument of each refresh

    RealtimeDependencies dependencies(RealtimePresenceHook *presence, Clock *clock)
    {
        RealtimeDependencies deps;
        deps.accessToken = [this](int margin) { return accessToken(this, margin); };
        deps.hasStoredToken = [this] { return hasStoredToken(this); };
        deps.refreshSession = [this](bool restart) { return refresh(this, restart); };
        deps.presence = presence;
        deps.clock = clock;
        return deps;
    }

private:
    static QCoro::Task<QString> accessToken(FakeSession *s, int margin)
    {
        ++s->tokenCalls;
        s->tokenMargins.append(margin);
        // A copy: QCoro 0.8 moves from a non-const lvalue given to co_return.
        co_return QString(s->token);
    }
    static QCoro::Task<bool> hasStoredToken(FakeSession *s) { co_return s->stored; }
    static QCoro::Task<bool> refresh(FakeSession *s, bool restart)
    {
        s->refreshCalls.append(restart);
        if (s->refreshSucceeds)
            s->token = s->refreshedToken;
        co_return s->refreshSucceeds;
    }
};
