/*
 * Builds the searchable entries behind the mention list and the label tables behind rebuilt drafts
 * from one set of members and roles. The constructor lowers names and computes collation keys up
 * front, so suggestions only compares prefixes and keys. resolver copies the labels out, so the
 * directory is not needed afterwards.
 */
#include "composer/MentionDirectory.h"

#include "i18n/LocaleFormat.h"

#include <algorithm>

namespace {

// Up to 8 users per list. Roles are capped at 8 for a bare "@" and at 5 once a query follows it.
constexpr int UserLimit = 8;
constexpr int RoleLimitEmpty = 8;
constexpr int RoleLimit = 5;

} // namespace

// Picks the member's colored, non-default role with the highest position; a tie goes to the name
// that sorts first. Returns an empty string when no role qualifies. Example: colored roles at
// positions 2 and 5 give the one at 5, while a role at 7 with an empty color is skipped.
QString memberColor(const ServerMember &member, const QList<Role> &roles,
                    std::optional<i18n::Language> language)
{
    const Role *best = nullptr;
    for (const Role &role : roles) {
        if (role.isSystemDefault || !role.colorHex || role.colorHex->isEmpty() ||
            !member.roleIds.contains(role.id))
            continue;
        if (!best || role.position > best->position ||
            (role.position == best->position && i18n::compareText(role.name, best->name, language) < 0))
            best = &role;
    }
    return best ? *best->colorHex : QString();
}

MentionDirectory::MentionDirectory(const QList<ServerMember> &members, const QList<Role> &roles,
                                   const QString &currentUserId, const QString &roleTypeLabel,
                                   std::optional<i18n::Language> language)
    : m_currentUserId(currentUserId), m_language(language)
{
    m_users.reserve(members.size());
    for (const ServerMember &member : members) {
        User user;
        user.item = MentionSuggestion{member.userId,
                                      MentionKind::User,
                                      member.shownName(),
                                      QStringLiteral("@") + member.username,
                                      member.avatarUrl.value_or(QString()),
                                      memberColor(member, roles, language),
                                      member.status};
        // The current user and members with mentions off get no search keys. suggestions skips
        // them by their empty sortKey, while resolver still labels them.
        if (member.userId != currentUserId && member.mentionsEnabled) {
            user.nickname = member.nickname ? i18n::lowerText(*member.nickname, language) : QString();
            user.displayName = i18n::lowerText(member.displayName, language);
            user.username = i18n::lowerText(member.username, language);
            user.sortKey = i18n::collationKey(user.item.label, language);
        }
        m_users.append(std::move(user));
    }
    m_roles.reserve(roles.size());
    for (const Role &role : roles) {
        RoleEntry entry;
        entry.item = MentionSuggestion{role.id,
                                       MentionKind::Role,
                                       role.name,
                                       roleTypeLabel,
                                       QString(),
                                       role.colorHex.value_or(QString()),
                                       PresenceStatus::Offline};
        // Every role is kept for resolver's labels, but only mentionable, non-default ones are
        // offered.
        entry.offered = role.mentionable && !role.isSystemDefault;
        entry.name = i18n::lowerText(role.name, language);
        entry.position = role.position;
        entry.sortKey = i18n::collationKey(role.name, language);
        m_roles.append(std::move(entry));
    }
    // Higher position first, then by name. The sort is stable, so equal keys keep their input
    // order.
    std::stable_sort(m_roles.begin(), m_roles.end(), [](const RoleEntry &a, const RoleEntry &b) {
        return a.position != b.position ? a.position > b.position : a.sortKey < b.sortKey;
    });
}

QList<MentionSuggestion> MentionDirectory::suggestions(const QString &query) const
{
    // Surrounding blanks are dropped and the rest is lowered once, so " Al" searches for "al".
    const QString trimmed = query.trimmed();
    const QString lowered = i18n::lowerText(trimmed, m_language);
    QList<MentionSuggestion> out;
    // An empty query offers no users. Its empty prefix matches every offered role, so the list is
    // the first 8 roles in sorted order.
    if (!trimmed.isEmpty()) {
        QList<const User *> matches;
        for (const User &user : m_users) {
            if (user.sortKey.isEmpty()) // the current user, or mentions off
                continue;
            if (user.displayName.startsWith(lowered) || user.username.startsWith(lowered) ||
                (!user.nickname.isEmpty() && user.nickname.startsWith(lowered)))
                matches.append(&user);
        }
        const auto byName = [](const User *a, const User *b) { return a->sortKey < b->sortKey; };
        const qsizetype kept = std::min<qsizetype>(matches.size(), UserLimit);
        // Only the kept entries are sorted by name. Example: 12 matches give the 8 lowest
        // collation keys, in order.
        std::partial_sort(matches.begin(), matches.begin() + kept, matches.end(), byName);
        for (qsizetype i = 0; i < kept; ++i)
            out.append(matches.at(i)->item);
    }
    const int roleLimit = trimmed.isEmpty() ? RoleLimitEmpty : RoleLimit;
    int roles = 0;
    // Roles come after users, in position order, until the cap.
    for (const RoleEntry &role : m_roles) {
        if (roles == roleLimit)
            break;
        if (role.offered && role.name.startsWith(lowered)) {
            out.append(role.item);
            ++roles;
        }
    }
    return out;
}

MentionResolver MentionDirectory::resolver(const QString &userFallback, const QString &roleFallback) const
{
    // The tables cover all users and roles, including those never offered. A repeated id keeps the
    // last entry inserted.
    QHash<QString, MentionLabel> users, roles;
    for (const User &user : m_users)
        users.insert(user.item.id, MentionLabel{user.item.label, user.item.colorHex});
    for (const RoleEntry &role : m_roles)
        roles.insert(role.item.id, MentionLabel{role.item.label, role.item.colorHex});
    MentionResolver resolver;
    resolver.userFallback = userFallback;
    resolver.roleFallback = roleFallback;
    resolver.lookup = [users = std::move(users), roles = std::move(roles)](
                          MentionKind kind, const QString &id) -> std::optional<MentionLabel> {
        // Any kind other than Role is looked up among users. A miss returns nullopt; the fallbacks
        // are only stored on the resolver here.
        const QHash<QString, MentionLabel> &table = kind == MentionKind::Role ? roles : users;
        const auto it = table.constFind(id);
        return it == table.cend() ? std::nullopt : std::optional<MentionLabel>(*it);
    };
    return resolver;
}
