// The text the service reads out of messages, command input and Redis, on its own: mention
// tokens in a message's content, a typed slash command bound to its options, and the replies
// of a Redis that may be broken or hostile.

#include "service/Bots.h"
#include "service/Mentions.h"
#include "service/RespReader.h"

#include <QTest>

using namespace parlora::service;

namespace {

// Fixed ids of 36 characters made of hex digits and dashes; the mention rows trim or extend userA
// by one character to show that only that exact length counts.
QString userA()
{
    return QStringLiteral("0a1b2c3d-4e5f-6789-abcd-ef0123456789");
}
QString userB()
{
    return QStringLiteral("ffffffff-0000-1111-2222-333333333333");
}
// roleA also appears inside a plain "<@" token as a user id that no member has, so it tests a
// well-formed token that names nobody.
QString roleA()
{
    return QStringLiteral("12345678-90ab-cdef-1234-567890abcdef");
}

// A value as the table below writes it: +simple, -error, :integer, $bulk, *[items], or null.
QByteArray render(const RespValue &value)
{
    switch (value.type) {
    case RespValue::Type::SimpleString:
        return '+' + value.text;
    case RespValue::Type::Error:
        return '-' + value.text;
    case RespValue::Type::Integer:
        return ':' + QByteArray::number(value.integer);
    case RespValue::Type::BulkString:
        // A null bulk renders as "$null" so that it stays distinct from an empty bulk, which
        // renders as "$".
        return value.null ? "$null" : '$' + value.text;
    // Arrays render their items recursively, so a nested array shows as "*[*[...]]" and an empty
    // one as "*[]".
    case RespValue::Type::Array: {
        if (value.null)
            return "*null";
        QByteArrayList items;
        for (const RespValue &item : value.items)
            items.append(render(item));
        return "*[" + items.join(',') + ']';
    }
    }
    return {};
}

// Every value the reader finds in `input` fed in `piece`-byte pieces, space-separated, and
// " FAILED" when it refused the stream.
QByteArray readAll(const QByteArray &input, qsizetype piece)
{
    // The limits are tight so that each one can be reached with a few bytes: bulks up to 16 bytes,
    // 4 items per array, depth 2 and lines of 32 bytes.
    RespReader::Limits limits;
    limits.maxBulkBytes = 16;
    limits.maxArrayItems = 4;
    limits.maxDepth = 2;
    limits.maxLineBytes = 32;
    RespReader reader(limits);
    QByteArrayList values;
    // Feeding stops once the reader has failed, so no bytes after a refused value are ever fed to
    // it.
    for (qsizetype at = 0; at < input.size() && !reader.failed(); at += piece) {
        reader.feed(input.mid(at, piece));
        // Every complete value is drained after each piece. With one-byte pieces this shows that
        // partial input is kept across feeds.
        while (const auto value = reader.next())
            values.append(render(*value));
    }
    // The join puts a leading space before "FAILED" even when no value came first, which is why
    // the failing rows expect " FAILED" and the mixed row expects "$ab FAILED".
    return values.join(' ') + (reader.failed() ? " FAILED" : "");
}

} // namespace

