// The pure rules of conversations as tables: titles, the inbox's last line, the selection
// rule, the label of shared servers, the invite a message carries and the invite card's state.

#include "conversations/ConversationRules.h"
#include "conversations/DirectContact.h"
#include "conversations/InviteCards.h"
#include "timeline/TimelineRules.h"

#include <QTest>

namespace {

// Builds a member from an id and a display name, with the username set to the lower-cased name, so
// "Ann" gets the username "ann".
ConversationMember member(const QString &id, const QString &name)
{
    ConversationMember m;
    m.userId = id;
    m.displayName = name;
    m.username = name.toLower();
    return m;
}

} // namespace

class TstConversationRules : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives a conversation type as an int, a raw name, member display names in order and
    // the expected title. The rows show that a trimmed name wins. A blank name falls back to the
    // first three names joined by ", " for a group, or to the other member for a direct
    // conversation. "fallback" is expected when there are no members at all.
    void title_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("members");
        QTest::addColumn<QString>("expected");
        // Four names, so the "first three" row shows that the fourth one, "Cy", is dropped.
        const QStringList four{"Me", "Ann", "Bo", "Cy"};
        QTest::newRow("named group") << int(ConversationType::Group) << "  Crew " << four << "Crew";
        QTest::newRow("blank name, first three of a group")
            << int(ConversationType::Group) << "   " << four << "Me, Ann, Bo";
        QTest::newRow("group of two")
            << int(ConversationType::Group) << "" << QStringList{"Me", "Ann"} << "Me, Ann";
        QTest::newRow("empty group") << int(ConversationType::Group) << "" << QStringList{} << "fallback";
        QTest::newRow("direct: the other member")
            << int(ConversationType::Direct) << "" << QStringList{"Me", "Ann"} << "Ann";
        // A direct conversation holding only the current user is titled with that user's own name,
        // not the fallback.
        QTest::newRow("direct with oneself only")
            << int(ConversationType::Direct) << "" << QStringList{"Me"} << "Me";
        QTest::newRow("direct without members")
            << int(ConversationType::Direct) << "" << QStringList{} << "fallback";
    }
    void title()
    {
        QFETCH(int, type);
        QFETCH(QString, name);
        QFETCH(QStringList, members);
        QFETCH(QString, expected);
        Conversation c;
        c.type = ConversationType(type);
        c.name = name;
        // Only "Me" gets the id "me", which matches the current user id passed to title. Every
        // other member uses its name as its id, so a direct conversation can tell which member is
        // the other one.
        for (const QString &m : members)
            c.members.append(member(m == "Me" ? "me" : m, m));
        QCOMPARE(conversations::title(c, "me", "fallback"), expected);
    }

    // The content is cut, not the author's name: 56 characters stay whole, 57 become 55 and "…".
    void lastLine_data()
    {
        // The author is always "Ann", so every non-empty result starts with the prefix "Ann: ",
        // and the cut applies only to the content after it.
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no message") << QString() << QString();
        // Runs of spaces, newlines and tabs collapse to one space and the ends are trimmed: "  a
        // \n\t b  " becomes "a b".
        QTest::newRow("runs of blanks") << "  a \n\t b  "
                                        << "Ann: a b";
        QTest::newRow("56 characters") << QString(56, 'x') << "Ann: " + QString(56, 'x');
        // 57 characters are over the limit of 56, so 55 remain and U+2026 is added, giving 56
        // characters of content.
        QTest::newRow("57 characters") << QString(57, 'x') << "Ann: " + QString(55, 'x') + QChar(0x2026);
        // After collapsing, the content is 54 x, one blank and 10 y, which is 65 characters.
        // Cutting to 55 leaves 54 x and a trailing blank. The expected text shows that this blank
        // is dropped before the ellipsis.
        QTest::newRow("blank at the cut")
            << QString(54, 'x') + "   " + QString(10, 'y') << "Ann: " + QString(54, 'x') + QChar(0x2026);
    }
    void lastLine()
    {
        QFETCH(QString, content);
        QFETCH(QString, expected);
        Conversation c;
        // A null content leaves lastMessage unset, so the empty expected result covers a
        // conversation without any message.
        if (!content.isNull())
            c.lastMessage = ConversationLastMessage{"ann", "Ann", content};
        QCOMPARE(conversations::lastLine(c), expected);
    }

    // Each row gives conversation ids sorted newest first, the current selection, whether a draft
    // is open, the draft's conversation id if it has one, and the expected change.
    void selectionRule_data()
    {
        QTest::addColumn<QStringList>("sorted");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("draft");
        QTest::addColumn<QString>("draftConversation");
        QTest::addColumn<QString>("expected"); // "-" = no change, "" = clear
        QTest::newRow("no conversations clears") << QStringList{} << "c1" << false << ""
                                                 << "";
        QTest::newRow("no conversations, nothing selected") << QStringList{} << "" << false << ""
                                                            << "-";
        QTest::newRow("nothing selected takes the newest") << QStringList{"c2", "c1"} << "" << false << ""
                                                           << "c2";
        QTest::newRow("selected gone takes the newest") << QStringList{"c2", "c1"} << "c9" << false << ""
                                                        << "c2";
        QTest::newRow("selected kept") << QStringList{"c2", "c1"} << "c1" << false << ""
                                       << "-";
        // An open draft with a conversation selects that conversation. In the next row, a draft
        // without one gives no change even though conversations exist, so the newest is not taken.
        QTest::newRow("draft with a conversation selects it") << QStringList{"c2", "c1"} << "" << true << "c1"
                                                              << "c1";
        QTest::newRow("draft without one keeps nothing selected") << QStringList{"c2"} << "" << true << ""
                                                                  << "-";
    }
    void selectionRule()
    {
        QFETCH(QStringList, sorted);
        QFETCH(QString, selected);
        QFETCH(bool, draft);
        QFETCH(QString, draftConversation);
        QFETCH(QString, expected);
        const std::optional<QString> change =
            conversations::selectionChange(sorted, selected, draft, draftConversation);
        // selectionChange returns no value to keep the selection and an empty string to clear it.
        // Mapping no value to "-" lets one string column hold all three outcomes.
        QCOMPARE(change ? *change : QStringLiteral("-"), expected);
    }

    // With no names the label is a fixed text. One or two names are shown whole. More names show
    // the first two and "+N" for the rest, so five names give "A, B +3".
    void sharedServerLabel_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << QStringList{} << "Ortak sunucu yok";
        QTest::newRow("one") << QStringList{"Alpha"} << "Alpha";
        QTest::newRow("two") << QStringList{"Alpha", "Beta"} << "Alpha ve Beta";
        QTest::newRow("three") << QStringList{"Alpha", "Beta", "Gamma"} << "Alpha, Beta +1";
        QTest::newRow("five") << QStringList{"A", "B", "C", "D", "E"} << "A, B +3";
    }
    void sharedServerLabel()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, expected);
        QCOMPARE(conversations::sharedServerLabel(names), expected);
        // A contact sorts its servers by name and lists each once.
        QList<SharedServer> servers;
        // The servers are fed in reverse and the first of them is appended again. For example
        // {Alpha, Beta, Gamma} becomes Gamma, Beta, Alpha, Gamma. The second check then passes
        // only if sortedServers restores name order and drops the repeat.
        for (auto it = names.crbegin(); it != names.crend(); ++it)
            servers.append({*it, *it});
        if (!servers.isEmpty())
            servers.append(servers.first());
        DirectContact contact;
        contact.sharedServers = contacts::sortedServers(servers);
        QCOMPARE(contact.sharedServerLabel(), expected);
    }

    // The prefix must start the trimmed content, and the code after it is trimmed too. A blank
    // code, or any text before the prefix, gives an empty result.
    void inviteCode_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("code");
        QTest::newRow("invite") << "parlora-invite:abc123"
                                << "abc123";
        QTest::newRow("blanks around") << "  parlora-invite:  abc123  "
                                       << "abc123";
        QTest::newRow("prefix and blanks only") << "parlora-invite:   "
                                                << "";
        QTest::newRow("text before") << "see parlora-invite:abc"
                                     << "";
        QTest::newRow("plain text") << "hello"
                                    << "";
    }
    void inviteCode()
    {
        QFETCH(QString, content);
        QFETCH(QString, code);
        QCOMPARE(timeline::inviteCode(content), code);
    }

    void inviteCardState_data()
    {
        QTest::addColumn<QString>("expiresAt");
        QTest::addColumn<int>("maxUses"); // -1: none
        QTest::addColumn<int>("useCount");
        QTest::addColumn<int>("state");
        // The expiry equals the fixed now and already counts as expired, so the boundary is
        // inclusive.
        QTest::newRow("expired at now")
            << "2026-01-01T12:00:00.000Z" << -1 << 0 << int(InviteCards::State::Expired);
        QTest::newRow("used up") << "" << 3 << 3 << int(InviteCards::State::UsedUp);
        // A limit of 0 behaves like no limit: 9 uses still give Permanent, not UsedUp.
        QTest::newRow("limit 0 is none") << "" << 0 << 9 << int(InviteCards::State::Permanent);
        // An expiry one day after now gives Temporary, and 1 use of 5 is not used up.
        QTest::newRow("expires later")
            << "2026-01-02T12:00:00.000Z" << 5 << 1 << int(InviteCards::State::Temporary);
        QTest::newRow("permanent") << "" << -1 << 0 << int(InviteCards::State::Permanent);
    }
    void inviteCardState()
    {
        QFETCH(QString, expiresAt);
        QFETCH(int, maxUses);
        QFETCH(int, useCount);
        QFETCH(int, state);
        InvitePreview preview;
        // An empty expiry and a negative maxUses leave the optional fields unset. This keeps "no
        // limit" apart from a limit of zero.
        if (!expiresAt.isEmpty())
            preview.expiresAt = expiresAt;
        if (maxUses >= 0)
            preview.maxUses = maxUses;
        preview.useCount = useCount;
        // A fixed now keeps the expiry rows independent of the clock.
        const QDateTime now = QDateTime::fromString("2026-01-01T12:00:00.000Z", Qt::ISODateWithMs);
        QCOMPARE(int(InviteCards::stateOf(preview, now)), state);
    }
};

QTEST_GUILESS_MAIN(TstConversationRules)
#include "tst_conversation_rules.moc"
