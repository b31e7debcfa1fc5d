#pragma once

#include "service/RateLimiter.h"
#include "service/SqlDialect.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

namespace parlora::service {

// Tunables of one service instance. Defaults are production values; tests shorten
// the lifetimes and lower the password hashing cost.
struct ServiceOptions
{
    // The database; without one, the SQLite file parlora.sqlite3 in the data directory.
    std::optional<DatabaseUrl> database;
    // The Redis server ("redis[s]://[:PASSWORD@]HOST:PORT") that carries the hub's fan-out to the
    // other instances sharing the database; empty for a single instance.
    QString backplane;
    // Redis' password when not in the URL (main() reads PARLORA_BACKPLANE_PASSWORD or a file).
    QString backplanePassword;
    // Wait before the first attempt to reach the backplane again after losing it; doubled
    // per failed attempt up to backplaneMaxRetryDelay.
    std::chrono::milliseconds backplaneRetryDelay{std::chrono::milliseconds(250)};
    std::chrono::milliseconds backplaneMaxRetryDelay{std::chrono::seconds(10)};
    // A backplane command (or connection attempt) unanswered this long counts as a lost Redis.
    std::chrono::milliseconds backplaneCommandTimeout{std::chrono::seconds(5)};
    // Publications awaiting Redis' answer; beyond it new ones are dropped (and the loss logged).
    int backplaneMaxPending = 10000;
    // For rediss://: a PEM file of the authorities that may sign Redis' certificate, instead of
    // the system's.
    QString backplaneCaFile;
    // A backplane message sent longer ago than this (by the sender's clock) is dropped as a
    // replay; it also bounds the clock difference allowed between instances.
    std::chrono::milliseconds backplaneReplayWindow{std::chrono::seconds(30)};

    std::chrono::seconds accessTokenLifetime{std::chrono::minutes(15)};
    std::chrono::milliseconds refreshTokenLifetime{std::chrono::hours(24 * 30)};
    std::chrono::milliseconds handoffCodeLifetime{std::chrono::seconds(60)};

    // Argon2id cost (libsodium crypto_pwhash). 2 passes over 19 MiB takes roughly
    // 30-40 ms on one core here.
    unsigned long long passwordOpsLimit = 2;
    std::size_t passwordMemLimit = 19u * 1024u * 1024u;

    // Seed the demo accounts. Their password is demoPassword, or a random one when empty
    // (readable afterwards through ServiceCore::demoAccounts()).
    bool seedDemo = false;
    QString demoPassword;

    // One log line per request (method, path, status, duration).
    bool logRequests = true;

    // Realtime hub: a keep-alive ping after this long without sending, a connection
    // closed after this long without hearing from the client, the time a new socket has
    // for its protocol handshake, and how long a negotiated connection token stays usable.
    std::chrono::milliseconds hubKeepAliveInterval{std::chrono::seconds(15)};
    std::chrono::milliseconds hubClientTimeout{std::chrono::seconds(30)};
    std::chrono::milliseconds hubHandshakeTimeout{std::chrono::seconds(15)};
    std::chrono::milliseconds hubNegotiationLifetime{std::chrono::seconds(15)};
    // Hub abuse limits: a user's connections (open, or negotiated and not yet open), negotiated
    // connections waiting for their socket over all users, one typing notice per connection and
    // scope per hubTypingInterval, other invocations per connection (a bucket of
    // hubInvocationBurst refilled at hubInvocationsPerSecond), and the output a connection may
    // leave unread before it is closed.
    int hubMaxConnectionsPerUser = 10;
    int hubMaxPendingNegotiations = 10000;
    std::chrono::milliseconds hubTypingInterval{std::chrono::seconds(1)};
    // The burst covers a client joining the groups of every server it belongs to at once.
    int hubInvocationBurst = 200;
    int hubInvocationsPerSecond = 20;
    qint64 hubMaxUnsentBytes = 1024 * 1024;

    // HTTP connections: open ones in total and per client address (behind a reverse proxy every
    // client shares the proxy's address), the time a request head and a request body may take,
    // how long a kept-alive connection may idle, and the largest request body (storage uploads
    // may carry the attachment limit plus uploadFormOverheadBytes instead).
    int maxConnections = 4096;
    int maxConnectionsPerAddress = 64;
    std::chrono::milliseconds requestHeadTimeout{std::chrono::seconds(15)};
    std::chrono::milliseconds requestBodyTimeout{std::chrono::minutes(2)};
    std::chrono::milliseconds idleConnectionTimeout{std::chrono::minutes(1)};
    qint64 maxRequestBodyBytes = 1024 * 1024;
    qint64 uploadFormOverheadBytes = 64 * 1024;

