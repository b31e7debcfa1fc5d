/*
 * Fills a database with demo content that survives restarts: accounts whose passwords are set on
 * every run, friendships and conversations between them, and a server with categories, channels, a
 * moderator role, two bots and a long history to scroll. Each piece is first looked up (by
 * username, by name, by owner and name, or by whether a conversation or channel already has
 * messages) and created only when absent, so running the seeders again adds only what is missing.
 * The account seeder has to run first: the other seeders find the accounts by username and return
 * early, or skip members, when they are absent. The long history comes from a fixed random seed,
 * so between runs only its timestamps move.
 */
#include "service/DemoSeed.h"

#include "service/Accounts.h"
#include "service/Bots.h"
#include "service/Communities.h"
#include "service/Conversations.h"
#include "service/Database.h"
#include "service/LegalCatalog.h"
#include "service/Messages.h"
#include "service/Notifications.h"
#include "service/Passwords.h"
#include "service/Relationships.h"
#include "service/Statements.h"
#include "service/Tokens.h"
#include "service/api/CommandsApi.h"

#include <QDateTime>
#include <QRandomGenerator>

namespace parlora::service {

// Each of the three usernames gets a fresh hash written whether the account exists or not, so an
// existing demo account's old password stops working. With an empty password each account draws
// its own random token and keeps its first 20 characters, so the three passwords differ; the
// returned list holds these plain passwords in seed order for the caller to show.
QList<DemoAccount> seedDemoAccounts(const Database &db, const PasswordHasher &hasher, const QString &password)
{
    struct Seed
    {
        const char *username;
        const char *displayName;
    };
    static const Seed seeds[] = {{"demo", "Demo"}, {"ayse", "Ayşe"}, {"mert", "Mert"}};

    QList<DemoAccount> result;
    for (const Seed &seed : seeds) {
        const QString username = QString::fromUtf8(seed.username);
        const QString accountPassword =
            password.isEmpty() ? QString::fromLatin1(randomToken().left(20)) : password;
        const QByteArray hash = hasher.hash(accountPassword);
        if (const auto existing = accounts::findByUsername(db, username)) {
            accounts::setPasswordHash(db, existing->id, hash);
        } else {
            // A new account gets a made-up address (the username at example.com) and the legal
            // versions that requiredLegalVersions() returns for this database.
            accounts::create(db, NewAccount{username, username + QStringLiteral("@example.com"),
                                            QString::fromUtf8(seed.displayName), hash,
                                            requiredLegalVersions(db)});
        }
        result.append({username, accountPassword});
    }
    return result;
}

namespace {

// Matching is by exact name and the first match wins; only categories of serverId are searched.
QString ensureCategory(const Database &db, const QString &serverId, const QString &name)
{
    for (const CategoryRecord &category : communities::categories(db, serverId)) {
        if (category.name == name)
            return category.id;
    }
    return communities::createCategory(db, serverId, name);
}

// The search covers every channel of the server, not only those of categoryId, so a channel with
// the same name in another category is returned as it is, and categoryId, type and topic are then
// ignored.
QString ensureChannel(const Database &db, const QString &serverId, const QString &categoryId,
                      const QString &name, const char *type, const QString &topic = {})
{
    for (const ChannelRecord &channel : communities::channels(db, serverId)) {
        if (channel.name == name)
            return channel.id;
    }
    return communities::createChannel(db, serverId, name, QLatin1String(type), categoryId, topic);
}

// As with categories, an existing role of that name comes back unchanged; permissions and colour
// apply only when the role is created here.
QString ensureRole(const Database &db, const QString &serverId, const QString &name,
                   PermissionSet permissions, const QString &colorHex)
{
    for (const RoleRecord &role : communities::roles(db, serverId)) {
        if (role.name == name)
            return role.id;
    }
    return communities::createRole(db, serverId, name, permissions, colorHex, true);
}

// A few days of conversation between the demo accounts: runs of messages by one author,
// replies to recent messages, some edits and mentions. The same every time (fixed seed).
QList<messages::SeedMessage> demoHistory(const QStringList &authorIds, int count)
{
    static const char *const words[] = {
        "the",      "build",  "release", "channel", "voice",  "server",  "test",   "tonight", "coffee",
        "really",   "works",  "again",   "after",   "update", "looks",   "great",  "maybe",   "later",
        "review",   "branch", "merge",   "design",  "colour", "sidebar", "scroll", "history", "faster",
        "shipping", "monday", "weekend", "meeting", "notes",  "bug",     "fixed",  "crash",   "login",
        "music",    "game",   "stream",  "lunch",   "ready",  "thanks",  "sure",   "agreed",  "nice",
        "idea",     "plan",   "docs",    "screen",  "share",  "mic",     "muted",  "online",  "invite"};
    static const char *const openers[] = {"Hey",  "Ok",  "So",  "Honestly",   "Quick question:", "FYI",
                                          "Yes,", "No,", "Hmm", "Good news:", "Heads up:",       "Also"};
    // Every draw below comes from this one generator in a fixed order, some only when an earlier
    // draw passes its threshold; adding, removing or reordering any draw changes every message
    // after it.
    QRandomGenerator random(20261216);
    const auto word = [&] { return QString::fromLatin1(words[random.bounded(int(std::size(words)))]); };

    // Gaps between messages, scaled to end a few minutes ago after about five days.
    QList<double> gaps;
    double total = 0;
    for (int i = 0; i < count; ++i) {
        // Three classes of raw gap: 70 in 100 draws give 5 to 124 seconds, 25 give 120 to 1919
        // seconds and 5 give 3600 to 23599 seconds, since bounded(n) yields 0 to n-1. Only their
        // ratios matter, because the second loop rescales them.
        const int kind = random.bounded(100);
        const double gap = kind < 70   ? 5 + random.bounded(120)
                           : kind < 95 ? 120 + random.bounded(1800)
                                       : 3600 + random.bounded(20000);
        gaps.append(gap);
        total += gap;
    }
    const QDateTime end = QDateTime::currentDateTimeUtc().addSecs(-300);
    const double span = 5 * 24 * 3600.0;
    QDateTime at = end.addSecs(-qint64(span));

    QList<messages::SeedMessage> history;
    history.reserve(count);
    int author = 0;
    for (int i = 0; i < count; ++i) {
        // Each raw gap becomes its share of the five-day span, so the steps add up to the span and
        // the last message lands at about end. Example: raw gaps 10, 30 and 60 (total 100) move
        // the clock by 43200, 129600 and 259200 seconds, reaching end after 432000 seconds;
        // truncating each step to whole milliseconds can leave the last message slightly before
        // end.
        at = at.addMSecs(qint64(gaps.at(i) / total * span * 1000));
        // The author changes with a chance of 35 in 100 per message and may draw the same index
        // again, which yields runs by one author; the first author is index 0.
        if (random.bounded(100) < 35)
            author = random.bounded(int(authorIds.size()));
        QStringList text;
        if (random.bounded(100) < 30)
            text.append(QString::fromLatin1(openers[random.bounded(int(std::size(openers)))]));
        // One message in ten is long, 20 to 59 words; the others have 2 to 13 words.
        const int length = random.bounded(100) < 10 ? 20 + random.bounded(40) : 2 + random.bounded(12);
        for (int w = 0; w < length; ++w)
            text.append(word());
        if (random.bounded(100) < 4)
            text.append(QStringLiteral("<@%1>").arg(authorIds.at(random.bounded(int(authorIds.size())))));
        messages::SeedMessage message;
        message.authorId = authorIds.at(author);
        message.content =
            text.join(QLatin1Char(' ')) + (random.bounded(100) < 20 ? QStringLiteral("?") : QString());
        // Index 0 always exists: every message has at least two words.
        message.content[0] = message.content.at(0).toUpper();
        message.createdAt = at.toString(Qt::ISODateWithMs);
        if (random.bounded(100) < 4)
            message.editedAt = at.addSecs(30 + random.bounded(600)).toString(Qt::ISODateWithMs);
        // A reply points 1 to 30 messages back, clamped to the first message, so replyToIndex
        // always names an earlier entry of the returned list.
        if (i > 0 && random.bounded(100) < 7)
            message.replyToIndex = std::max(0, i - 1 - random.bounded(30));
        history.append(std::move(message));
    }
    return history;
}

// A friendship of the two, unless they already have any relationship row.
void ensureFriends(const Database &db, const QString &requesterId, const QString &addresseeId)
{
    // When createRequest returns no request, nothing is accepted and no error is raised.
    if (relationships::friendshipBetween(db, requesterId, addresseeId))
        return;
    if (const auto request = relationships::createRequest(db, requesterId, addresseeId))
        relationships::accept(db, request->id);
}

struct SeedLine
{
    int author; // index into the conversation's authors
    const char *content;
};

// The lines, spread over the last hours, once: only into a conversation without messages.
void ensureConversationHistory(const Database &db, const QString &conversationId,
                               const QStringList &authorIds, std::initializer_list<SeedLine> lines)
{
    // A single message on the first page skips the whole conversation, so lines are never added to
    // a conversation that already holds any.
    if (!conversations::page(db, conversationId, std::nullopt, 1).messages.isEmpty())
        return;
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-3 * 3600);
    int index = 0;
    for (const SeedLine &line : lines) {
        const MessageRecord message = conversations::postMessage(
            db, conversationId, authorIds.at(line.author), QString::fromUtf8(line.content), {}, false);
        // Each message is posted at the current time and then moved: line n gets start plus n
        // times 17 minutes, so four lines sit 0, 17, 34 and 51 minutes after three hours ago, in
        // the order listed.
        const QString at = start.addSecs(qint64(index++) * 17 * 60).toString(Qt::ISODateWithMs);
        statements::run(db, "UPDATE conversation_messages SET created_at = ? WHERE id = ?", at, message.id);
    }
}

} // namespace

