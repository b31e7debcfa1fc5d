#pragma once

#include "i18n/TextDictionary.h"
#include "mentions/MentionTokens.h"
#include "records/Server.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// One entry of the mention list: a member or a role.
struct MentionSuggestion
{
    QString id;
    MentionKind kind = MentionKind::User;
    QString label;
    QString secondaryLabel; // "@" + username, or the role-type text
    QString avatarUrl;      // users
    QString colorHex;       // empty: none
    PresenceStatus status = PresenceStatus::Offline;
    bool operator==(const MentionSuggestion &) const = default;
};

// The colour of a member's highest coloured role (position, then name in locale order),
// the server's default role left out; empty when there is none.
QString memberColor(const ServerMember &member, const QList<Role> &roles,
                    std::optional<i18n::Language> language = std::nullopt);

// Who can be mentioned in the active server, prepared once for many queries: names
// lower-cased and sort keys taken in one language, so a keystroke only compares.
class MentionDirectory
{
public:
    MentionDirectory() = default;
    // `currentUserId` is never offered; `roleTypeLabel` is the secondary text of roles.
    MentionDirectory(const QList<ServerMember> &members, const QList<Role> &roles,
                     const QString &currentUserId, const QString &roleTypeLabel,
                     std::optional<i18n::Language> language = std::nullopt);

    // Users (only for a non-blank query, at most 8, by shown name) then roles (at most 8
    // for an empty query, else 5, by position then name) whose names start with the query.
    QList<MentionSuggestion> suggestions(const QString &query) const;

    // Labels of tokens as the draft shows them: the member's shown name, the role's name.
    MentionResolver resolver(const QString &userFallback, const QString &roleFallback) const;

private:
    struct User
    {
        MentionSuggestion item;
        QString nickname, displayName, username; // lower-cased
        QByteArray sortKey;
    };
    struct RoleEntry
    {
        MentionSuggestion item;
        QString name; // lower-cased
        int position = 0;
        QByteArray sortKey;
        bool offered = false; // mentionable and not the default role
    };
    QList<User> m_users;      // every member, the current user included (labels)
    QList<RoleEntry> m_roles; // every role (labels), sorted for the list
    QString m_currentUserId;
    std::optional<i18n::Language> m_language;
};
