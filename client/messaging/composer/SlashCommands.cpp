/*
 * Reads a server's bot commands from JSON and drives the composer's slash list. commandToken finds
 * the command word after a leading "/", commandQuery turns the part before the caret into a
 * lower-cased query, and commandSuggestions filters and orders the commands for that query. At
 * send time parseCommand splits the draft into name and arguments, so resolveCommand can pick a
 * single command from the selection or from a unique name.
 */
#include "composer/SlashCommands.h"

#include "i18n/LocaleFormat.h"

#include <QJsonObject>

#include <algorithm>

namespace {

// Cap on the length of the slash list, applied after sorting.
constexpr int CommandLimit = 8;

// A missing key and a non-string value both yield an empty string.
QString string(const QJsonObject &o, QLatin1StringView key)
{
    const QJsonValue v = o.value(key);
    return v.isString() ? v.toString() : QString();
}

} // namespace

QString ServerCommand::syntax() const
{
    // Example: name "ban" with a required "user" and an optional "reason" gives "/ban <user>
    // [reason]".
    QString out = u'/' + name;
    for (const Option &option : options) {
        out += u' ';
        out += option.required ? u'<' + option.name + u'>' : u'[' + option.name + u']';
    }
    return out;
}

QList<ServerCommand> ServerCommand::listFromJson(const QJsonArray &array)
{
    QList<ServerCommand> out;
    for (const QJsonValue &value : array) {
        // A non-object entry becomes an empty object, so its id is empty and it is skipped below.
        const QJsonObject o = value.toObject();
        ServerCommand command;
        command.id = string(o, QLatin1String("id"));
        command.name = string(o, QLatin1String("name"));
        if (command.id.isEmpty() || command.name.isEmpty())
            continue;
        command.description = string(o, QLatin1String("description"));
        command.botDisplayName = string(o, QLatin1String("botDisplayName"));
        command.botAvatarUrl = string(o, QLatin1String("botAvatarUrl"));
        const QJsonArray options = o.value(QLatin1String("options")).toArray();
        for (const QJsonValue &option : options) {
            const QJsonObject opt = option.toObject();
            // An option without a name keeps an empty name; a missing or non-boolean "required"
            // reads as false.
            command.options.append(
                Option{string(opt, QLatin1String("name")), opt.value(QLatin1String("required")).toBool()});
        }
        out.append(std::move(command));
    }
    return out;
}

std::optional<CommandToken> commandToken(const QString &text)
{
    // Leading white space is skipped: "  /ban x" has its slash at 2 and yields start 3 and end 6.
    qsizetype slash = 0;
    while (slash < text.size() && text.at(slash).isSpace())
        ++slash;
    // Blank text, or a first non-blank character other than "/", means there is no command.
    if (slash == text.size() || text.at(slash) != u'/')
        return std::nullopt;
    qsizetype end = slash + 1;
    while (end < text.size() && !text.at(end).isSpace())
        ++end;
    // A lone "/" yields an empty token whose start equals its end.
    return CommandToken{slash + 1, end};
}

std::optional<QString> commandQuery(const QString &text, qsizetype caret,
                                    std::optional<i18n::Language> language)
{
    const std::optional<CommandToken> token = commandToken(text);
    // The caret may sit just after the word's last character (caret == end); a caret past the
    // first space closes the list.
    if (!token || caret < token->start || caret > token->end)
        return std::nullopt;
    // Example: "/Ba" with the caret at 3 gives "ba"; the caret at 1 gives an empty query, which
    // lists every command.
    return i18n::lowerText(text.mid(token->start, caret - token->start).trimmed(), language);
}

QList<ServerCommand> commandSuggestions(const QList<ServerCommand> &commands, const QString &query,
                                        std::optional<i18n::Language> language)
{
    QList<ServerCommand> out;
    for (const ServerCommand &command : commands) {
        // The name is matched as stored, while description and bot name are lower-cased before the
        // check.
        if (query.isEmpty() || command.name.contains(query) ||
            i18n::lowerText(command.description, language).contains(query) ||
            i18n::lowerText(command.botDisplayName, language).contains(query))
            out.append(command);
    }
    // stable_sort keeps the input order for commands that are equal on all three keys.
    std::stable_sort(out.begin(), out.end(), [&](const ServerCommand &a, const ServerCommand &b) {
        const bool aStarts = a.name.startsWith(query);
        const bool bStarts = b.name.startsWith(query);
        // Names that start with the query come ahead of names that only contain it.
        if (aStarts != bStarts)
            return aStarts;
        if (const int byName = i18n::compareText(a.name, b.name, language); byName != 0)
            return byName < 0;
        return i18n::compareText(a.botDisplayName, b.botDisplayName, language) < 0;
    });
    // Truncating after the sort keeps the best eight.
    if (out.size() > CommandLimit)
        out.resize(CommandLimit);
    return out;
}

ParsedCommand parseCommand(const QString &text, std::optional<i18n::Language> language)
{
    const std::optional<CommandToken> token = commandToken(text);
    // Without a token the result has an empty name, which the struct defines as no command.
    if (!token)
        return {};
    ParsedCommand parsed;
    parsed.name = i18n::lowerText(text.mid(token->start, token->end - token->start).trimmed(), language);
    // The arguments are everything after the command word, trimmed: "/ban  bob " gives name "ban"
    // and arguments "bob".
    parsed.arguments = text.mid(token->end).trimmed();
    return parsed;
}

std::optional<ServerCommand> resolveCommand(const QList<ServerCommand> &commands, const QString &parsedName,
                                            const QString &selectedId)
{
    if (parsedName.isEmpty())
        return std::nullopt;
    // A selection wins only while its name still equals what was typed, so changing the word after
    // picking drops the selection.
    if (!selectedId.isEmpty()) {
        for (const ServerCommand &command : commands) {
            if (command.id == selectedId && command.name == parsedName)
                return command;
        }
    }
    // Without a usable selection the name must be unique; a second match returns nullopt instead
    // of picking one.
    const ServerCommand *only = nullptr;
    for (const ServerCommand &command : commands) {
        if (command.name != parsedName)
            continue;
        if (only)
            return std::nullopt;
        only = &command;
    }
    return only ? std::optional<ServerCommand>(*only) : std::nullopt;
}

int commandsNamed(const QList<ServerCommand> &commands, const QString &name)
{
    // An exact, case-sensitive count; a result above one is the case where resolveCommand returns
    // nothing unless a selection matches.
    return int(std::count_if(commands.cbegin(), commands.cend(),
                             [&](const ServerCommand &command) { return command.name == name; }));
}
