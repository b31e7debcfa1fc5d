/*
 * Maps permissions and rule targets to and from their stored names, and computes effective
 * permissions from a member's roles and the category and channel rules. applyRules is the
 * single-level step, and channelPermissions chains it over the category rules and then the channel
 * rules. flattenRules folds both levels into one list that is meant to give the same result
 * through a single applyRules call. The owner and holders of Administrator skip the rules
 * altogether.
 */
#include "service/Permissions.h"

#include <algorithm>
#include <array>

namespace parlora::service {

namespace {

// Indexed by the Permission value, so the entries must follow the enum order one for one.
constexpr std::array<const char *, permissionCount> names{
    "Administrator",    "ManageServerSettings", "CreateInvites",   "ManageInvites",
    "CreateChannels",   "EditChannels",         "DeleteChannels",  "ManageChannelOrder",
    "ManageRoles",      "KickMembers",          "MuteMembers",     "MoveMembers",
    "ManageMessages",   "AddReactions",         "ManageReactions", "ManageCustomEmoji",
    "UseExternalEmoji", "BanMembers",           "TimeoutMembers",  "ViewChannel",
    "SendMessages",     "ReadMessageHistory",   "Connect",         "Speak",
    "Stream",
};

} // namespace

QString permissionName(Permission permission)
{
    // std::array::at throws std::out_of_range for a value past the last permission.
    return QLatin1String(names.at(std::size_t(permission)));
}

std::optional<Permission> permissionFromName(const QString &name)
{
    // A linear scan with an exact, case-sensitive match.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (name == QLatin1String(names.at(i)))
            return Permission(i);
    }
    return std::nullopt;
}

QStringList PermissionSet::names() const
{
    QStringList list;
    for (int i = 0; i < permissionCount; ++i) {
        if (has(Permission(i)))
            list.append(permissionName(Permission(i)));
    }
    return list;
}

QJsonArray PermissionSet::toJson() const
{
    return QJsonArray::fromStringList(names());
}

std::optional<PermissionSet> PermissionSet::fromJson(const QJsonArray &list)
{
    PermissionSet set;
    for (const QJsonValue &value : list) {
        // A non-string entry or an unknown name rejects the whole array; an empty array gives the
        // empty set.
        const auto permission = value.isString() ? permissionFromName(value.toString()) : std::nullopt;
        if (!permission)
            return std::nullopt;
        set |= PermissionSet{*permission};
    }
    return set;
}

PermissionSet defaultEveryonePermissions()
{
    using P = Permission;
    return {P::CreateInvites, P::AddReactions, P::UseExternalEmoji,
            P::ViewChannel,   P::SendMessages, P::ReadMessageHistory,
            P::Connect,       P::Speak,        P::Stream};
}

QString ruleTargetName(RuleTarget target)
{
    switch (target) {
    case RuleTarget::Everyone:
        return QStringLiteral("Everyone");
    case RuleTarget::Role:
        return QStringLiteral("Role");
    case RuleTarget::Member:
        return QStringLiteral("Member");
    }
    // Reached only for a value outside the enum; the empty name then matches nothing in
    // ruleTargetFromName.
    return {};
}

std::optional<RuleTarget> ruleTargetFromName(const QString &name)
{
    for (RuleTarget target : {RuleTarget::Everyone, RuleTarget::Role, RuleTarget::Member}) {
        if (name == ruleTargetName(target))
            return target;
    }
    return std::nullopt;
}

namespace permissions {

namespace {

bool isAllPowerful(const MemberGrant &member)
{
    return member.isOwner || member.rolePermissions.has(Permission::Administrator);
}

} // namespace

PermissionSet serverPermissions(const MemberGrant &member)
{
    return isAllPowerful(member) ? PermissionSet::all() : member.rolePermissions;
}

PermissionSet applyRules(PermissionSet base, const MemberGrant &member, const QList<PermissionRule> &rules)
{
    PermissionSet roleAllow;
    PermissionSet roleDeny;
    const PermissionRule *everyone = nullptr;
    const PermissionRule *own = nullptr;
    // Only the last Everyone rule and the last rule for this member count, because each match
    // overwrites the pointer; every matching role rule is merged.
    for (const PermissionRule &rule : rules) {
        switch (rule.target) {
        case RuleTarget::Everyone:
            everyone = &rule;
            break;
        case RuleTarget::Role:
            if (member.roleIds.contains(rule.roleId)) {
                roleAllow |= rule.allow;
                roleDeny |= rule.deny;
            }
            break;
        case RuleTarget::Member:
            if (rule.userId == member.userId)
                own = &rule;
            break;
        }
    }
    PermissionSet result = base;
    if (everyone)
        result = (result - everyone->deny) | everyone->allow;
    // All role denies are removed before all role allows are added, so one role's allow beats
    // another role's deny. Example: base {SendMessages}, role A denies it, role B allows it, and
    // the result keeps SendMessages.
    result = (result - roleDeny) | roleAllow;
    if (own)
        result = (result - own->deny) | own->allow;
    return result;
}

PermissionSet channelPermissions(const MemberGrant &member, const QList<PermissionRule> &categoryRules,
                                 const QList<PermissionRule> &channelRules)
{
    // Checked before any rule, so no deny reaches the owner or an Administrator.
    if (isAllPowerful(member))
        return PermissionSet::all();
    return applyRules(applyRules(member.rolePermissions, member, categoryRules), member, channelRules);
}

QList<PermissionRule> flattenRules(const QList<PermissionRule> &categoryRules,
                                   const QList<PermissionRule> &channelRules)
{
    const auto sameTarget = [](const PermissionRule &a, const PermissionRule &b) {
        return a.target == b.target && (a.target != RuleTarget::Role || a.roleId == b.roleId) &&
               (a.target != RuleTarget::Member || a.userId == b.userId);
    };
    QList<PermissionRule> merged = categoryRules;
    for (const PermissionRule &rule : channelRules) {
        // A channel rule is folded into the first category rule with the same target; role rules
        // match by roleId and member rules by userId, each only within its own kind.
        const auto it = std::find_if(merged.begin(), merged.end(),
                                     [&](const PermissionRule &other) { return sameTarget(other, rule); });
        if (it == merged.end()) {
            merged.append(rule);
            continue;
        }
        // (x - d1 | a1) - d2 | a2 == x - (d1 | d2) | ((a1 - d2) | a2)
        it->allow = (it->allow - rule.deny) | rule.allow;
        it->deny |= rule.deny;
    }
    return merged;
}

} // namespace permissions

} // namespace parlora::service