class TstServiceParsing : public QObject
{
    Q_OBJECT

private slots:
    void mentionTokens_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QStringList>("users");
        QTest::addColumn<QStringList>("roles");
        const QString u = "<@" + userA() + ">";
        const QString r = "<@&" + roleA() + ">";
        QTest::newRow("none") << "hello there" << QStringList{} << QStringList{};
        QTest::newRow("user and role")
            << "hi " + u + " and " + r + "!" << QStringList{userA()} << QStringList{roleA()};
        // Each id is collected once, in first-seen order: "u u <@userB> r r" gives [userA, userB]
        // and [roleA].
        QTest::newRow("adjacent, repeated once each")
            << u + u + "<@" + userB() + ">" + r + r << QStringList{userA(), userB()} << QStringList{roleA()};
        // Both 35 and 37 characters are rejected, so only an id of exactly 36 characters between
        // the brackets counts.
        QTest::newRow("35 characters") << "<@" + userA().left(35) + ">" << QStringList{} << QStringList{};
        QTest::newRow("37 characters") << "<@" + userA() + "0>" << QStringList{} << QStringList{};
        QTest::newRow("not hexadecimal")
            << "<@" + QString(userA()).replace(0, 1, "g") + ">" << QStringList{} << QStringList{};
        QTest::newRow("no closing bracket") << "<@" + userA() << QStringList{} << QStringList{};
        // A broken "<@" does not swallow what follows. Scanning resumes and still finds the role
        // token that starts right after it.
        QTest::newRow("after a broken start")
            << "<@<@&" + roleA() + ">" << QStringList{} << QStringList{roleA()};
        QTest::newRow("double ampersand") << "<@&&" + roleA() + ">" << QStringList{} << QStringList{};
        // Dashes pass the character check in any position, so 36 dashes are accepted as a user id.
        QTest::newRow("all dashes") << "<@" + QString(36, '-') + ">" << QStringList{QString(36, '-')}
                                    << QStringList{};
    }

    void mentionTokens()
    {
        QFETCH(QString, content);
        QFETCH(QStringList, users);
        QFETCH(QStringList, roles);
        // QCOMPARE on QStringList compares in order, so the order of the parsed ids matters as
        // much as their contents.
        const MentionTokens tokens = mentions::parse(content);
        QCOMPARE(tokens.userIds, users);
        QCOMPARE(tokens.roleIds, roles);
    }

    // A command with a one-word required option, an integer and a rest-of-the-text option.
    void commandBinding_data()
    {
        QTest::addColumn<QString>("rawInput");
        QTest::addColumn<QString>("name");       // empty: no command
        QTest::addColumn<int>("error");          // commands::BindError
        QTest::addColumn<QString>("option");     // the option at fault
        QTest::addColumn<QStringList>("values"); // who, times, note ("" = not given)
        using E = commands::BindError;
        // Leading spaces are dropped and "/Poke" becomes "poke". The single-word options split on
        // runs of spaces, while the trailing text option keeps its inner spacing and loses only
        // its trailing space.
        QTest::newRow("all three") << "  /Poke  bob 3  hello   there "
                                   << "poke" << int(E::None) << ""
                                   << QStringList{"bob", "3", "hello   there"};
        QTest::newRow("optional left out") << "/poke bob 2"
                                           << "poke" << int(E::None) << "" << QStringList{"bob", "2", ""};
        // A newline and a tab separate arguments like spaces do, and "-4" is accepted as an
        // integer.
        QTest::newRow("line break separates") << "/poke\nbob\t-4"
                                              << "poke" << int(E::None) << "" << QStringList{"bob", "-4", ""};
        QTest::newRow("required missing") << "/poke bob"
                                          << "poke" << int(E::MissingOption) << "times" << QStringList{};
        // With nothing given, the first required option in declared order is reported, so "who" is
        // reported rather than "times".
        QTest::newRow("nothing given") << "/poke"
                                       << "poke" << int(E::MissingOption) << "who" << QStringList{};
        QTest::newRow("not a number") << "/poke bob three"
                                      << "poke" << int(E::InvalidValue) << "times" << QStringList{};
        // A digit string too large to accept is an InvalidValue, the same error as letters.
        QTest::newRow("number too large") << "/poke bob 99999999999"
                                          << "poke" << int(E::InvalidValue) << "times" << QStringList{};
        // Without a leading slash parseInput returns nothing. The error column is then never
        // checked, because the test returns early.
        QTest::newRow("no slash") << "poke bob 1"
                                  << "" << 0 << "" << QStringList{};
        // A slash followed by a space has no command name, so this input also yields no command.
        QTest::newRow("slash alone") << "  / bob"
                                     << "" << 0 << "" << QStringList{};
    }

    void commandBinding()
    {
        QFETCH(QString, rawInput);
        QFETCH(QString, name);
        QFETCH(int, error);
        QFETCH(QString, option);
        QFETCH(QStringList, values);
        const auto input = commands::parseInput(rawInput);
        // An empty name column means parseInput must return no value at all.
        QCOMPARE(input.has_value(), !name.isEmpty());
        if (!input)
            return;
        QCOMPARE(input->name, name);
        const QList<CommandOption> options{{"who", {}, OptionKind::Text, true},
                                           {"times", {}, OptionKind::Integer, true},
                                           {"note", {}, OptionKind::Text, false}};
        // bind receives only the argument text after the command name, matched against the options
        // in declared order.
        const commands::Binding binding = commands::bind(options, input->arguments);
        QCOMPARE(int(binding.error), error);
        QCOMPARE(binding.option, option);
        if (binding.error != commands::BindError::None)
            return;
        QCOMPARE((QStringList{binding.values.value("who"), binding.values.value("times"),
                              binding.values.value("note")}),
                 values);
        // An omitted optional option leaves no key at all. value("note") would return "" either
        // way, so contains() is what tells the two apart.
        QCOMPARE(binding.values.contains("note"), !values.last().isEmpty());
    }

    // A user option names a member by the longest of its names the input starts with (whole
    // words, any case, "@" optional) or by a mention token; a shared name names nobody.
    void userTarget_data()
    {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<int>("error"); // commands::BindError
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("note");
        using E = commands::BindError;
        // "ali" and "Ali Veli" both start the input, and the longer name wins, giving userA. The
        // rest after the whitespace, "thanks", goes to note.
        QTest::newRow("longest name") << "@ali veli  thanks" << int(E::None) << userA() << "thanks";
        // "ali" is not matched inside "alice" because matches must be whole words. "alice" names
        // only userB.
        QTest::newRow("username") << "alice says hi" << int(E::None) << userB() << "says hi";
        QTest::newRow("token") << "<@" + userA() + "> hi" << int(E::None) << userA() << "hi";
        QTest::newRow("@token") << "@<@" + userB() + ">" << int(E::None) << userB() << "";
        // Compared in any case, "Ali" matches userA's "ali" and userB's "Ali", so a shared name
        // resolves to nobody.
        QTest::newRow("shared name") << "Ali" << int(E::UnknownTarget) << ""
                                     << "";
        QTest::newRow("part of a word") << "@alicex" << int(E::UnknownTarget) << ""
                                        << "";
        // The token is well formed, but its id belongs to no member.
        QTest::newRow("token of nobody") << "<@" + roleA() + ">" << int(E::UnknownTarget) << ""
                                         << "";
        // A role token never satisfies a user option, even when it is well formed.
        QTest::newRow("role token") << "<@&" + roleA() + ">" << int(E::UnknownTarget) << ""
                                    << "";
        // Input that is only whitespace gives MissingTarget, not MissingOption.
        QTest::newRow("nothing") << "   " << int(E::MissingTarget) << ""
                                 << "";
    }

    void userTarget()
    {
        QFETCH(QString, arguments);
        QFETCH(int, error);
        QFETCH(QString, who);
        QFETCH(QString, note);
        const QList<CommandOption> options{{"who", {}, OptionKind::User, true},
                                           {"note", {}, OptionKind::Text, false}};
        // userA is known as "ali" and "Ali Veli"; userB is known as "alice" and "Ali". The shared
        // name "Ali" is what the ambiguity rows rely on.
        const QList<commands::TargetCandidate> members{{userA(), {"ali", "Ali Veli"}},
                                                       {userB(), {"alice", "Ali"}}};
        const commands::Binding binding = commands::bind(options, arguments, members);
        QCOMPARE(int(binding.error), error);
        QCOMPARE(binding.values.value("who"), who);
        QCOMPARE(binding.values.value("note"), note);
        // A user option at the end takes nothing after the name.
        QCOMPARE(commands::bind({options.first()}, "alice hi", members).error,
                 commands::BindError::UnexpectedInput);
    }

    void respReplies_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("simple") << QByteArray("+OK\r\n") << QByteArray("+OK");
        QTest::newRow("error") << QByteArray("-ERR wrong\r\n") << QByteArray("-ERR wrong");
        QTest::newRow("integer") << QByteArray(":-42\r\n") << QByteArray(":-42");
        // A bulk length counts bytes, so the CRLF inside the 5 bytes "he\r\nl" is content, not a
        // terminator.
        QTest::newRow("bulk holding CRLF") << QByteArray("$5\r\nhe\r\nl\r\n") << QByteArray("$he\r\nl");
        QTest::newRow("null bulk") << QByteArray("$-1\r\n") << QByteArray("$null");
        QTest::newRow("message push") << QByteArray("*3\r\n$7\r\nmessage\r\n$4\r\nchan\r\n$2\r\nhi\r\n")
                                      << QByteArray("*[$message,$chan,$hi]");
        QTest::newRow("null and empty arrays") << QByteArray("*-1\r\n*0\r\n") << QByteArray("*null *[]");
        // An unfinished bulk yields nothing and no failure. The reader keeps waiting for the
        // remaining bytes.
        QTest::newRow("unfinished") << QByteArray("+A\r\n$10\r\nabc") << QByteArray("+A");
        QTest::newRow("longest bulk")
            << QByteArray("$16\r\n0123456789abcdef\r\n") << QByteArray("$0123456789abcdef");
        // 17 exceeds maxBulkBytes of 16, so the header alone is refused without waiting for a
        // body.
        QTest::newRow("bulk over the limit") << QByteArray("$17\r\n") << QByteArray(" FAILED");
        // A length too large to hold as a number is refused rather than wrapping around.
        QTest::newRow("huge bulk length") << QByteArray("$99999999999999999999\r\n") << QByteArray(" FAILED");
        // Only -1 means null; any other negative length is refused.
        QTest::newRow("negative bulk length") << QByteArray("$-2\r\n") << QByteArray(" FAILED");
        // The header announces 3 bytes, but the byte after "abc" is not the expected CR, so the
        // stream is refused.
        QTest::newRow("bulk without its CRLF") << QByteArray("$3\r\nabcd\r\n") << QByteArray(" FAILED");
        QTest::newRow("array over the limit") << QByteArray("*5\r\n") << QByteArray(" FAILED");
        // Three nested arrays go past maxDepth of 2.
        QTest::newRow("nested too deep") << QByteArray("*1\r\n*1\r\n*1\r\n:1\r\n") << QByteArray(" FAILED");
        QTest::newRow("unknown type") << QByteArray("?x\r\n") << QByteArray(" FAILED");
        QTest::newRow("integer with a letter") << QByteArray(":12a\r\n") << QByteArray(" FAILED");
        QTest::newRow("empty length") << QByteArray("$\r\n") << QByteArray(" FAILED");
        // A line of "+" and 32 bytes is accepted, while 33 bytes fail, so the type byte does not
        // count toward maxLineBytes.
        QTest::newRow("longest line")
            << QByteArray("+" + QByteArray(32, 'x') + "\r\n") << QByteArray("+" + QByteArray(32, 'x'));
        QTest::newRow("line over the limit")
            << QByteArray("+" + QByteArray(33, 'x') + "\r\n") << QByteArray(" FAILED");
        // No CRLF ever arrives. The reader fails once the line passes its limit instead of
        // buffering it.
        QTest::newRow("endless line") << QByteArray("+" + QByteArray(40, 'x')) << QByteArray(" FAILED");
        // Values completed before a bad one are still delivered before the failure is reported.
        QTest::newRow("bad value after a good one")
            << QByteArray("$2\r\nab\r\n*-5\r\n") << QByteArray("$ab FAILED");
    }

    // Whole or a byte at a time, the reader finds the same values, and refuses what is
    // malformed or past its limits without waiting for (or keeping) the announced bytes.
    void respReplies()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        // Passing input.size() as the piece feeds the whole input in a single call.
        QCOMPARE(readAll(input, input.size()), expected);
        QCOMPARE(readAll(input, 1), expected);
    }

    void respCommand()
    {
        // Each argument is sent as a bulk string with its byte length, so the CRLF inside "a\r\nb"
        // counts as 4 bytes and needs no escaping.
        QCOMPARE(RespReader::command({"PUBLISH", "c", QByteArray("a\r\nb")}),
                 QByteArray("*3\r\n$7\r\nPUBLISH\r\n$1\r\nc\r\n$4\r\na\r\nb\r\n"));
    }

    void commandWithoutOptions()
    {
        // With no options, empty input binds cleanly, but any leftover text is UnexpectedInput.
        QCOMPARE(commands::bind({}, QString()).error, commands::BindError::None);
        QCOMPARE(commands::bind({}, "extra").error, commands::BindError::UnexpectedInput);
    }
};

// The test runs without a GUI application. The moc include is needed because the Q_OBJECT class is
// defined in this .cpp file.
QTEST_GUILESS_MAIN(TstServiceParsing)
#include "tst_service_parsing.moc"
