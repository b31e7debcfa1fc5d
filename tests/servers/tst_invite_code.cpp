/*
 * Checks that extractInviteCode trims blanks and returns the path segment after a case-insensitive
 * "invite/", without query, fragment or trailing slash. When no segment follows, it returns the
 * text as given.
 */
#include "servers/InviteCode.h"

#include <QtTest>

class TestInviteCode : public QObject
{
    Q_OBJECT

private slots:
    void extract_data();
    void extract();
};

void TestInviteCode::extract_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("code");

    QTest::newRow("bare code, blanks trimmed") << "  AbC123 \n"
                                               << "AbC123";
    // Text made only of blanks yields an empty code.
    QTest::newRow("empty") << "   "
                           << "";
    QTest::newRow("shareable link with a query") << "https://parlora.example/invite/xYz9?ref=chat"
                                                 << "xYz9";
    QTest::newRow("deep link") << "parlora://invite/k3y"
                               << "k3y";
    QTest::newRow("fragment and trailing slash") << "https://h/invite/abc/#top"
                                                 << "abc";
    QTest::newRow("letter case of invite ignored") << "https://h/INVITE/Code"
                                                   << "Code";
    QTest::newRow("nothing after invite/") << "https://h/invite/"
                                           << "https://h/invite/";
    QTest::newRow("only a query after invite/") << "https://h/invite/?x=1"
                                                << "https://h/invite/?x=1";
    // An empty segment after the first "invite/" is passed over in favour of a later one that has
    // a code.
    QTest::newRow("a later invite/ with a code") << "invite//invite/zz"
                                                 << "zz";
}

void TestInviteCode::extract()
{
    QFETCH(QString, text);
    QTEST(extractInviteCode(text), "code");
}

QTEST_GUILESS_MAIN(TestInviteCode)
#include "tst_invite_code.moc"