void seedDemoRelationships(const Database &db)
{
    const auto demo = accounts::findByUsername(db, QStringLiteral("demo"));
    const auto ayse = accounts::findByUsername(db, QStringLiteral("ayse"));
    const auto mert = accounts::findByUsername(db, QStringLiteral("mert"));
    // Without all three accounts nothing here is seeded.
    if (!demo || !ayse || !mert)
        return;
    // The requester comes first: ayse asks demo, mert asks ayse, and each request is accepted at
    // once.
    ensureFriends(db, ayse->id, demo->id);
    ensureFriends(db, mert->id, ayse->id);
    // The notification is made only when createRequest returns a new request, and it carries that
    // request's id so demo can answer it from the notification.
    if (!relationships::friendshipBetween(db, mert->id, demo->id)) {
        if (const auto request = relationships::createRequest(db, mert->id, demo->id)) {
            NewNotification item;
            item.userId = demo->id;
            item.type = QStringLiteral("friend_request_received");
            item.actorId = mert->id;
            item.friendshipId = request->id;
            notifications::create(db, item);
        }
    }

    const QString direct = conversations::ensureDirect(db, demo->id, ayse->id);
    ensureConversationHistory(db, direct, {demo->id, ayse->id},
                              {{1, "Hi! Did you try the new build?"},
                               {0, "Yes, the sidebar feels much faster now."},
                               {1, "Great. I'll post the notes in #announcements."},
                               {0, "Thanks! Ping me when the review is ready."}});

    const QString groupName = QStringLiteral("Weekend plans");
    QString group;
    // The group is found by type and name among ayse's conversations; with several matches the
    // last one listed wins.
    for (const ConversationRecord &conversation : conversations::forUser(db, ayse->id)) {
        if (conversation.type == QLatin1String("group") && conversation.name == groupName)
            group = conversation.id;
    }
    if (group.isEmpty())
        group = conversations::createGroup(db, ayse->id, {demo->id, mert->id}, groupName);
    // Line authors index this list: 0 is ayse, 1 is demo, 2 is mert.
    ensureConversationHistory(db, group, {ayse->id, demo->id, mert->id},
                              {{0, "Who is up for a game night on Saturday?"},
                               {2, "Count me in!"},
                               {1, "Me too. Lounge at eight?"},
                               {0, "Perfect, see you in the Lounge."}});
}

