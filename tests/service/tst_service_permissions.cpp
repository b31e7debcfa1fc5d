// The service's permission rule on its own: roles, then category rules, then channel
// rules, each level Everyone / roles / member with deny before allow; owner and
// Administrator hold everything.

#include "service/Permissions.h"

#include <QTest>

using namespace parlora::service;
using P = Permission;

// These declarations let QTest's addColumn and QFETCH carry grants, permission sets and rule lists
// as row data. Without them the data-driven test below does not compile.
Q_DECLARE_METATYPE(parlora::service::PermissionSet)
Q_DECLARE_METATYPE(parlora::service::MemberGrant)
Q_DECLARE_METATYPE(QList<parlora::service::PermissionRule>)

namespace parlora::service {
// QCOMPARE finds this overload by argument-dependent lookup in the type's namespace and prints
// both sides with it when two permission sets differ. QTest frees the returned string with
// delete[], so it is copied with qstrdup.
char *toString(const PermissionSet &set)
{
    // Names come in enumeration order, so {Stream, Administrator} prints as "Administrator
    // Stream".
    return qstrdup(qPrintable(set.names().join(QLatin1Char(' '))));
}
} // namespace parlora::service

namespace {

// Role ids are plain strings matched against a rule's role id. member() gives every grant
// everyoneRole unless a row passes other ids.
constexpr QLatin1String everyoneRole("role-everyone");
constexpr QLatin1String modRole("role-mod");
constexpr QLatin1String otherRole("role-other");

// Builds the grant for "user-1", the id that the user() rules target. `roles` is the permission
// set the member's roles already give, `roleIds` the roles held, and `owner` the ownership flag.
MemberGrant member(PermissionSet roles, QSet<QString> roleIds = {everyoneRole}, bool owner = false)
{
    return {QStringLiteral("user-1"), owner, std::move(roleIds), roles};
}

// An Everyone rule carries neither a role id nor a member id. Deny defaults to empty, so most rows
// only name what they allow.
PermissionRule everyone(PermissionSet allow, PermissionSet deny = {})
{
    return {RuleTarget::Everyone, {}, {}, allow, deny};
}

// Only the role id slot is filled, so the rule counts only for grants whose roleIds contain `id`.
PermissionRule role(const QString &id, PermissionSet allow, PermissionSet deny = {})
{
    return {RuleTarget::Role, id, {}, allow, deny};
}

// Only the member id slot is filled, so the rule counts only when `id` equals the grant's user id.
PermissionRule user(const QString &id, PermissionSet allow, PermissionSet deny = {})
{
    return {RuleTarget::Member, {}, id, allow, deny};
}

} // namespace

class TstServicePermissions : public QObject
{
    Q_OBJECT

private slots:
    void names()
    {
        QCOMPARE(permissionName(P::Administrator), "Administrator");
        QCOMPARE(permissionName(P::Stream), "Stream");
        // There is one name per permission: the name list of the full set has permissionCount
        // entries.
        QCOMPARE(PermissionSet::all().names().size(), permissionCount);
        const PermissionSet set{P::Stream, P::ViewChannel, P::Administrator};
        // Listed in the order of the enumeration, whatever the order of the input.
        QCOMPARE(set.names(), (QStringList{"Administrator", "ViewChannel", "Stream"}));
        QCOMPARE(PermissionSet::fromJson(set.toJson()), set);
        // A name in the wrong case makes the whole list unreadable, not just that entry.
        QCOMPARE(PermissionSet::fromJson({"ViewChannel", "viewchannel"}), std::nullopt);
        // A non-string entry also refuses the whole list.
        QCOMPARE(PermissionSet::fromJson({"ViewChannel", 3}), std::nullopt);
        // All 32 bits set collapse to exactly the known permissions.
        QCOMPARE(PermissionSet(0xffffffffu), PermissionSet::all()); // unknown bits are dropped
    }

