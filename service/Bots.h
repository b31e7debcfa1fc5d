#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace parlora::service {

class Database;

// A text option takes a word (the last option: the rest of the input), an integer option a
// whole number, a user option a member of the server (its "target").
enum class OptionKind
{
    Text,
    Integer,
    User
};

struct CommandOption
{
    QString name;
    QString description;
    OptionKind kind = OptionKind::Text;
    bool required = false;
};

// A slash command of a bot, with the bot's name and avatar as the command list shows them.
struct CommandRecord
{
    QString id;
    QString botUserId;
    QString botDisplayName;
    QString botAvatarUrl; // null QString = none
    QString name;         // lower case, no blanks
    QString description;
    QString action; // the built-in behaviour that answers it
    QList<CommandOption> options;
};

// Bots (users without a password) and their slash commands. A server offers the commands of
// the bots that are its members. All functions throw DatabaseError on storage failures.
namespace bots {

// Creates the bot's user, or returns the existing bot of that username.
QString ensureBot(const Database &db, const QString &username, const QString &displayName);
bool isBot(const Database &db, const QString &userId);
// Adds the command, or returns the bot's existing command of that name.
QString ensureCommand(const Database &db, const QString &botUserId, const QString &name,
                      const QString &description, const QString &action, const QList<CommandOption> &options);
// The commands of the server's bot members, by name, then bot name.
QList<CommandRecord> serverCommands(const Database &db, const QString &serverId);
std::optional<CommandRecord> findCommand(const Database &db, const QString &commandId);

} // namespace bots

// Reading what a user typed to run a command.
namespace commands {

// "/name arguments": the name up to the first white space, lower-cased, and the rest trimmed.
struct Input
{
    QString name;
    QString arguments;
};

// nullopt unless the trimmed text starts with "/" followed by a name.
std::optional<Input> parseInput(const QString &rawInput);

enum class BindError
{
    None,
    MissingOption,
    UnexpectedInput,
    InvalidValue,
    MissingTarget,
    UnknownTarget
};

// A member a user option may name: the id, and the names it goes by (username, nickname,
// display name).
struct TargetCandidate
{
    QString userId;
    QStringList labels;
};

struct Binding
{
    QHash<QString, QString> values; // option name → text (a user id for user options), for the options given
    BindError error = BindError::None;
    QString option; // the option at fault
};

// Gives each option in order one word of the arguments, the last option the rest of them.
// A user option takes "@" (optional) and the longest name of a member that the arguments
// start with, whole words only, or a user mention token; a name two members share names
// nobody. A required option left without a value, input left over or given to a command
// without options, an integer option whose word is no whole number in [integerMin,
// integerMax], or a user option that names nobody fails.
inline constexpr qint64 integerMin = -1000000;
inline constexpr qint64 integerMax = 1000000;
Binding bind(const QList<CommandOption> &options, const QString &arguments,
             const QList<TargetCandidate> &members = {});

} // namespace commands

} // namespace parlora::service