    // How often the running service looks for platform bans that another process (the
    // ban-user command) recorded in the database, to close the banned users' hub connections.
    std::chrono::milliseconds banCheckInterval{std::chrono::seconds(1)};

    // PostgreSQL: a statement running longer than this is cancelled (its request answers 503);
    // a lost connection is made again before the next request or probe, waiting
    // databaseReconnectDelay (doubled per failure up to databaseMaxReconnectDelay) between
    // attempts and answering 503 meanwhile; an idle connection is probed this often.
    std::chrono::milliseconds databaseStatementTimeout{std::chrono::seconds(10)};
    std::chrono::milliseconds databaseReconnectDelay{std::chrono::milliseconds(100)};
    std::chrono::milliseconds databaseMaxReconnectDelay{std::chrono::seconds(5)};
    std::chrono::milliseconds databaseProbeInterval{std::chrono::seconds(2)};
    // Threads that handle requests, each with a connection of its own, so that a statement
    // waiting on a lock holds up its own request only (PostgreSQL). SQLite has one writer at a
    // time: it gets one such thread, as more would only wait on each other.
    int databaseWorkers = 8;

    // Failed sign-ins: each account and each client address may fail this many times at once,
    // and regains the attempts evenly over loginFailureWindow. A success clears the account's
    // count; successes never count.
    int loginFailuresPerAccount = 5;
    int loginFailuresPerAddress = 20;
    std::chrono::milliseconds loginFailureWindow{std::chrono::minutes(1)};

    // Password hashes and checks waiting or running at once; a sign-in or registration past it
    // answers 503 with Retry-After.
    int maxQueuedPasswordChecks = 32;
    // Registrations per client address.
    RateLimit registrationLimit{5, std::chrono::hours(1)};

    // Per-user write limits; past one a write answers 429 with Retry-After. Messages count
    // channel and conversation messages alike; a friend request pair limits how often one person
    // can ask the same person again (and so notify them); uploads count upload sessions.
    RateLimit messageLimit{20, std::chrono::seconds(20)};
    RateLimit friendRequestLimit{10, std::chrono::minutes(10)};
    RateLimit friendRequestPairLimit{1, std::chrono::hours(1)};
    RateLimit serverCreationLimit{5, std::chrono::hours(1)};
    RateLimit inviteLimit{20, std::chrono::minutes(10)};
    RateLimit uploadLimit{30, std::chrono::minutes(1)};
    // Raises every write limit above to what no test reaches (tests that write a lot quickly).
    void liftWriteLimits()
    {
        const RateLimit unlimited{1'000'000, std::chrono::milliseconds(1)};
        registrationLimit = messageLimit = friendRequestLimit = friendRequestPairLimit = serverCreationLimit =
            inviteLimit = uploadLimit = unlimited;
    }

    // The bytes of attachments one user may hold (stored, or announced by an open upload).
    qint64 storageQuotaBytes = 2LL * 1024 * 1024 * 1024;

    // Monotonic milliseconds for the sign-in and write limits; empty uses a steady clock (tests set it).
    std::function<qint64()> clock;

    // Wall-clock milliseconds since the epoch for the object storage's form and address
    // expiries and the sweep of unused uploads; empty uses the system clock (tests set it).
    std::function<qint64()> wallClock;
    // The attachment files, and the key that signs their upload forms and addresses: instances
    // that serve the same files share both (a folder every instance mounts). Empty: `objects`
    // in the data directory; the key is `storage.key` in the storage folder when one is given,
    // else in the data directory, unless storageKeyFile names it. Created when missing.
    QString storageDir;
    QString storageKeyFile;
    // The origin clients reach this service at ("https://chat.example.com"), for the upload
    // and file addresses the API hands out; empty means the loopback address it listens on
    // (a listen beyond loopback refuses to start without one).
    QString publicOrigin;
    // How long a presigned upload form and a file's access address stay usable, and how often
    // uploads no message used within a day are removed.
    std::chrono::milliseconds uploadFormLifetime{std::chrono::minutes(15)};
    std::chrono::milliseconds accessUrlLifetime{std::chrono::minutes(5)};
    std::chrono::milliseconds attachmentSweepInterval{std::chrono::hours(1)};
};

} // namespace parlora::service