    void channelPermissions_data()
    {
        QTest::addColumn<MemberGrant>("grant");
        QTest::addColumn<QList<PermissionRule>>("categoryRules");
        QTest::addColumn<QList<PermissionRule>>("channelRules");
        QTest::addColumn<PermissionSet>("expected");

        // base is what the member's roles give in every row that does not pass its own set.
        const PermissionSet base{P::ViewChannel, P::SendMessages};
        const QSet<QString> mod{everyoneRole, modRole};
        const QList<PermissionRule> none;

        QTest::newRow("no rules: the roles' union") << member(base) << none << none << base;
        // Everything is denied to everyone at the category and to the member at the channel, yet
        // the owner still ends with the full set.
        QTest::newRow("owner beats every deny")
            << member({}, {everyoneRole}, true) << QList{everyone({}, PermissionSet::all())}
            << QList{user("user-1", {}, PermissionSet::all())} << PermissionSet::all();
        // Administrator among the role permissions yields the full set, even though both levels
        // deny ViewChannel.
        QTest::newRow("Administrator beats every deny")
            << member({P::Administrator}) << QList{everyone({}, {P::ViewChannel})}
            << QList{user("user-1", {}, {P::ViewChannel})} << PermissionSet::all();
        QTest::newRow("role allow for a role the member holds")
            << member(base, mod) << none << QList{role(modRole, {P::ManageMessages})}
            << (base | PermissionSet{P::ManageMessages});
        // The mod rule is skipped because member() holds only everyoneRole here.
        QTest::newRow("role allow for a role the member lacks")
            << member(base) << none << QList{role(modRole, {P::ManageMessages})} << base;
        // The channel level is applied after the category. The category deny removes SendMessages,
        // the channel allow puts it back, and base is left.
        QTest::newRow("category deny, channel allow")
            << member(base) << QList{everyone({}, {P::SendMessages})} << QList{everyone({P::SendMessages})}
            << base;
        // With no channel rules the category deny stands: base minus SendMessages leaves
        // ViewChannel alone.
        QTest::newRow("category deny stays without a channel rule")
            << member(base) << QList{everyone({}, {P::SendMessages})} << none
            << PermissionSet{P::ViewChannel};
        // The later level wins even over a narrower target: the category's member allow adds
        // Speak, and the channel's Everyone deny takes it away again.
        QTest::newRow("category member allow, channel everyone deny")
            << member(base) << QList{user("user-1", {P::Speak})} << QList{everyone({}, {P::Speak})} << base;
        // Within one level the member rule comes after the role rule. mod allows Speak and denies
        // SendMessages, then user-1 allows SendMessages and denies Speak, so base is left.
        QTest::newRow("member rule over role rule") << member(base, mod) << none
                                                    << QList{role(modRole, {P::Speak}, {P::SendMessages}),
                                                             user("user-1", {P::SendMessages}, {P::Speak})}
                                                    << base;
        QTest::newRow("another member's rule does not apply")
            << member(base) << none << QList{user("user-2", {}, {P::SendMessages})} << base;
        // Within a level, role rules come after Everyone rules, so mod's deny removes the Speak
        // that Everyone gave.
        QTest::newRow("role rule over everyone rule")
            << member(base, mod) << none << QList{everyone({P::Speak}), role(modRole, {}, {P::Speak})}
            << base;
        // Two role rules of one level are merged, and one role's allow beats another role's deny,
        // so Speak is added to base.
        QTest::newRow("roles of one level: allow wins over deny")
            << member(base, {everyoneRole, modRole, otherRole}) << none
            << QList{role(modRole, {}, {P::Speak}), role(otherRole, {P::Speak})}
            << (base | PermissionSet{P::Speak});
        // Losing ViewChannel does not strip the other permissions from the computed set:
        // SendMessages stays.
        QTest::newRow("ViewChannel hidden by the category")
            << member(base) << QList{everyone({}, {P::ViewChannel})} << none
            << PermissionSet{P::SendMessages};
        // The role rule in the same category level restores the ViewChannel that the Everyone rule
        // removed.
        QTest::newRow("ViewChannel back for a role")
            << member(base, mod) << QList{everyone({}, {P::ViewChannel}), role(modRole, {P::ViewChannel})}
            << none << base;
    }

    void channelPermissions()
    {
        QFETCH(MemberGrant, grant);
        QFETCH(QList<PermissionRule>, categoryRules);
        QFETCH(QList<PermissionRule>, channelRules);
        QFETCH(PermissionSet, expected);
        QCOMPARE(permissions::channelPermissions(grant, categoryRules, channelRules), expected);
    }

    void serverPermissions()
    {
        const PermissionSet roles{P::CreateInvites, P::ViewChannel};
        // At server level only roles count: a plain member gets exactly the roles' set, while the
        // owner and an Administrator get everything.
        QCOMPARE(permissions::serverPermissions(member(roles)), roles);
        QCOMPARE(permissions::serverPermissions(member({}, {everyoneRole}, true)), PermissionSet::all());
        QCOMPARE(permissions::serverPermissions(member({P::Administrator})), PermissionSet::all());
    }
};

QTEST_GUILESS_MAIN(TstServicePermissions)
#include "tst_service_permissions.moc"
