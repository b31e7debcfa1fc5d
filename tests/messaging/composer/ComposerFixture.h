/*
 * Builds the members, roles and bot commands that the composer tests feed to the directory and
 * command code. testId gives each record a 36-character id. Members take the tag a and roles take
 * the tag b, so a member and a role made from the same number never share an id.
 */
#pragma once

// Members, roles and commands of a small server for the composer tests.

#include "composer/MentionDirectory.h"
#include "composer/SlashCommands.h"
#include "records/Server.h"

#include <QString>

// An id of the token form: 36 characters of hexadecimal digits and "-".
inline QString testId(int n, QChar tag = u'a')
{
    // The id is the tag, then n zero-padded to seven digits, then a fixed 28-character tail, so
    // testId(1) is "a0000001-0000-4000-8000-000000000000". An n of eight or more digits makes the
    // id longer than 36 characters.
    return QStringLiteral("%1%2-0000-4000-8000-000000000000").arg(tag).arg(n, 7, 10, QChar(u'0'));
}

inline ServerMember testMember(int n, const QString &displayName, const QString &username,
                               std::optional<QString> nickname = std::nullopt, bool mentionsEnabled = true)
{
    ServerMember member;
    member.userId = testId(n, u'a');
    member.displayName = displayName;
    member.username = username;
    member.nickname = nickname;
    member.mentionsEnabled = mentionsEnabled;
    return member;
}

inline Role testRole(int n, const QString &name, int position, bool mentionable = true,
                     bool isDefault = false, std::optional<QString> color = std::nullopt)
{
    Role role;
    role.id = testId(n, u'b');
    role.name = name;
    role.position = position;
    role.mentionable = mentionable;
    role.isSystemDefault = isDefault;
    role.colorHex = color;
    return role;
}

inline ServerCommand testCommand(const QString &id, const QString &name, const QString &bot,
                                 const QString &description = {}, QList<ServerCommand::Option> options = {})
{
    return ServerCommand{id, name, description, bot, QString(), options};
}
