// The draft of the composer and the in-place editor: tokens, spans kept in step with
// edits, the mention trigger, suggestions (locale lower-casing and order), applying an
// item, the keys, and the slash command rules.

#include "ComposerFixture.h"
#include "composer/ComposerDraft.h"
#include "composer/SlashCommands.h"
#include "i18n/Localisation.h"
#include "mentions/MentionTokens.h"

#include <QTest>

using i18n::Language;

namespace {

// Alice and Role1 share the number 1 but not the tag, so their ids differ. Role1 is also the id
// that directory() gives the "mods" role.
const QString Alice = testId(1, u'a');
const QString Role1 = testId(1, u'b');

// Only Alice and Role1 resolve to labels. Any other id falls back to "mention" or "role", which is
// why the unknown user in tokens_data decodes to "@mention".
MentionResolver resolver()
{
    MentionResolver r;
    r.userFallback = QStringLiteral("mention");
    r.roleFallback = QStringLiteral("role");
    r.lookup = [](MentionKind kind, const QString &id) -> std::optional<MentionLabel> {
        if (kind == MentionKind::User && id == Alice)
            return MentionLabel{QStringLiteral("Alice"), QString()};
        if (kind == MentionKind::Role && id == Role1)
            return MentionLabel{QStringLiteral("mods"), QString()};
        return std::nullopt;
    };
    return r;
}

// Roles get a leading "&", so an expected list can tell a role from a user with the same label.
QStringList labels(const QList<MentionSuggestion> &items)
{
    QStringList out;
    for (const MentionSuggestion &item : items)
        out << (item.kind == MentionKind::Role ? QStringLiteral("&") : QString()) + item.label;
    return out;
}

// Joins name and bot as name@bot, so commands from two bots with the same name stay apart in a
// compared list.
QStringList names(const QList<ServerCommand> &commands)
{
    QStringList out;
    for (const ServerCommand &command : commands)
        out << command.name + u'@' + command.botDisplayName;
    return out;
}

// Each exclusion rule has a member or role here. Alan has mentions off, and member 5 ("Al Me") is
// the signed-in user. Albert shows as his nickname Zed, and Bob matches "al" only through his
// username alfa. Of the roles, everyone is the system default and alumni is not mentionable;
// suggestions_data shows that neither is ever offered.
std::shared_ptr<const MentionDirectory> directory(Language language = Language::En)
{
    QList<ServerMember> members{
        testMember(1, QStringLiteral("Alice"), QStringLiteral("alice")),
        testMember(2, QStringLiteral("Albert"), QStringLiteral("bert"), QStringLiteral("Zed")),
        testMember(3, QStringLiteral("Bob"), QStringLiteral("alfa")),
        testMember(4, QStringLiteral("Alan"), QStringLiteral("alan"), std::nullopt, false), // mentions off
        testMember(5, QStringLiteral("Al Me"), QStringLiteral("me")),                       // signed in
    };
    QList<Role> roles{testRole(1, QStringLiteral("mods"), 5), testRole(2, QStringLiteral("admins"), 9),
                      testRole(3, QStringLiteral("everyone"), 0, true, true),
                      testRole(4, QStringLiteral("alumni"), 1, false)};
    // testId(5, u'a') is Al Me's id, passed here as the signed-in user.
    return std::make_shared<const MentionDirectory>(members, roles, testId(5, u'a'), QStringLiteral("Role"),
                                                    language);
}

} // namespace

class ComposerDraftTest : public QObject
{
    Q_OBJECT

private slots:
    // Fixes the system locale before any slot runs, so each case starts from the same locale
    // whatever the machine's setting.
    void initTestCase() { i18n::setSystemLocale(QStringLiteral("en-US")); }