void seedDemoBots(const Database &db, const QString &serverId)
{
    using K = OptionKind;
    // Each ensure call names its bot by username and each command by its bot and name, with the
    // action taken from the actions constants.
    const QString helper = bots::ensureBot(db, QStringLiteral("parlora-bot"), QStringLiteral("Parlora Bot"));
    bots::ensureCommand(db, helper, QStringLiteral("ping"),
                        QStringLiteral("Checks that the bot is listening"), QLatin1String(actions::ping), {});
    bots::ensureCommand(db, helper, QStringLiteral("echo"), QStringLiteral("Repeats your text"),
                        QLatin1String(actions::echo),
                        {{QStringLiteral("text"), QStringLiteral("What to repeat"), K::Text, true}});
    bots::ensureCommand(
        db, helper, QStringLiteral("greet"), QStringLiteral("Greets a member"), QLatin1String(actions::greet),
        {{QStringLiteral("user"), QStringLiteral("Who to greet"), K::User, true},
         {QStringLiteral("greeting"), QStringLiteral("Instead of \"Hello\""), K::Text, false}});
    bots::ensureCommand(
        db, helper, QStringLiteral("count"), QStringLiteral("Counts from 1 up to a number"),
        QLatin1String(actions::count),
        {{QStringLiteral("to"), QStringLiteral("A whole number from 1 to 20"), K::Integer, true}});
    // Echo Bot registers a second echo command with a different action, so two member bots of the
    // server answer /echo.
    const QString echo = bots::ensureBot(db, QStringLiteral("echo-bot"), QStringLiteral("Echo Bot"));
    bots::ensureCommand(db, echo, QStringLiteral("echo"), QStringLiteral("Repeats your text, loudly"),
                        QLatin1String(actions::shout),
                        {{QStringLiteral("text"), QStringLiteral("What to repeat"), K::Text, true}});
    communities::addMember(db, serverId, helper);
    communities::addMember(db, serverId, echo);
}

