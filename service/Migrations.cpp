/*
 * Builds and upgrades the service's database schema as a numbered list of steps, each a function
 * that runs DDL and, where needed, fills new columns or rows from existing data. migrate() takes a
 * backend schema lock, makes sure the schema_version table exists and reads the highest recorded
 * version. It then applies every later step in list order, each inside its own transaction
 * together with the row that records it. Statements go through the database's dialect, which
 * supplies backend-specific text such as the lock statements, sequences, the byte-ordered text
 * type and the current-time expression.
 */
#include "service/Migrations.h"

#include "service/Accounts.h"
#include "service/Database.h"
#include "service/LegalCatalog.h"
#include "service/Permissions.h"

#include <QStringList>
#include <QUuid>

namespace parlora::service {

namespace {

// Runs the statements in list order, each passed through the dialect's schema() before execution;
// the first one that throws stops the rest, so later statements may rely on earlier ones having
// run.
void execAll(const Database &db, const QStringList &statements)
{
    for (const QString &sql : statements)
        db.execute(db.dialect().schema(sql));
}

void createAccounts(const Database &db)
{
    // Migration 1: the user table and the tables that hang off a user (legal acceptances, refresh
    // tokens, handoff codes), all deleted with their user through ON DELETE CASCADE. Usernames and
    // normalized emails are unique, while the raw email is not. Tokens and codes are keyed by
    // their hash, stored as BLOB, and indexed by family and by user so that a whole family or all
    // of a user's tokens can be found without a scan.
    execAll(db, {
                    QStringLiteral("CREATE TABLE users ("
                                   " id TEXT PRIMARY KEY,"
                                   " username TEXT NOT NULL UNIQUE,"
                                   " email TEXT NOT NULL,"
                                   " email_normalized TEXT NOT NULL UNIQUE,"
                                   " display_name TEXT NOT NULL,"
                                   " password_hash TEXT NOT NULL,"
                                   " avatar_url TEXT,"
                                   " status TEXT NOT NULL DEFAULT 'offline',"
                                   " is_platform_admin INTEGER NOT NULL DEFAULT 0,"
                                   " allow_dm_non_friends INTEGER NOT NULL DEFAULT 1,"
                                   " banned_at_ms INTEGER,"
                                   " ban_reason TEXT,"
                                   " created_at TEXT NOT NULL)"),
                    QStringLiteral("CREATE TABLE legal_documents ("
                                   " slug TEXT PRIMARY KEY,"
                                   " version TEXT NOT NULL,"
                                   " title TEXT NOT NULL,"
                                   " summary TEXT NOT NULL,"
                                   " eyebrow TEXT NOT NULL,"
                                   " updated_at TEXT NOT NULL,"
                                   " sections TEXT NOT NULL,"
                                   " required_for_registration INTEGER NOT NULL,"
                                   " position INTEGER NOT NULL)"),
                    QStringLiteral("CREATE TABLE legal_acceptances ("
                                   " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                                   " slug TEXT NOT NULL,"
                                   " version TEXT NOT NULL,"
                                   " accepted_at TEXT NOT NULL,"
                                   " PRIMARY KEY (user_id, slug, version))"),
                    QStringLiteral("CREATE TABLE refresh_tokens ("
                                   " token_hash BLOB PRIMARY KEY,"
                                   " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                                   " family_id TEXT NOT NULL,"
                                   " created_at_ms INTEGER NOT NULL,"
                                   " expires_at_ms INTEGER NOT NULL,"
                                   " used_at_ms INTEGER,"
                                   " revoked_at_ms INTEGER)"),
                    QStringLiteral("CREATE INDEX refresh_tokens_family ON refresh_tokens(family_id)"),
                    QStringLiteral("CREATE INDEX refresh_tokens_user ON refresh_tokens(user_id)"),
                    QStringLiteral("CREATE TABLE handoff_codes ("
                                   " code_hash BLOB PRIMARY KEY,"
                                   " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                                   " expires_at_ms INTEGER NOT NULL,"
                                   " used_at_ms INTEGER)"),
                    QStringLiteral("CREATE INDEX handoff_codes_user ON handoff_codes(user_id)"),
                });
}

// Migration 3: servers, their members, categories and channels, plus direct and group
// conversations with their participants. Deleting a server cascades to its members, categories and
// channels, and deleting a category only clears category_id on its channels. owner_id is the one
// user reference here with no ON DELETE action, and the CHECK constraints limit channel types to
// text/voice and conversation types to direct/group.
void createCommunities(const Database &db)
{
    execAll(db, {
                    QStringLiteral("CREATE TABLE servers ("
                                   " id TEXT PRIMARY KEY,"
                                   " name TEXT NOT NULL,"
                                   " owner_id TEXT NOT NULL REFERENCES users(id),"
                                   " icon_url TEXT,"
                                   " background_url TEXT,"
                                   " created_at TEXT NOT NULL)"),
                    QStringLiteral("CREATE INDEX servers_owner ON servers(owner_id)"),
                    QStringLiteral("CREATE TABLE server_members ("
                                   " server_id TEXT NOT NULL REFERENCES servers(id) ON DELETE CASCADE,"
                                   " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                                   " joined_at TEXT NOT NULL,"
                                   " PRIMARY KEY (server_id, user_id))"),
                    QStringLiteral("CREATE INDEX server_members_user ON server_members(user_id)"),
                    QStringLiteral("CREATE TABLE channel_categories ("
                                   " id TEXT PRIMARY KEY,"
                                   " server_id TEXT NOT NULL REFERENCES servers(id) ON DELETE CASCADE,"
                                   " name TEXT NOT NULL,"
                                   " position INTEGER NOT NULL)"),
                    QStringLiteral("CREATE INDEX channel_categories_server ON channel_categories(server_id)"),
                    QStringLiteral("CREATE TABLE channels ("
                                   " id TEXT PRIMARY KEY,"
                                   " server_id TEXT NOT NULL REFERENCES servers(id) ON DELETE CASCADE,"
                                   " category_id TEXT REFERENCES channel_categories(id) ON DELETE SET NULL,"
                                   " name TEXT NOT NULL,"
                                   " type TEXT NOT NULL CHECK (type IN ('text', 'voice')),"
                                   " topic TEXT,"
                                   " position INTEGER NOT NULL,"
                                   " created_at TEXT NOT NULL)"),
                    QStringLiteral("CREATE INDEX channels_server ON channels(server_id)"),
                    QStringLiteral("CREATE TABLE conversations ("
                                   " id TEXT PRIMARY KEY,"
                                   " type TEXT NOT NULL CHECK (type IN ('direct', 'group')),"
                                   " name TEXT,"
                                   " owner_id TEXT REFERENCES users(id) ON DELETE SET NULL,"
                                   " created_at TEXT NOT NULL,"
                                   " updated_at TEXT NOT NULL)"),
                    QStringLiteral(
                        "CREATE TABLE conversation_participants ("
                        " conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,"
                        " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                        " joined_at TEXT NOT NULL,"
                        " PRIMARY KEY (conversation_id, user_id))"),
                    QStringLiteral(
                        "CREATE INDEX conversation_participants_user ON conversation_participants(user_id)"),
                });
}

// Migration 4: per-member settings added as columns on server_members (existing rows take the
// defaults), roles, role assignments, permission rules, invites and server bans, then a default
// role for every server that already exists. The partial unique index roles_one_default allows at
// most one row with is_system_default = 1 per server. The composite foreign key on member_roles
// drops a user's role assignments when their membership row is deleted.
void createRolesAndInvites(const Database &db)
{
    execAll(
        db,
        {
            QStringLiteral("ALTER TABLE server_members ADD COLUMN nickname TEXT"),
            QStringLiteral("ALTER TABLE server_members ADD COLUMN is_muted INTEGER NOT NULL DEFAULT 0"),
            QStringLiteral("ALTER TABLE server_members ADD COLUMN is_text_muted INTEGER NOT NULL DEFAULT 0"),
            QStringLiteral("ALTER TABLE server_members ADD COLUMN timed_out_until TEXT"),
            QStringLiteral(
                "ALTER TABLE server_members ADD COLUMN mentions_enabled INTEGER NOT NULL DEFAULT 1"),
            QStringLiteral("CREATE TABLE roles ("
                           " id TEXT PRIMARY KEY,"
                           " server_id TEXT NOT NULL REFERENCES servers(id) ON DELETE CASCADE,"
                           " name TEXT NOT NULL,"
                           " color_hex TEXT,"
                           " position INTEGER NOT NULL,"
                           " permissions INTEGER NOT NULL," // bit i = the i-th permission name
                           " is_system_default INTEGER NOT NULL DEFAULT 0,"
                           " display_separately INTEGER NOT NULL DEFAULT 0,"
                           " mentionable INTEGER NOT NULL DEFAULT 0,"
                           " created_at TEXT NOT NULL)"),
            QStringLiteral("CREATE INDEX roles_server ON roles(server_id)"),
            QStringLiteral(
                "CREATE UNIQUE INDEX roles_one_default ON roles(server_id) WHERE is_system_default = 1"),
            QStringLiteral("CREATE TABLE member_roles ("
                           " server_id TEXT NOT NULL,"
                           " user_id TEXT NOT NULL,"
                           " role_id TEXT NOT NULL REFERENCES roles(id) ON DELETE CASCADE,"
                           " PRIMARY KEY (server_id, user_id, role_id),"
                           " FOREIGN KEY (server_id, user_id) REFERENCES server_members(server_id, user_id)"
                           " ON DELETE CASCADE)"),
            QStringLiteral("CREATE INDEX member_roles_role ON member_roles(role_id)"),
            QStringLiteral("CREATE TABLE permission_rules ("
                           " id TEXT PRIMARY KEY,"
                           " server_id TEXT NOT NULL REFERENCES servers(id) ON DELETE CASCADE,"
                           " category_id TEXT REFERENCES channel_categories(id) ON DELETE CASCADE,"
                           " channel_id TEXT REFERENCES channels(id) ON DELETE CASCADE,"
                           " target_type TEXT NOT NULL CHECK (target_type IN ('Everyone', 'Role', 'Member')),"
                           " target_role_id TEXT REFERENCES roles(id) ON DELETE CASCADE,"
                           " target_user_id TEXT REFERENCES users(id) ON DELETE CASCADE,"
                           " allow_permissions INTEGER NOT NULL DEFAULT 0,"
                           " deny_permissions INTEGER NOT NULL DEFAULT 0,"
                           " CHECK ((category_id IS NULL) <> (channel_id IS NULL)),"
                           " CHECK ((target_type = 'Role') = (target_role_id IS NOT NULL)),"
                           " CHECK ((target_type = 'Member') = (target_user_id IS NOT NULL)))"),
            QStringLiteral("CREATE INDEX permission_rules_server ON permission_rules(server_id)"),
            QStringLiteral("CREATE UNIQUE INDEX permission_rules_target ON permission_rules("
                           "COALESCE(category_id, channel_id), target_type,"
                           " COALESCE(target_role_id, target_user_id, ''))"),
            QStringLiteral("CREATE TABLE invites ("
                           " id TEXT PRIMARY KEY,"
                           " server_id TEXT NOT NULL REFERENCES servers(id) ON DELETE CASCADE,"
                           " code TEXT NOT NULL UNIQUE,"
                           " creator_id TEXT REFERENCES users(id) ON DELETE SET NULL,"
                           " created_at TEXT NOT NULL,"
                           " expires_at_ms INTEGER," // null = never
                           " max_uses INTEGER,"      // null = unlimited
                           " use_count INTEGER NOT NULL DEFAULT 0)"),
            QStringLiteral("CREATE INDEX invites_server ON invites(server_id)"),
            QStringLiteral("CREATE TABLE server_bans ("
                           " id TEXT PRIMARY KEY,"
                           " server_id TEXT NOT NULL REFERENCES servers(id) ON DELETE CASCADE,"
                           " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                           " actor_id TEXT REFERENCES users(id) ON DELETE SET NULL,"
                           " reason TEXT,"
                           " created_at TEXT NOT NULL,"
                           " lifted_at TEXT)"),
            QStringLiteral("CREATE UNIQUE INDEX server_bans_active ON server_bans(server_id, user_id)"
                           " WHERE lifted_at IS NULL"),
        });
    // Servers created before roles existed get their default role.
    QSqlQuery servers = db.prepare(QStringLiteral("SELECT id, created_at FROM servers"));
    // Backfill: on a fresh database the servers table is still empty, so the loop does nothing;
    // each existing server gets one '@everyone' row at position 0 with is_system_default = 1,
    // which the partial unique index permits only once per server.
    Database::exec(servers);
    while (servers.next()) {
        // The insert is prepared again for each server row while the servers query is still being
        // read, and it gets a fresh UUID as the role id.
        QSqlQuery insert = db.prepare(
            QStringLiteral("INSERT INTO roles (id, server_id, name, position, permissions, is_system_default,"
                           " created_at) VALUES (?, ?, '@everyone', 0, ?, 1, ?)"));
        insert.addBindValue(QUuid::createUuid().toString(QUuid::WithoutBraces));
        insert.addBindValue(servers.value(0));
        // The permission set is stored as its bit value in the INTEGER permissions column,
        // converted to qint64 so it binds as a 64-bit integer.
        insert.addBindValue(qint64(defaultEveryonePermissions().bits()));
        // The role's created_at is copied from the server's own created_at rather than set to now,
        // so the backfilled role looks as old as its server.
        insert.addBindValue(servers.value(1));
        Database::exec(insert);
    }
}

// Migration 5: channel messages and per-user read positions. The unique index on (channel_id,
// sort_order) forbids two messages of one channel sharing an order value, and reply_to_id is set
// to NULL if the target row is ever removed. A read state keeps last_read_order next to the
// message id, so "is this message after the read position" can be answered by comparing orders
// alone, and there is at most one read state per user and channel.
void createMessages(const Database &db)
{
    execAll(
        db,
        {
            // sort_order comes from the message_order sequence: pages and cursors follow
            // it, never the random ids or the (client-visible, possibly equal) times.
            QStringLiteral("CREATE TABLE messages ("
                           " id TEXT PRIMARY KEY,"
                           " channel_id TEXT NOT NULL REFERENCES channels(id) ON DELETE CASCADE,"
                           " author_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                           " sort_order INTEGER NOT NULL,"
                           " content TEXT NOT NULL,"
                           " created_at TEXT NOT NULL,"
                           " edited_at TEXT,"
                           " pinned_at TEXT,"
                           " is_deleted INTEGER NOT NULL DEFAULT 0,"
                           " reply_to_id TEXT REFERENCES messages(id) ON DELETE SET NULL)"),
            QStringLiteral("CREATE UNIQUE INDEX messages_channel_order ON messages(channel_id, sort_order)"),
            QStringLiteral("CREATE INDEX messages_reply_to ON messages(reply_to_id)"),
            QStringLiteral("CREATE INDEX messages_author ON messages(author_id)"),
            QStringLiteral("CREATE TABLE channel_read_states ("
                           " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                           " channel_id TEXT NOT NULL REFERENCES channels(id) ON DELETE CASCADE,"
                           " last_read_message_id TEXT NOT NULL,"
                           " last_read_order INTEGER NOT NULL,"
                           " last_read_at TEXT NOT NULL,"
                           " updated_at TEXT NOT NULL,"
                           " PRIMARY KEY (user_id, channel_id))"),
            QStringLiteral("CREATE INDEX channel_read_states_channel ON channel_read_states(channel_id)"),
        });
    // The dialect returns the sequence's creation as a list of ready statements, which run in
    // order and unlike the table DDL are not passed through schema(); message order values are
    // taken from this sequence.
    for (const QString &sql : db.dialect().createSequence(QStringLiteral("message_order")))
        db.execute(sql);
}

// Migration 6: bot accounts keyed by their user id, their uniquely named commands and the ordered
// options of each command, the users and roles a message mentions, and the two link-preview
// columns on messages. Deleting a bot's user cascades through bots to its commands and their
// options, and deleting a message removes its mention rows. message_mentions_target lets mentions
// be looked up by the mentioned user or role.
void createBotsAndMentions(const Database &db)
{
    execAll(db, {
                    // A bot is a user without a password (nobody signs in as one) that answers its
                    // commands in the servers it is a member of.
                    QStringLiteral("CREATE TABLE bots ("
                                   " user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,"
                                   " created_at TEXT NOT NULL)"),
                    // `action` names the built-in behaviour that answers the command.
                    QStringLiteral("CREATE TABLE bot_commands ("
                                   " id TEXT PRIMARY KEY,"
                                   " bot_user_id TEXT NOT NULL REFERENCES bots(user_id) ON DELETE CASCADE,"
                                   " name TEXT NOT NULL,"
                                   " description TEXT NOT NULL,"
                                   " action TEXT NOT NULL,"
                                   " created_at TEXT NOT NULL,"
                                   " UNIQUE (bot_user_id, name))"),
                    QStringLiteral("CREATE TABLE bot_command_options ("
                                   " command_id TEXT NOT NULL REFERENCES bot_commands(id) ON DELETE CASCADE,"
                                   " position INTEGER NOT NULL,"
                                   " name TEXT NOT NULL,"
                                   " description TEXT NOT NULL,"
                                   " kind TEXT NOT NULL CHECK (kind IN ('text', 'integer', 'user')),"
                                   " required INTEGER NOT NULL,"
                                   " PRIMARY KEY (command_id, position))"),
                    // The users and roles a message's content mentions, as they counted when it was
                    // stored or last edited.
                    QStringLiteral("CREATE TABLE message_mentions ("
                                   " message_id TEXT NOT NULL REFERENCES messages(id) ON DELETE CASCADE,"
                                   " kind TEXT NOT NULL CHECK (kind IN ('user', 'role')),"
                                   " target_id TEXT NOT NULL,"
                                   " PRIMARY KEY (message_id, kind, target_id))"),
                    QStringLiteral("CREATE INDEX message_mentions_target ON message_mentions(target_id)"),
                    // The preview card as its JSON record; suppressed when the author dismissed it.
                    QStringLiteral("ALTER TABLE messages ADD COLUMN link_preview TEXT"),
                    QStringLiteral(
                        "ALTER TABLE messages ADD COLUMN suppress_link_preview INTEGER NOT NULL DEFAULT 0"),
                });
}

// Migration 7: friendships, blocks and private notes between users. Both friendship and block rows
// forbid a user pairing with themselves, and a block or note exists at most once per ordered pair
// of users. friendships has no uniqueness on the pair here: A→B and B→A can both exist until
// migration 12 removes duplicates and adds that index.
void createRelationships(const Database &db)
{
    execAll(db,
            {
                // One row per pair of users, whoever asked first; a rejected request stays
                // (search shows it) until one of the two asks again.
                QStringLiteral("CREATE TABLE friendships ("
                               " id TEXT PRIMARY KEY,"
                               " requester_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                               " addressee_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                               " status TEXT NOT NULL CHECK (status IN ('pending', 'accepted', 'rejected')),"
                               " created_at TEXT NOT NULL,"
                               " responded_at TEXT,"
                               " CHECK (requester_id <> addressee_id))"),
                QStringLiteral("CREATE INDEX friendships_requester ON friendships(requester_id)"),
                QStringLiteral("CREATE INDEX friendships_addressee ON friendships(addressee_id)"),
                QStringLiteral("CREATE TABLE user_blocks ("
                               " blocker_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                               " blocked_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                               " created_at TEXT NOT NULL,"
                               " PRIMARY KEY (blocker_id, blocked_id),"
                               " CHECK (blocker_id <> blocked_id))"),
                QStringLiteral("CREATE INDEX user_blocks_blocked ON user_blocks(blocked_id)"),
                // A private note about another user, seen only by its author.
                QStringLiteral("CREATE TABLE user_notes ("
                               " author_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                               " target_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                               " content TEXT NOT NULL,"
                               " updated_at TEXT NOT NULL,"
                               " PRIMARY KEY (author_id, target_id))"),
            });
}

// Migration 8: upload sessions for attachments. attachments_message serves listing a message's
// files in position order, and the partial index attachments_unused covers only rows with no
// message, ordered by creation time, so the sweep of stale unused uploads reads just those.
// Removing a message deletes its attachment rows through the cascade, and object_key is unique
// across all rows.
void createAttachments(const Database &db)
{
    execAll(db, {
                    // One row per upload session. The object key is made by the service; the row
                    // belongs to the channel and the user that asked for it. `uploaded_size` is set
                    // once the file is stored, `message_id` once a message uses it (then the file
                    // name is the one the message gave). Unused rows are swept after a day.
                    QStringLiteral("CREATE TABLE attachments ("
                                   " id TEXT PRIMARY KEY,"
                                   " object_key TEXT NOT NULL UNIQUE,"
                                   " channel_id TEXT NOT NULL REFERENCES channels(id) ON DELETE CASCADE,"
                                   " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                                   " file_name TEXT NOT NULL,"
                                   " content_type TEXT NOT NULL,"
                                   " declared_size INTEGER NOT NULL,"
                                   " uploaded_size INTEGER,"
                                   " public_url TEXT NOT NULL,"
                                   " created_at_ms INTEGER NOT NULL,"
                                   " message_id TEXT REFERENCES messages(id) ON DELETE CASCADE,"
                                   " position INTEGER)"),
                    QStringLiteral("CREATE INDEX attachments_message ON attachments(message_id, position)"),
                    QStringLiteral("CREATE INDEX attachments_unused ON attachments(created_at_ms)"
                                   " WHERE message_id IS NULL"),
                    QStringLiteral("CREATE INDEX attachments_user ON attachments(user_id, created_at_ms)"),
                });
}

// Migration 9: a unique key for direct conversations and a separate message table for
// conversations. The statements rely on running in this order: the column is added, then filled
// for existing direct conversations, and only then is the unique index created. If two direct
// conversations shared the same pair of users, creating the index would fail and the whole step
// would stop. Group rows keep a NULL key, and the unique index does not treat NULLs as equal, so
// group rows never clash.
void createConversationMessages(const Database &db)
{
    execAll(
        db,
        {
            // A direct conversation's pair of users ("smaller id:larger id"); null for groups.
            QStringLiteral("ALTER TABLE conversations ADD COLUMN direct_key TEXT"),
            QStringLiteral("UPDATE conversations SET direct_key = (SELECT MIN(p.user_id) || ':' ||"
                           " MAX(p.user_id) FROM conversation_participants p WHERE"
                           " p.conversation_id = conversations.id) WHERE type = 'direct'"),
            QStringLiteral("CREATE UNIQUE INDEX conversations_direct_key ON conversations(direct_key)"),
            QStringLiteral("CREATE TABLE conversation_messages ("
                           " id TEXT PRIMARY KEY,"
                           " conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,"
                           " author_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                           " sort_order INTEGER NOT NULL,"
                           " content TEXT NOT NULL,"
                           " created_at TEXT NOT NULL,"
                           " edited_at TEXT,"
                           " is_deleted INTEGER NOT NULL DEFAULT 0,"
                           " link_preview TEXT,"
                           " suppress_link_preview INTEGER NOT NULL DEFAULT 0)"),
            QStringLiteral("CREATE UNIQUE INDEX conversation_messages_order ON"
                           " conversation_messages(conversation_id, sort_order)"),
        });
}

// Folded copies of the username and display name, compared byte by byte, so that the user
// search finds prefixes through an index whatever the case or accents.
void createUserSearchAndNotifications(const Database &db)
{
    // Migration 10 order matters: add the two key columns, fill them for every existing user, then
    // build the indexes. The column type comes from the dialect so that keys compare byte by byte
    // on each backend.
    const QString keyType = db.dialect().byteOrderedText();
    execAll(db, {
                    QStringLiteral("ALTER TABLE users ADD COLUMN username_key %1").arg(keyType),
                    QStringLiteral("ALTER TABLE users ADD COLUMN display_name_key %1").arg(keyType),
                });
    QSqlQuery users = db.prepare(QStringLiteral("SELECT id, username, display_name FROM users"));
    Database::exec(users);
    // Each user row is updated on its own, with keys computed in C++ by accounts::searchKey,
    // because the folding is not expressed in SQL; a database with no users simply skips the loop.
    while (users.next()) {
        QSqlQuery update = db.prepare(
            QStringLiteral("UPDATE users SET username_key = ?, display_name_key = ? WHERE id = ?"));
        update.addBindValue(accounts::searchKey(users.value(1).toString()));
        update.addBindValue(accounts::searchKey(users.value(2).toString()));
        update.addBindValue(users.value(0));
        Database::exec(update);
    }
    // The indexes are created only after the backfill, so they are built once over filled keys.
    // The notifications table's reference columns carry no foreign keys, apart from user and
    // actor, so a notification row can outlive what it points to.
    execAll(db, {
                    QStringLiteral("CREATE INDEX users_username_search ON users(username_key)"),
                    QStringLiteral("CREATE INDEX users_display_name_search ON users(display_name_key)"),
                    // The notification center's items of one recipient; `type` is the wire kind
                    // ("friend_request_received"), the other columns name what it concerns.
                    QStringLiteral("CREATE TABLE notifications ("
                                   " id TEXT PRIMARY KEY,"
                                   " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                                   " type TEXT NOT NULL,"
                                   " actor_id TEXT REFERENCES users(id) ON DELETE SET NULL,"
                                   " friendship_id TEXT,"
                                   " server_id TEXT,"
                                   " channel_id TEXT,"
                                   " message_id TEXT,"
                                   " conversation_id TEXT,"
                                   " conversation_message_id TEXT,"
                                   " title TEXT,"
                                   " body TEXT,"
                                   " is_read INTEGER NOT NULL DEFAULT 0,"
                                   " created_at TEXT NOT NULL,"
                                   " read_at TEXT)"),
                    QStringLiteral("CREATE INDEX notifications_user ON notifications(user_id, created_at)"),
                });
}

// Live hub connections of every instance, and each instance's heartbeat (presence).
void createHubPresence(const Database &db)
{
    // Migration 11: one heartbeat row per running instance and one row per open connection, each
    // tagged with its instance. Connections can be looked up by user and by instance, and they are
    // deleted with their user; instance_id has no foreign key to hub_instances.
    execAll(db, {
                    QStringLiteral("CREATE TABLE hub_instances ("
                                   " id TEXT PRIMARY KEY,"
                                   " seen_at_ms BIGINT NOT NULL)"),
                    QStringLiteral("CREATE TABLE hub_connections ("
                                   " id TEXT PRIMARY KEY,"
                                   " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                                   " instance_id TEXT NOT NULL,"
                                   " opened_at_ms BIGINT NOT NULL)"),
                    QStringLiteral("CREATE INDEX hub_connections_user ON hub_connections(user_id)"),
                    QStringLiteral("CREATE INDEX hub_connections_instance ON hub_connections(instance_id)"),
                });
}

// One friendship row per pair of users, whichever asked: duplicates that simultaneous
// requests left behind go first (keeping an accepted row, then a pending one, then the
// oldest).
void uniqueFriendshipPairs(const Database &db)
{
    // Rank for keeping one row per pair: accepted sorts first (0), then pending (1), then anything
    // else (2); a lower rank wins.
    const QString rank =
        QStringLiteral("(CASE %1.status WHEN 'accepted' THEN 0 WHEN 'pending' THEN 1 ELSE 2 END)");
    // low and high put the pair in a fixed order whatever the request's direction: for A→B and B→A
    // both give low = the smaller id and high = the larger one.
    const QString low = QStringLiteral(
        "(CASE WHEN %1.requester_id < %1.addressee_id THEN %1.requester_id ELSE %1.addressee_id END)");
    const QString high = QStringLiteral(
        "(CASE WHEN %1.requester_id < %1.addressee_id THEN %1.addressee_id ELSE %1.requester_id END)");
    // Fills the %1 placeholders of an expression with a table alias, so the same expression can be
    // compared between the outer table and the inner alias o.
    const auto of = [](const QString &expression, const char *table) {
        return expression.arg(QLatin1String(table));
    };
    // A row is deleted when another row o of the same pair beats it: it has a lower rank, or an
    // equal rank and a smaller rowid. Example: rowid 1 A→B rejected (rank 2), rowid 2 B→A pending
    // (1), rowid 3 A→B pending (1). Row 1 loses to row 2 on rank, row 3 loses to row 2 on rowid,
    // and only row 2 remains.
    execAll(db, {
                    QStringLiteral("DELETE FROM friendships WHERE EXISTS (SELECT 1 FROM friendships o"
                                   " WHERE %1 = %2 AND %3 = %4 AND (%5 < %6 OR (%5 = %6 AND o.rowid <"
                                   " friendships.rowid)))")
                        .arg(of(low, "o"), of(low, "friendships"), of(high, "o"), of(high, "friendships"),
                             of(rank, "o"), of(rank, "friendships")),
                    QStringLiteral("CREATE UNIQUE INDEX friendships_pair ON friendships(%1, %2)")
                        .arg(of(low, "friendships").replace(QLatin1String("friendships."), QString()),
                             of(high, "friendships").replace(QLatin1String("friendships."), QString())),
                });
}

} // namespace

// The one list of migrations, built on first use and returned by reference. Versions must be
// ascending and unique with no gaps, and the last entry must be the newest, because migrate()
// walks the list in order and takes the final version as the newest it knows. A new step is
// appended with the next number. Editing a step already applied does not rerun it on databases
// whose recorded version has passed it.
const std::vector<Migration> &migrations()
{
    static const std::vector<Migration> list{
        {1, "accounts, legal documents, refresh tokens, handoff codes", createAccounts},
        {2, "seed the legal documents", seedLegalDocuments},
        {3, "servers, channel categories, channels, members, conversations", createCommunities},
        {4, "roles, member roles, permission rules, invites, server bans, member settings",
         createRolesAndInvites},
        {5, "channel messages, read states, the message order sequence", createMessages},
        {6, "bots, their commands and options, message mentions, link previews", createBotsAndMentions},
        {7, "friendships, user blocks, user notes", createRelationships},
        {8, "attachments: upload sessions and message files", createAttachments},
        {9, "conversation messages, the key of direct conversations", createConversationMessages},
        {10, "user search keys, notifications", createUserSearchAndNotifications},
        {11, "live hub connections and instance heartbeats", createHubPresence},
        {12, "one friendship row per pair of users", uniqueFriendshipPairs},
    };
    return list;
}

// Returns the highest version recorded, not the number of rows. COALESCE turns an empty table into
// 0, and a missing result row also gives 0, so a freshly created table reads as "nothing applied".
int schemaVersion(const Database &db)
{
    QSqlQuery query = db.prepare(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM schema_version"));
    Database::exec(query);
    return query.next() ? query.value(0).toInt() : 0;
}

namespace {

// An empty statement from the dialect means the backend has nothing to run for it, for instance no
// schema lock; it is skipped rather than executed.
void runIfAny(const Database &db, const QString &sql)
{
    if (!sql.isEmpty())
        db.execute(sql);
}

// Holds the backend's schema lock while it lives (instances starting together migrate one
// after the other).
class SchemaLock
{
public:
    // Runs the dialect's lock statement when the lock is built. If that throws, the constructor
    // throws and the destructor never runs, so no unlock is attempted for a lock that was never
    // taken.
    explicit SchemaLock(const Database &db) : m_db(db) { runIfAny(m_db, m_db.dialect().lockSchema()); }
    // The unlock runs whenever the lock leaves scope, including while an exception from a failed
    // migration step is unwinding the stack. A second exception escaping a destructor at that
    // point would end the program, so DatabaseError is caught and dropped here.
    ~SchemaLock()
    {
        try {
            runIfAny(m_db, m_db.dialect().unlockSchema());
        } catch (const DatabaseError &) {
            // The lock ends with the connection anyway.
        }
    }
    // Copying is disabled so that exactly one object runs the unlock for each lock statement that
    // was run.
    SchemaLock(const SchemaLock &) = delete;
    SchemaLock &operator=(const SchemaLock &) = delete;

private:
    // Held by reference: the Database must outlive the lock, which the scoped use in migrate()
    // guarantees.
    const Database &m_db;
};

} // namespace

// Brings the schema up to the newest version this build knows. It throws DatabaseError if the
// stored schema is newer than that, or if any statement fails.
void migrate(const Database &db)
{
    // The lock is taken before the version is read and is held until the function returns, across
    // all steps, so an instance starting at the same moment reads the version only after this one
    // has finished.
    SchemaLock lock(db);
    // Created with IF NOT EXISTS so the first run on an empty database, and every later run, use
    // the same path; its version is the primary key, so a step can be recorded only once.
    db.execute(db.dialect().schema(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version "
                                                  "INTEGER PRIMARY KEY, applied_at TEXT NOT NULL)")));
    const int current = schemaVersion(db);
    // An empty list would mean newest = 0 instead of reading back() on an empty vector.
    const int newest = migrations().empty() ? 0 : migrations().back().version;
    // Example: a database at version 13 opened by a service whose newest step is 12 is refused, so
    // it never runs against tables it does not know.
    if (current > newest)
        throw DatabaseError("the database schema (version " + std::to_string(current) +
                            ") is newer than this service knows (" + std::to_string(newest) + ")");
    // Example: with current = 9 and steps 1 to 12, steps 1 to 9 are skipped and 10, 11 and 12 run
    // in that order.
    for (const Migration &step : migrations()) {
        if (step.version <= current)
            continue;
        // Each step has its own transaction, which also holds the insert of its version row, and
        // commit is the last call. A failure inside a step therefore throws before commit, leaves
        // the version unrecorded and stops the loop, while steps committed earlier stay recorded.
        Transaction transaction(db);
        step.apply(db);
        // The current-time expression comes from the dialect and is spliced into the SQL text,
        // whereas the version number is bound as a parameter.
        QSqlQuery record = db.prepare(QStringLiteral("INSERT INTO schema_version (version, applied_at) "
                                                     "VALUES (?, %1)")
                                          .arg(db.dialect().nowText()));
        record.addBindValue(step.version);
        Database::exec(record);
        transaction.commit();
    }
}

} // namespace parlora::service
