// The text the service reads out of messages and command input, on its own: mention tokens
// in a message's content, and a typed slash command bound to its options.

#include "service/Bots.h"
#include "service/Mentions.h"

#include <QTest>

using namespace parlora::service;

namespace {

QString userA()
{
    return QStringLiteral("0a1b2c3d-4e5f-6789-abcd-ef0123456789");
}
QString userB()
{
    return QStringLiteral("ffffffff-0000-1111-2222-333333333333");
}
QString roleA()
{
    return QStringLiteral("12345678-90ab-cdef-1234-567890abcdef");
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
        QTest::newRow("adjacent, repeated once each")
            << u + u + "<@" + userB() + ">" + r + r << QStringList{userA(), userB()} << QStringList{roleA()};
        QTest::newRow("35 characters") << "<@" + userA().left(35) + ">" << QStringList{} << QStringList{};
        QTest::newRow("37 characters") << "<@" + userA() + "0>" << QStringList{} << QStringList{};
        QTest::newRow("not hexadecimal")
            << "<@" + QString(userA()).replace(0, 1, "g") + ">" << QStringList{} << QStringList{};
        QTest::newRow("no closing bracket") << "<@" + userA() << QStringList{} << QStringList{};
        QTest::newRow("after a broken start")
            << "<@<@&" + roleA() + ">" << QStringList{} << QStringList{roleA()};
        QTest::newRow("double ampersand") << "<@&&" + roleA() + ">" << QStringList{} << QStringList{};
        QTest::newRow("all dashes") << "<@" + QString(36, '-') + ">" << QStringList{QString(36, '-')}
                                    << QStringList{};
    }

    void mentionTokens()
    {
        QFETCH(QString, content);
        QFETCH(QStringList, users);
        QFETCH(QStringList, roles);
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
        QTest::newRow("all three") << "  /Poke  bob 3  hello   there "
                                   << "poke" << int(E::None) << ""
                                   << QStringList{"bob", "3", "hello   there"};
        QTest::newRow("optional left out") << "/poke bob 2"
                                           << "poke" << int(E::None) << "" << QStringList{"bob", "2", ""};
        QTest::newRow("line break separates") << "/poke\nbob\t-4"
                                              << "poke" << int(E::None) << "" << QStringList{"bob", "-4", ""};
        QTest::newRow("required missing") << "/poke bob"
                                          << "poke" << int(E::MissingOption) << "times" << QStringList{};
        QTest::newRow("nothing given") << "/poke"
                                       << "poke" << int(E::MissingOption) << "who" << QStringList{};
        QTest::newRow("not a number") << "/poke bob three"
                                      << "poke" << int(E::InvalidValue) << "times" << QStringList{};
        QTest::newRow("number too large") << "/poke bob 99999999999"
                                          << "poke" << int(E::InvalidValue) << "times" << QStringList{};
        QTest::newRow("no slash") << "poke bob 1"
                                  << "" << 0 << "" << QStringList{};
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
        QCOMPARE(input.has_value(), !name.isEmpty());
        if (!input)
            return;
        QCOMPARE(input->name, name);
        const QList<CommandOption> options{{"who", {}, OptionKind::Text, true},
                                           {"times", {}, OptionKind::Integer, true},
                                           {"note", {}, OptionKind::Text, false}};
        const commands::Binding binding = commands::bind(options, input->arguments);
        QCOMPARE(int(binding.error), error);
        QCOMPARE(binding.option, option);
        if (binding.error != commands::BindError::None)
            return;
        QCOMPARE((QStringList{binding.values.value("who"), binding.values.value("times"),
                              binding.values.value("note")}),
                 values);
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
        QTest::newRow("longest name") << "@ali veli  thanks" << int(E::None) << userA() << "thanks";
        QTest::newRow("username") << "alice says hi" << int(E::None) << userB() << "says hi";
        QTest::newRow("token") << "<@" + userA() + "> hi" << int(E::None) << userA() << "hi";
        QTest::newRow("@token") << "@<@" + userB() + ">" << int(E::None) << userB() << "";
        QTest::newRow("shared name") << "Ali" << int(E::UnknownTarget) << ""
                                     << "";
        QTest::newRow("part of a word") << "@alicex" << int(E::UnknownTarget) << ""
                                        << "";
        QTest::newRow("token of nobody") << "<@" + roleA() + ">" << int(E::UnknownTarget) << ""
                                         << "";
        QTest::newRow("role token") << "<@&" + roleA() + ">" << int(E::UnknownTarget) << ""
                                    << "";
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

    void commandWithoutOptions()
    {
        QCOMPARE(commands::bind({}, QString()).error, commands::BindError::None);
        QCOMPARE(commands::bind({}, "extra").error, commands::BindError::UnexpectedInput);
    }
};

QTEST_GUILESS_MAIN(TstServiceParsing)
#include "tst_service_parsing.moc"
