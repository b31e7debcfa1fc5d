#pragma once

#include <QJsonArray>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace parlora::service {

// The server permissions; the value is the bit of a PermissionSet (and of the stored
// masks), so new names are only ever appended.
enum class Permission : std::uint8_t
{
    Administrator,
    ManageServerSettings,
    CreateInvites,
    ManageInvites,
    CreateChannels,
    EditChannels,
    DeleteChannels,
    ManageChannelOrder,
    ManageRoles,
    KickMembers,
    MuteMembers,
    MoveMembers,
    ManageMessages,
    AddReactions,
    ManageReactions,
    ManageCustomEmoji,
    UseExternalEmoji,
    BanMembers,
    TimeoutMembers,
    ViewChannel,
    SendMessages,
    ReadMessageHistory,
    Connect,
    Speak,
    Stream,
};

inline constexpr int permissionCount = 25;

// A set of permissions as a bit mask.
class PermissionSet
{
public:
    constexpr PermissionSet() = default;
    constexpr explicit PermissionSet(std::uint32_t bits) : m_bits(bits & allBits) {}
    constexpr PermissionSet(std::initializer_list<Permission> permissions)
    {
        for (Permission p : permissions)
            m_bits |= bit(p);
    }

    static constexpr PermissionSet all() { return PermissionSet(allBits); }

    constexpr std::uint32_t bits() const { return m_bits; }
    constexpr bool has(Permission p) const { return (m_bits & bit(p)) != 0; }
    constexpr bool isEmpty() const { return m_bits == 0; }

    constexpr PermissionSet operator|(PermissionSet other) const
    {
        return PermissionSet(m_bits | other.m_bits);
    }
    constexpr PermissionSet operator-(PermissionSet other) const
    {
        return PermissionSet(m_bits & ~other.m_bits);
    }
    constexpr PermissionSet &operator|=(PermissionSet other)
    {
        m_bits |= other.m_bits;
        return *this;
    }
    constexpr bool operator==(const PermissionSet &) const = default;

    // The names in the order of Permission.
    QJsonArray toJson() const;
    QStringList names() const;
    // The set of a JSON array of names; nullopt when an entry is not a known name.
    static std::optional<PermissionSet> fromJson(const QJsonArray &names);

private:
    static constexpr std::uint32_t allBits = (std::uint32_t(1) << permissionCount) - 1;
    static constexpr std::uint32_t bit(Permission p) { return std::uint32_t(1) << unsigned(p); }
    std::uint32_t m_bits = 0;
};

QString permissionName(Permission permission);
std::optional<Permission> permissionFromName(const QString &name);

// What a fresh server's default role grants.
PermissionSet defaultEveryonePermissions();

// Whom a category or channel rule is for.
enum class RuleTarget : std::uint8_t
{
    Everyone,
    Role,
    Member,
};

QString ruleTargetName(RuleTarget target);
std::optional<RuleTarget> ruleTargetFromName(const QString &name);

// One permission rule of a category or channel.
struct PermissionRule
{
    RuleTarget target = RuleTarget::Everyone;
    QString roleId; // for RuleTarget::Role
    QString userId; // for RuleTarget::Member
    PermissionSet allow;
    PermissionSet deny;
};

// Who asks: the user, whether they own the server, the ids of their roles (the default
// role included) and the union of those roles' permissions.
struct MemberGrant
{
    QString userId;
    bool isOwner = false;
    QSet<QString> roleIds;
    PermissionSet rolePermissions;
};

// The permission rule of the service, free of storage:
// - the owner and every holder of Administrator have every permission;
// - otherwise the base is the union of the member's roles, then the category's rules,
//   then the channel's rules apply; on each level the Everyone rule first, then the
//   union of the rules for the member's roles, then the rule for the member, each
//   removing its denied permissions before adding its allowed ones.
namespace permissions {

PermissionSet serverPermissions(const MemberGrant &member);
// The permissions after applying one level of rules to `base`.
PermissionSet applyRules(PermissionSet base, const MemberGrant &member, const QList<PermissionRule> &rules);
// In a category (channelRules empty) or in a channel (its category's rules, if any,
// then its own).
PermissionSet channelPermissions(const MemberGrant &member, const QList<PermissionRule> &categoryRules,
                                 const QList<PermissionRule> &channelRules);
// One level of rules standing for a category's rules followed by a channel's: per target the
// category's rule, then the channel's. Exact for the usual shapes (one side per target, or
// rules of one kind); callers that must be exact compare the outcome for their members.
QList<PermissionRule> flattenRules(const QList<PermissionRule> &categoryRules,
                                   const QList<PermissionRule> &channelRules);

} // namespace permissions

} // namespace parlora::service