    // A token is "<@" or "<@&", then exactly 36 characters of hex digits and "-", then ">". Each
    // row that breaks the length or the alphabet stays plain text and yields no span.
    void tokens_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("spans");
        QTest::newRow("user") << "hi <@" + Alice + ">!"
                              << "hi @Alice!" << 1;
        QTest::newRow("role and unknown user") << "<@&" + Role1 + "> <@" + testId(9, u'a') + ">"
                                               << "@mods @mention" << 2;
        QTest::newRow("35-character id is text") << "<@" + Alice.left(35) + ">"
                                                 << "<@" + Alice.left(35) + ">" << 0;
        QTest::newRow("37 characters is text") << "<@" + Alice + "0>"
                                               << "<@" + Alice + "0>" << 0;
        QTest::newRow("other character is text") << "<@" + Alice.left(35) + "g>"
                                                 << "<@" + Alice.left(35) + "g>" << 0;
        // Upper-case hex still forms a token, but the lookup compares against the lower-case
        // Alice, so the label falls back to "@mention". The round trip still gives back the
        // upper-case id.
        QTest::newRow("upper-case hex") << "<@" + Alice.toUpper() + ">"
                                        << "@mention" << 1;
    }
    // Decoding shows labels; encoding gives the content back.
    void tokens()
    {
        QFETCH(QString, content);
        QFETCH(QString, text);
        QFETCH(int, spans);
        // The round trip in the last compare holds only if each span keeps its id exactly as it
        // was read.
        const MentionText decoded = decodeMentions(content, resolver());
        QCOMPARE(decoded.text, text);
        QCOMPARE(decoded.spans.size(), spans);
        QCOMPARE(encodeMentions(decoded.text, decoded.spans), content);
    }

    // The spans come unsorted. The overlapping role span (3..12) crosses Alice's 0..6 and is
    // dropped even though it is listed first, so "@mods" stays text. The span ending at 20 runs
    // past the 12-character text and is dropped too.
    void encodeSkipsBadSpans()
    {
        const QString text = QStringLiteral("@Alice @mods");
        const MentionSpan alice{Alice, MentionKind::User, QStringLiteral("Alice"), 0, 6};
        const MentionSpan overlapping{Role1, MentionKind::Role, QStringLiteral("mods"), 3, 12};
        const MentionSpan beyond{Role1, MentionKind::Role, QStringLiteral("mods"), 7, 20};
        QCOMPARE(encodeMentions(text, {overlapping, alice}), "<@" + Alice + "> @mods");
        QCOMPARE(encodeMentions(text, {beyond}), text);
    }

    // Each row is the whole text after one edit, with the span starting at 4..10. Typing "to " at
    // 0 shifts it by 3 to 7..13. An x at 10 leaves the span as it is and stays outside it, while
    // an x at 4 shifts it to 5..11. Every change inside the span, including deleting the @, drops
    // it.
    void followEdits_data()
    {
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("content");
        // Before: "say @Alice now" with the mention over 4..10.
        QTest::newRow("typing before it moves it") << "to say @Alice now"
                                                   << "to say <@" + Alice + "> now";
        QTest::newRow("typing after it keeps it") << "say @Alice now!"
                                                  << "say <@" + Alice + "> now!";
        QTest::newRow("typing right after the label keeps it") << "say @Alicex now"
                                                               << "say <@" + Alice + ">x now";
        QTest::newRow("typing right before the @ moves it") << "say x@Alice now"
                                                            << "say x<@" + Alice + "> now";
        QTest::newRow("deleting inside makes it text") << "say @Alie now"
                                                       << "say @Alie now";
        QTest::newRow("typing inside makes it text") << "say @Alxice now"
                                                     << "say @Alxice now";
        QTest::newRow("deleting the @ makes it text") << "say Alice now"
                                                      << "say Alice now";
        QTest::newRow("replacing all of it") << "x"
                                             << "x";
    }
    // followEdit rewrites the spans in place from the before and after texts. Encoding the after
    // text then shows whether the span moved, stayed or was dropped.
    void followEdits()
    {
        QFETCH(QString, after);
        QFETCH(QString, content);
        const QString before = QStringLiteral("say @Alice now");
        QList<MentionSpan> spans{{Alice, MentionKind::User, QStringLiteral("Alice"), 4, 10}};
        followEdit(spans, before, after);
        QCOMPARE(encodeMentions(after, spans), content);
    }

    // The query runs from just after the @ to the caret, so "hello @alice" with the caret at 9
    // gives "al". The @ must open the text or follow a blank, a line break or an opening bracket.
    // There is no trigger after a letter, with a blank before the caret, or with caret -1.
    void trigger_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QString>("query"); // null: no trigger
        QTest::newRow("after a blank") << "hello @al" << 9 << "al";
        QTest::newRow("alone") << "@" << 1 << "";
        QTest::newRow("after a letter (e-mail)") << "mail@al" << 7 << QString();
        QTest::newRow("after (") << "(@al" << 4 << "al";
        QTest::newRow("after [") << "[@al" << 4 << "al";
        QTest::newRow("after {") << "{@al" << 4 << "al";
        QTest::newRow("after a line break") << "x\n@al" << 5 << "al";
        QTest::newRow("caret in the middle") << "hello @alice" << 9 << "al";
        QTest::newRow("blank before the caret") << "@al x" << 5 << QString();
        QTest::newRow("second @") << "@a@b" << 4 << QString();
        QTest::newRow("closed by Escape") << "@al" << -1 << QString();
    }
    // A null query column means no trigger, while the empty string in the "alone" row means a
    // trigger with an empty query; isNull keeps the two apart.
    void trigger()
    {
        QFETCH(QString, text);
        QFETCH(int, caret);
        QFETCH(QString, query);
        const std::optional<MentionTrigger> found = mentionTrigger(text, caret);
        QCOMPARE(found.has_value(), !query.isNull());
        if (found)
            QCOMPARE(found->query, query);
    }

    // For "al", Alice matches by display name, Bob by username alfa and Albert as Zed, listed in
    // that order of shown names. Alan and Al Me are left out, and alumni is not offered. "m"
    // offers mods but not admins, whose m is not at the start. An empty or blank query gives roles
    // only, admins (position 9) before mods (5).
    void suggestions_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        // Users by shown name (nickname, display name or username match); the signed-in
        // user and members with mentions off are never offered; then matching roles.
        QTest::newRow("al") << "al" << QStringList{"Alice", "Bob", "Zed"};
        QTest::newRow("upper case") << "AL" << QStringList{"Alice", "Bob", "Zed"};
        QTest::newRow("nickname") << "ze" << QStringList{"Zed"};
        QTest::newRow("display name under a nickname") << "alb" << QStringList{"Zed"};
        QTest::newRow("roles") << "m" << QStringList{"&mods"};
        QTest::newRow("alone: roles only, by position") << "" << QStringList{"&admins", "&mods"};
        QTest::newRow("blank: roles only") << " " << QStringList{"&admins", "&mods"};
    }
    void suggestions()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        // directory() builds a fresh English directory for each row.
        QCOMPARE(labels(directory()->suggestions(query)), expected);
    }

    // Turkish folds the capital dotless I to the dotless ı; English folds it to i.
    void turkishLowerCasing_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        // Under Turkish, both "ış" and "IŞ" find IŞIK, and "iş" finds only İŞLEM. Under English,
        // "ış" finds nothing, "iş" finds IŞIK, and İŞLEM is not offered.
        QTest::newRow("tr ı") << int(Language::Tr) << QStringLiteral("ış")
                              << QStringList{QStringLiteral("IŞIK")};
        QTest::newRow("tr I") << int(Language::Tr) << QStringLiteral("IŞ")
                              << QStringList{QStringLiteral("IŞIK")};
        QTest::newRow("tr i") << int(Language::Tr) << QStringLiteral("iş")
                              << QStringList{QStringLiteral("İŞLEM")};
        QTest::newRow("en ı") << int(Language::En) << QStringLiteral("ış") << QStringList{};
        QTest::newRow("en i") << int(Language::En) << QStringLiteral("iş")
                              << QStringList{QStringLiteral("IŞIK")};
    }
    void turkishLowerCasing()
    {
        QFETCH(int, language);
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        // There are no roles and the signed-in id is empty, so no member is left out. The language
        // column is cast back from int.
        const MentionDirectory turkish({testMember(1, QStringLiteral("IŞIK"), QStringLiteral("x1")),
                                        testMember(2, QStringLiteral("İŞLEM"), QStringLiteral("x2"))},
                                       {}, QString(), QStringLiteral("Rol"), Language(language));
        QCOMPARE(labels(turkish.suggestions(query)), expected);
    }

    // Display names run from a11 down to a0 against insertion order, and role positions cycle 0,
    // 1, 2, so neither list can pass in insertion order. A plain string sort would begin a0, a1,
    // a10, a11, but the numeric sort gives a0 to a7, cut at eight. Roles r2, r5, r8 and r11 share
    // position 2, and r1, r4, r7 and r10 share position 1. The first eight fill the empty query
    // and the first five fill the "r" query.
    void limitsAndOrder()
    {
        QList<ServerMember> members;
        for (int i = 0; i < 12; ++i)
            members << testMember(i, QStringLiteral("a%1").arg(11 - i), QStringLiteral("u%1").arg(i));
        QList<Role> roles;
        for (int i = 0; i < 12; ++i)
            roles << testRole(i, QStringLiteral("r%1").arg(i), i % 3);
        const MentionDirectory many(members, roles, QString(), QStringLiteral("Role"), Language::En);
        // Numbers in names order by value; at most 8 users.
        QCOMPARE(labels(many.suggestions(QStringLiteral("a"))),
                 (QStringList{"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7"}));
        // At most 8 roles for "@" alone, 5 with a query; position descending, then name.
        QCOMPARE(labels(many.suggestions(QString())),
                 (QStringList{"&r2", "&r5", "&r8", "&r11", "&r1", "&r4", "&r7", "&r10"}));
        QCOMPARE(labels(many.suggestions(QStringLiteral("r"))),
                 (QStringList{"&r2", "&r5", "&r8", "&r11", "&r1"}));
    }

    // "hello @al", choose Alice: the text, the caret after the blank, the content trimmed.
    void applyingASuggestion()
    {
        // edit takes the whole text and the caret. With "@al" just before the caret, the list
        // opens with three items.
        ComposerDraft draft;
        draft.setDirectory(directory());
        draft.edit(QStringLiteral("hello @al"), 9);
        QVERIFY(draft.listOpen());
        QCOMPARE(labels(draft.suggestions()), (QStringList{"Alice", "Bob", "Zed"}));
        // Item 0 is Alice, so "@al" becomes "@Alice " and the caret lands after the added blank;
        // 13 is the length of "hello @Alice ". The encoded content keeps that blank, which is why
        // the compare uses trimmed().
        QVERIFY(draft.applySuggestion(0));
        QCOMPARE(draft.text(), QStringLiteral("hello @Alice "));
        QCOMPARE(draft.caret(), 13);
        QVERIFY(!draft.listOpen());
        QCOMPARE(draft.encoded().trimmed(), "hello <@" + Alice + ">");

        // A second mention in front of the first moves it.
        draft.edit(QStringLiteral("@b hello @Alice "), 2);
        // The edit put "@b " in front, which shifted Alice's span from 6..12 to 9..15. The list is
        // now open on "b" with the caret at 2.
        QCOMPARE(draft.text(), QStringLiteral("@b hello @Alice "));
        QVERIFY(draft.applySuggestion(0));
        // Bob, item 0 for "b", replaces "@b" with "@Bob ", which is three characters longer, so
        // Alice's span moves again to 12..18. The blank that was already there makes two blanks.
        QCOMPARE(draft.text(), QStringLiteral("@Bob  hello @Alice "));
        QCOMPARE(draft.encoded(), "<@" + testId(3, u'a') + ">  hello <@" + Alice + "> ");

        // Deleting one character inside a mention sends the shortened text as typed.
        draft.edit(QStringLiteral("@Bob  hello @Alie "), 17);
        // Removing the c drops only Alice's span; Bob's span lies before the edit and survives.
        QCOMPARE(draft.encoded(), "<@" + testId(3, u'a') + ">  hello @Alie ");
    }

    void keys()
    {
        ComposerDraft draft;
        draft.setDirectory(directory());
        draft.edit(QStringLiteral("@al"), 3);
        // For "@al" the list holds Alice, Bob and Zed.
        QCOMPARE(draft.suggestions().size(), 3);
        using R = ComposerDraft::KeyResult;
        // Up from item 0 wraps to the last item, 2. Down from 2 wraps back to 0, and the next Down
        // makes it 1.
        QCOMPARE(draft.handleKey(Qt::Key_Up, {}, false), R::Consumed);
        QCOMPARE(draft.activeSuggestion(), 2); // wrapped
        QCOMPARE(draft.handleKey(Qt::Key_Down, {}, false), R::Consumed);
        QCOMPARE(draft.activeSuggestion(), 0);
        QCOMPARE(draft.handleKey(Qt::Key_Down, {}, false), R::Consumed);
        // The list shrinks: the active item is clamped to its last.
        draft.edit(QStringLiteral("@ali"), 4);
        // Only Alice matches "ali", so the active item 1 is clamped to 0.
        QCOMPARE(draft.activeSuggestion(), 0);
        // Escape closes it until the caret moves or the text changes.
        QCOMPARE(draft.handleKey(Qt::Key_Escape, {}, false), R::Consumed);
        QVERIFY(!draft.listOpen());
        // After Escape the caret reads -1, the same value trigger_data uses for a closed list.
        QCOMPARE(draft.caret(), -1);
        // With the list closed and the third argument false, Return submits instead of picking an
        // item.
        QCOMPARE(draft.handleKey(Qt::Key_Return, {}, false), R::Submit);
        draft.edit(QStringLiteral("@al"), 3);
        QVERIFY(draft.listOpen());
        // Tab applies the active item, Alice, just as applySuggestion(0) would.
        QCOMPARE(draft.handleKey(Qt::Key_Tab, {}, false), R::Consumed);
        QCOMPARE(draft.text(), QStringLiteral("@Alice "));
        // With the list closed.
        QCOMPARE(draft.handleKey(Qt::Key_Return, Qt::ShiftModifier, false), R::Ignored);
        QCOMPARE(draft.handleKey(Qt::Key_Enter, {}, false), R::Submit);
        // With the third argument true, as in the in-place editor, Escape cancels.
        QCOMPARE(draft.handleKey(Qt::Key_Escape, {}, true), R::Cancel);
        // In the editor Escape with the list open also cancels.
        draft.edit(QStringLiteral("@Alice @al"), 10);
        QVERIFY(draft.listOpen());
        // The list is open here, yet Escape still cancels rather than only closing the list.
        QCOMPARE(draft.handleKey(Qt::Key_Escape, {}, true), R::Cancel);
    }

    // The query is the lower-cased text from just after the slash to the caret, so "/roll x" with
    // the caret at 3 gives "ro". Leading blanks are allowed. A caret on the slash or past the word
    // gives no list, and so does a slash that is not the first non-blank character.
    void commandTokens_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QString>("query"); // null: no list
        QTest::newRow("start") << "/" << 1 << "";
        QTest::newRow("in the word") << "/Ro" << 3 << "ro";
        QTest::newRow("caret before the end") << "/roll x" << 3 << "ro";
        QTest::newRow("after blanks") << "  /ro" << 5 << "ro";
        QTest::newRow("caret after the word") << "/roll x" << 6 << QString();
        QTest::newRow("caret on the slash") << "/roll" << 0 << QString();
        QTest::newRow("not first") << "x /roll" << 7 << QString();
    }
    void commandTokens()
    {
        QFETCH(QString, text);
        QFETCH(int, caret);
        QFETCH(QString, query);
        const std::optional<QString> found = commandQuery(text, caret, Language::En);
        // As in trigger, a null query column means no list, while "" means a list for an empty
        // query.
        QCOMPARE(found.has_value(), !query.isNull());
        if (found)
            QCOMPARE(*found, query);
    }

    // For "rol", both roll commands come first, Bones before Dice, then ping through its bot
    // Rolly, then reroll; weather is left out. "city" matches only weather's description, and an
    // empty query returns all five commands.
    void commandSuggestionOrder()
    {
        const QList<ServerCommand> commands{
            testCommand("1", "weather", "Sky", "Forecast for a city"),
            testCommand("2", "roll", "Dice", "Roll dice"),
            testCommand("3", "reroll", "Dice", "again"),
            testCommand("4", "roll", "Bones", "Roll bones"),
            testCommand("5", "ping", "Rolly", "pong"),
        };
        QCOMPARE(names(commandSuggestions(commands, QStringLiteral("rol"), Language::En)),
                 (QStringList{"roll@Bones", "roll@Dice", "ping@Rolly", "reroll@Dice"}));
        QCOMPARE(names(commandSuggestions(commands, QStringLiteral("city"), Language::En)),
                 (QStringList{"weather@Sky"}));
        QCOMPARE(commandSuggestions(commands, QString(), Language::En).size(), 5);
        // syntax() writes the option marked true in angle brackets and the option marked false in
        // square brackets.
        QCOMPARE(testCommand("9", "roll", "Dice", "", {{"sides", true}, {"times", false}}).syntax(),
                 QStringLiteral("/roll <sides> [times]"));
    }

    // A selected id counts only while its command's name is the typed name. With "weather" typed,
    // selection 4 (a roll) is passed over and weather resolves on its own. Two bots with the typed
    // name and nothing picked, an unknown name or a bare slash all resolve to nothing.
    void resolving_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("resolved"); // empty: none
        QTest::newRow("one command") << "/weather Paris"
                                     << ""
                                     << "1";
        QTest::newRow("upper case typed") << "  /WEATHER"
                                          << ""
                                          << "1";
        QTest::newRow("two bots, none picked") << "/roll 6"
                                               << ""
                                               << "";
        QTest::newRow("two bots, one picked") << "/roll 6"
                                              << "4"
                                              << "4";
        QTest::newRow("picked name no longer typed") << "/weather"
                                                     << "4"
                                                     << "1";
        QTest::newRow("unknown name") << "/dance"
                                      << ""
                                      << "";
        QTest::newRow("bare slash") << "/ x"
                                    << ""
                                    << "";
    }
    void resolving()
    {
        QFETCH(QString, text);
        QFETCH(QString, selected);
        QFETCH(QString, resolved);
        const QList<ServerCommand> commands{testCommand("1", "weather", "Sky"),
                                            testCommand("2", "roll", "Dice"),
                                            testCommand("4", "roll", "Bones")};
        // parseCommand supplies the lower-cased name, and resolveCommand picks among the three
        // commands using that name and the selected id.
        const ParsedCommand parsed = parseCommand(text, Language::En);
        const std::optional<ServerCommand> found = resolveCommand(commands, parsed.name, selected);
        QCOMPARE(found ? found->id : QString(), resolved);
    }

    void parsing()
    {
        // The name is lower-cased. The arguments lose only their outer blanks and keep the double
        // blank inside.
        const ParsedCommand parsed = parseCommand(QStringLiteral("  /Roll   2d6  fast "), Language::En);
        QCOMPARE(parsed.name, QStringLiteral("roll"));
        QCOMPARE(parsed.arguments, QStringLiteral("2d6  fast"));
        // A slash that follows other text gives an empty name.
        QVERIFY(parseCommand(QStringLiteral("hello /roll"), Language::En).name.isEmpty());
    }
};

// Creates a core application only, since no slot here needs a window.
QTEST_GUILESS_MAIN(ComposerDraftTest)
#include "tst_composer_draft.moc"
