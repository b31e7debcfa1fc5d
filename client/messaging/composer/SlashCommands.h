#pragma once

#include "i18n/TextDictionary.h"

#include <QJsonArray>
#include <QList>
#include <QString>

#include <optional>

// A bot command of a server, as the server snapshot lists it.
struct ServerCommand
{
    struct Option
    {
        QString name;
        bool required = false;
        bool operator==(const Option &) const = default;
    };
    QString id;
    QString name; // the word typed after "/"
    QString description;
    QString botDisplayName;
    QString botAvatarUrl; // empty: none
    QList<Option> options;

    // "/" + name, then each option as <name> when required or [name] when optional.
    QString syntax() const;
    bool operator==(const ServerCommand &) const = default;

    // Entries without an id or a name are skipped.
    static QList<ServerCommand> listFromJson(const QJsonArray &array);
};

// Where the command word sits: the draft's first non-blank character is "/" and the word
// runs from the character after it to the first white space or the end.
struct CommandToken
{
    qsizetype start = 0; // after the "/"
    qsizetype end = 0;   // exclusive
};
std::optional<CommandToken> commandToken(const QString &text);

// The query of the slash list: the token's text up to the caret, trimmed and lower-cased,
// while the caret lies inside the token (both ends included); nullopt otherwise.
std::optional<QString> commandQuery(const QString &text, qsizetype caret,
                                    std::optional<i18n::Language> language = std::nullopt);

// Commands offered for a query: name containing it, or lower-cased description or bot name
// containing it (all for an empty query); names starting with it first, then by name and
// bot name in locale order; at most 8.
QList<ServerCommand> commandSuggestions(const QList<ServerCommand> &commands, const QString &query,
                                        std::optional<i18n::Language> language = std::nullopt);

// The draft read for a send: the lower-cased name after a leading "/" and the trimmed rest.
struct ParsedCommand
{
    QString name; // empty: no command
    QString arguments;
};
ParsedCommand parseCommand(const QString &text, std::optional<i18n::Language> language = std::nullopt);

// The selected command when its name is the parsed one, else the one command with that
// exact name, else none.
std::optional<ServerCommand> resolveCommand(const QList<ServerCommand> &commands, const QString &parsedName,
                                            const QString &selectedId);

// How many commands carry exactly this name.
int commandsNamed(const QList<ServerCommand> &commands, const QString &name);
