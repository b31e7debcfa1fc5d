/*
 * Stores bots and their slash commands in the database, and turns what a user typed into values
 * for a command's options. The bots functions are idempotent: ensureBot and ensureCommand return
 * the existing row for a username, or for a bot and command name, before inserting anything.
 * serverCommands lists the commands a server offers through its bot members, and findCommand loads
 * one command; both read options in stored position order. The commands functions need no
 * database: parseInput splits "/name arguments", and bind hands the arguments to the options in
 * order, using targetAt to resolve user options against candidate members.
 */
#include "service/Bots.h"

#include "service/Database.h"
#include "service/Mentions.h"
#include "service/Statements.h"

namespace parlora::service {

namespace bots {

namespace {

using statements::Finished;
using statements::newId;
using statements::now;
using statements::run;
using statements::runCached;
using statements::stringOrNull;

// The stored text for an option kind, which kindOf reads back. Text breaks out of the switch to
// the shared final return, so every enumerator yields a name.
QString kindName(OptionKind kind)
{
    switch (kind) {
    case OptionKind::Integer:
        return QStringLiteral("integer");
    case OptionKind::User:
        return QStringLiteral("user");
    case OptionKind::Text:
        break;
    }
    return QStringLiteral("text");
}

// Reverses kindName. Any stored text other than "integer" or "user", including an unknown one,
// reads as Text.
OptionKind kindOf(const QString &name)
{
    if (name == QLatin1String("integer"))
        return OptionKind::Integer;
    return name == QLatin1String("user") ? OptionKind::User : OptionKind::Text;
}

// The trailing space lets a JOIN or WHERE clause be appended directly. readCommand reads these
// columns by position 0 to 6, so the list and that function must change together.
constexpr auto commandColumns =
    "SELECT c.id, c.bot_user_id, u.display_name, u.avatar_url, c.name, c.description,"
    " c.action FROM bot_commands c JOIN users u ON u.id = c.bot_user_id ";

// Leaves options empty; readOptions fills them with a separate query keyed by the command id.
CommandRecord readCommand(const QSqlQuery &query)
{
    CommandRecord command;
    command.id = query.value(0).toString();
    command.botUserId = query.value(1).toString();
    command.botDisplayName = query.value(2).toString();
    command.botAvatarUrl = stringOrNull(query.value(3));
    command.name = query.value(4).toString();
    command.description = query.value(5).toString();
    command.action = query.value(6).toString();
    return command;
}

// Appends the options sorted by position, which is the order bind later assigns arguments in.
void readOptions(const Database &db, CommandRecord &command)
{
    QSqlQuery &query =
        runCached(db,
                  QStringLiteral("SELECT name, description, kind, required FROM bot_command_options"
                                 " WHERE command_id = ? ORDER BY position"),
                  command.id);
    const Finished finished{query};
    while (query.next())
        command.options.append({query.value(0).toString(), query.value(1).toString(),
                                kindOf(query.value(2).toString()), query.value(3).toBool()});
}

} // namespace

// The left join tells a bot from a person: a user row with no bots row is a person's account, and
// it is refused with DatabaseError rather than turned into a bot. A second call with the same
// username returns the first bot's id and changes nothing, even when the display name differs.
QString ensureBot(const Database &db, const QString &username, const QString &displayName)
{
    QSqlQuery existing = run(
        db, "SELECT u.id, b.user_id FROM users u LEFT JOIN bots b ON b.user_id = u.id WHERE u.username = ?",
        username);
    if (existing.next()) {
        if (existing.value(1).isNull())
            throw DatabaseError("the bot's username belongs to a person");
        return existing.value(0).toString();
    }
    // No password: an empty hash never verifies, so nobody signs in as the bot.
    const QString id = newId();
    // The same address is written as both email and normalized email, under a domain reserved so
    // that it cannot resolve.
    const QString email = username + QStringLiteral("@bots.parlora.invalid");
    // The users row and the bots row are committed together, only after both inserts succeed.
    Transaction transaction(db);
    run(db,
        "INSERT INTO users (id, username, email, email_normalized, display_name, password_hash, status,"
        " created_at) VALUES (?, ?, ?, ?, ?, '', 'online', ?)",
        id, username, email, email, displayName, now());
    run(db, "INSERT INTO bots (user_id, created_at) VALUES (?, ?)", id, now());
    transaction.commit();
    return id;
}

// True when a bots row exists for the id; an unknown id or a person's id gives false.
bool isBot(const Database &db, const QString &userId)
{
    QSqlQuery &query = runCached(db, QStringLiteral("SELECT 1 FROM bots WHERE user_id = ?"), userId);
    const Finished finished{query};
    return query.next();
}

// Keyed by bot and name. An existing command is returned unchanged, so a later call with a new
// description, action or options does not update it. New commands and their options are inserted
// in one transaction.
QString ensureCommand(const Database &db, const QString &botUserId, const QString &name,
                      const QString &description, const QString &action, const QList<CommandOption> &options)
{
    QSqlQuery existing =
        run(db, "SELECT id FROM bot_commands WHERE bot_user_id = ? AND name = ?", botUserId, name);
    if (existing.next())
        return existing.value(0).toString();
    const QString id = newId();
    Transaction transaction(db);
    run(db,
        "INSERT INTO bot_commands (id, bot_user_id, name, description, action, created_at)"
        " VALUES (?, ?, ?, ?, ?, ?)",
        id, botUserId, name, description, action, now());
    // Options are numbered from 0 in list order; readOptions sorts by this number, so the order
    // given here is the order arguments are bound in.
    int position = 0;
    for (const CommandOption &option : options) {
        run(db,
            "INSERT INTO bot_command_options (command_id, position, name, description, kind, required)"
            " VALUES (?, ?, ?, ?, ?, ?)",
            id, position++, option.name, option.description, kindName(option.kind), option.required);
    }
    transaction.commit();
    return id;
}

// The join through server_members keeps only the commands of bots that belong to the server. Ties
// on command name are broken by bot display name, then by command id, so the order is stable even
// when two bots share both. Every row is read before the options queries run, one per command.
QList<CommandRecord> serverCommands(const Database &db, const QString &serverId)
{
    QSqlQuery query = run(db,
                          QLatin1String(commandColumns) +
                              QStringLiteral("JOIN server_members m ON m.user_id = c.bot_user_id"
                                             " WHERE m.server_id = ? ORDER BY c.name, u.display_name, c.id"),
                          serverId);
    QList<CommandRecord> list;
    while (query.next())
        list.append(readCommand(query));
    for (CommandRecord &command : list)
        readOptions(db, command);
    return list;
}

// An unknown command id gives nullopt. The inner block ends the command query's scope before
// readOptions issues its own query.
std::optional<CommandRecord> findCommand(const Database &db, const QString &commandId)
{
    std::optional<CommandRecord> command;
    {
        QSqlQuery &query =
            runCached(db, QLatin1String(commandColumns) + QStringLiteral("WHERE c.id = ?"), commandId);
        const Finished finished{query};
        if (!query.next())
            return std::nullopt;
        command = readCommand(query);
    }
    readOptions(db, *command);
    return command;
}

} // namespace bots

namespace commands {

namespace {

// Returns the index of the first white-space character at or after `from`, or -1. QChar::isSpace
// also counts tabs and line breaks.
qsizetype firstSpace(const QString &text, qsizetype from = 0)
{
    for (qsizetype i = from; i < text.size(); ++i) {
        if (text.at(i).isSpace())
            return i;
    }
    return -1;
}

// The member a user option's text starts with, and how much of the text names it.
struct Target
{
    QString userId;
    qsizetype length = 0;
};

// Resolves the start of the text to a single member. A leading "@" is skipped but still counted in
// the returned length. Text starting with "<@" is read only as a mention token of idLength + 3
// characters, and never falls back to names. Any other text is compared, case-insensitively and as
// a whole-word prefix, with every label of every member, and the longest match wins. For example,
// labels "Ann" and "Ann Lee" tested against "@ann lee hi" give the second one, with length 1 + 7 =
// 8.
std::optional<Target> targetAt(const QString &text, const QList<TargetCandidate> &members)
{
    const qsizetype at = text.startsWith(QLatin1Char('@')) ? 1 : 0;
    const QStringView rest = QStringView(text).mid(at);
    // A match of `length` characters counts only when it reaches the end of the text or is
    // followed by white space, so the label "ann" does not match "annie".
    const auto endsWord = [&rest](qsizetype length) {
        return length == rest.size() || (length < rest.size() && rest.at(length).isSpace());
    };
    // A user mention token.
    constexpr qsizetype tokenLength = mentions::idLength + 3;
    if (rest.startsWith(QLatin1String("<@"))) {
        const MentionTokens tokens = mentions::parse(rest.left(tokenLength).toString());
        // The token has to parse to exactly one user id and end a word; otherwise the option names
        // nobody, with no attempt at labels.
        if (tokens.userIds.size() != 1 || !endsWord(tokenLength))
            return std::nullopt;
        for (const TargetCandidate &member : members) {
            if (member.userId == tokens.userIds.first())
                return Target{member.userId, at + tokenLength};
        }
        return std::nullopt;
    }
    std::optional<Target> best;
    bool shared = false;
    for (const TargetCandidate &member : members) {
        for (const QString &label : member.labels) {
            const qsizetype length = label.size();
            // An empty label would be a prefix of any text, so it is skipped.
            if (length == 0 || !rest.startsWith(label, Qt::CaseInsensitive) || !endsWord(length))
                continue;
            // A longer match replaces the best one and clears `shared`. A match of the same length
            // from a different member marks a tie; two labels of the same member with the same
            // length do not.
            if (!best || at + length > best->length) {
                best = Target{member.userId, at + length};
                shared = false;
            } else if (at + length == best->length && best->userId != member.userId) {
                shared = true;
            }
        }
    }
    // A tie at the longest length names nobody. A tie at a shorter length does not matter, because
    // any longer match resets `shared`.
    return shared ? std::nullopt : best;
}

} // namespace

// Example: "  /Roll  2 dice " trims to "/Roll  2 dice", which gives name "roll" and arguments "2
// dice". A bare "/" or "/ x" leaves the name empty and gives nullopt.
std::optional<Input> parseInput(const QString &rawInput)
{
    const QString text = rawInput.trimmed();
    if (!text.startsWith(QLatin1Char('/')))
        return std::nullopt;
    const qsizetype space = firstSpace(text, 1);
    Input input;
    input.name = (space < 0 ? text.mid(1) : text.mid(1, space - 1)).toLower();
    input.arguments = space < 0 ? QString() : text.mid(space).trimmed();
    if (input.name.isEmpty())
        return std::nullopt;
    return input;
}

// Walks the options in order and consumes `rest` from its front. It stops at the first error,
// recording the faulty option's name except for UnexpectedInput. Values holds only the options
// that got a value, so an optional option that is left out has no entry.
Binding bind(const QList<CommandOption> &options, const QString &arguments,
             const QList<TargetCandidate> &members)
{
    Binding binding;
    QString rest = arguments.trimmed();
    // A command without options accepts only empty arguments.
    if (options.isEmpty() && !rest.isEmpty()) {
        binding.error = BindError::UnexpectedInput;
        return binding;
    }
    for (qsizetype i = 0; i < options.size(); ++i) {
        const CommandOption &option = options.at(i);
        const bool last = i + 1 == options.size();
        if (option.kind == OptionKind::User) {
            // An optional user option that finds no text left is skipped; a required one fails
            // with MissingTarget.
            if (rest.isEmpty()) {
                if (!option.required)
                    continue;
                binding.error = BindError::MissingTarget;
                binding.option = option.name;
                return binding;
            }
            const auto target = targetAt(rest, members);
            if (!target) {
                binding.error = BindError::UnknownTarget;
                binding.option = option.name;
                return binding;
            }
            binding.values.insert(option.name, target->userId);
            // The consumed length includes any "@", and the remainder is trimmed before the next
            // option reads it.
            rest = rest.mid(target->length).trimmed();
            // A user option that comes last does not absorb leftover text the way a last text
            // option does, so anything after the member's name fails.
            if (last && !rest.isEmpty()) {
                binding.error = BindError::UnexpectedInput;
                return binding;
            }
            continue;
        }
        QString value;
        // The last text or integer option takes everything left, spaces included. With options
        // count (integer) and note (text), "3 big roll" gives count "3" and note "big roll".
        // Earlier options take one word each.
        if (last) {
            value = rest;
            rest.clear();
        } else {
            const qsizetype space = firstSpace(rest);
            value = space < 0 ? rest : rest.left(space);
            rest = space < 0 ? QString() : rest.mid(space).trimmed();
        }
        // Nothing left for this option: a required option fails with MissingOption, an optional
        // one is skipped.
        if (value.isEmpty()) {
            if (option.required) {
                binding.error = BindError::MissingOption;
                binding.option = option.name;
                return binding;
            }
            continue;
        }
        // The word is only checked here; it is stored as typed, not as the parsed number.
        // "2000000" is above integerMax (1000000) and fails with InvalidValue, as does "2.5",
        // which toLongLong rejects.
        if (option.kind == OptionKind::Integer) {
            bool ok = false;
            const qint64 number = value.toLongLong(&ok);
            if (!ok || number < integerMin || number > integerMax) {
                binding.error = BindError::InvalidValue;
                binding.option = option.name;
                return binding;
            }
        }
        binding.values.insert(option.name, value);
    }
    return binding;
}

} // namespace commands

} // namespace parlora::service