void seedDemoServer(const Database &db)
{
    const auto owner = accounts::findByUsername(db, QStringLiteral("demo"));
    if (!owner)
        return;
    const QString name = QStringLiteral("Parlora Demo");
    // The server is identified by owner and name together, so if neither matches, a new Parlora
    // Demo server is created.
    QString serverId = communities::findServerByOwnerAndName(db, owner->id, name).value_or(QString());
    if (serverId.isEmpty())
        serverId = communities::createServer(db, owner->id, name);

    // Each piece is looked up by name first, so that a second start (or a database seeded
    // by an older version) ends up with the same server.
    using P = Permission;
    const QString text = ensureCategory(db, serverId, QStringLiteral("Text Channels"));
    ensureChannel(db, serverId, text, QStringLiteral("general"), communities::textChannel,
                  QStringLiteral("Say hello to everyone"));
    ensureChannel(db, serverId, text, QStringLiteral("announcements"), communities::textChannel,
                  QStringLiteral("News about Parlora"));
    const QString history =
        ensureChannel(db, serverId, text, QStringLiteral("history"), communities::textChannel,
                      QStringLiteral("A long conversation to scroll through"));
    const QString voice = ensureCategory(db, serverId, QStringLiteral("Voice Channels"));
    ensureChannel(db, serverId, voice, QStringLiteral("Lounge"), communities::voiceChannel);
    ensureChannel(db, serverId, voice, QStringLiteral("Gaming"), communities::voiceChannel);
    const QString moderator =
        ensureRole(db, serverId, QStringLiteral("Moderator"),
                   {P::ManageInvites, P::ManageChannelOrder, P::KickMembers, P::MuteMembers, P::MoveMembers,
                    P::ManageMessages, P::ManageReactions, P::TimeoutMembers},
                   QStringLiteral("#3498DB"));
    // A category only moderators (and the owner) see.
    const QString staff = ensureCategory(db, serverId, QStringLiteral("Staff"));
    ensureChannel(db, serverId, staff, QStringLiteral("staff-room"), communities::textChannel,
                  QStringLiteral("Moderators only"));
    // Both rules are written on every run, not only when the category is new.
    communities::setCategoryRule(db, staff, {RuleTarget::Everyone, {}, {}, {}, {P::ViewChannel}});
    communities::setCategoryRule(db, staff, {RuleTarget::Role, moderator, {}, {P::ViewChannel}, {}});

    // Missing accounts are skipped without error, unlike a missing owner, which ends the function.
    for (const char *username : {"ayse", "mert"}) {
        if (const auto member = accounts::findByUsername(db, QString::fromLatin1(username)))
            communities::addMember(db, serverId, member->id);
    }
    if (const auto ayse = accounts::findByUsername(db, QStringLiteral("ayse")))
        communities::assignRole(db, serverId, ayse->id, moderator);
    seedDemoBots(db, serverId);

    // The long history, once; the demo accounts have been members since before it began, so
    // its messages count as unread for them until they read them.
    if (!messages::hasMessages(db, history)) {
        // authorIds keeps only accounts that exist, in the order demo, ayse, mert; the generator's
        // author indices are positions in this list.
        QStringList authorIds;
        for (const char *username : {"demo", "ayse", "mert"}) {
            if (const auto account = accounts::findByUsername(db, QString::fromLatin1(username)))
                authorIds.append(account->id);
        }
        if (authorIds.isEmpty())
            return;
        // demoHistoryLength is 4000, so seeded.first() below has an element to read.
        const QList<messages::SeedMessage> seeded = demoHistory(authorIds, demoHistoryLength);
        // Backdating and inserting share one transaction: if either throws, the Transaction
        // destructor rolls both back, hasMessages stays false, and the next run tries again.
        Transaction transaction(db);
        // Example: a first message at 09:00 five days ago moves the join time of the server's
        // members, bots included, to 09:00 six days ago.
        communities::backdateMembers(db, serverId,
                                     QDateTime::fromString(seeded.first().createdAt, Qt::ISODateWithMs)
                                         .addDays(-1)
                                         .toString(Qt::ISODateWithMs));
        messages::createMany(db, history, seeded);
        transaction.commit();
    }
}

} // namespace parlora::service
