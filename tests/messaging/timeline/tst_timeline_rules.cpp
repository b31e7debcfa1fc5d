// The pure rules of a timeline row, and the mention tokens and links they read.

#include "mentions/MentionTokens.h"
#include "timeline/MessageLinks.h"
#include "timeline/TimelineRules.h"

#include <QtTest>

namespace {

Message row(const QString &id, const QString &author, const QString &createdAt)
{
    Message m;
    m.id = id;
    m.channelId = QStringLiteral("c1");
    m.authorId = author;
    m.createdAt = createdAt;
    return m;
}

QString uid1()
{
    return QStringLiteral("0a1b2c3d-0000-4000-8000-00000000000a");
}
QString uid2()
{
    return QStringLiteral("0a1b2c3d-0000-4000-8000-00000000000b");
}
QString rid1()
{
    return QStringLiteral("ffffffff-0000-4000-8000-0000000000ff");
}

MentionResolver resolver()
{
    MentionResolver r;
    r.userFallback = QStringLiteral("mention");
    r.roleFallback = QStringLiteral("role");
    r.lookup = [](MentionKind kind, const QString &id) -> std::optional<MentionLabel> {
        if (kind == MentionKind::User && id == uid1())
            return MentionLabel{QStringLiteral("Alice"), QString()};
        if (kind == MentionKind::Role && id == rid1())
            return MentionLabel{QStringLiteral("Mods"), QStringLiteral("#ff0000")};
        return std::nullopt;
    };
    return r;
}

} // namespace

class TestTimelineRules : public QObject
{
    Q_OBJECT

private slots:
    void grouping_data()
    {
        QTest::addColumn<QString>("previousAuthor");
        QTest::addColumn<QString>("previousAt");
        QTest::addColumn<QString>("author");
        QTest::addColumn<QString>("at");
        QTest::addColumn<bool>("header");
        const QString t0 = QStringLiteral("2026-01-01T10:00:00Z");
        QTest::newRow("first row") << QString() << QString() << "a" << t0 << true;
        QTest::newRow("300 s continues") << "a" << t0 << "a"
                                         << "2026-01-01T10:05:00Z" << false;
        QTest::newRow("301 s starts a group") << "a" << t0 << "a"
                                              << "2026-01-01T10:05:01Z" << true;
        QTest::newRow("300.5 s starts a group") << "a" << t0 << "a"
                                                << "2026-01-01T10:05:00.5Z" << true;
        QTest::newRow("offsets compared as times") << "a" << t0 << "a"
                                                   << "2026-01-01T12:04:00+02:00" << false;
        QTest::newRow("other author") << "a" << t0 << "b"
                                      << "2026-01-01T10:00:01Z" << true;
        QTest::newRow("unparseable time") << "a" << t0 << "a"
                                          << "yesterday" << true;
        QTest::newRow("older than previous continues") << "a" << t0 << "a"
                                                       << "2026-01-01T09:59:00Z" << false;
    }
    void grouping()
    {
        QFETCH(QString, previousAuthor);
        QFETCH(QString, previousAt);
        QFETCH(QString, author);
        QFETCH(QString, at);
        QFETCH(bool, header);
        const Message previous = row(QStringLiteral("p"), previousAuthor, previousAt);
        const Message current = row(QStringLiteral("r"), author, at);
        QCOMPARE(timeline::startsGroup(previousAuthor.isEmpty() ? nullptr : &previous, current), header);
    }

    void unreadRecent_data()
    {
        QTest::addColumn<QString>("author");
        QTest::addColumn<QString>("createdAt");
        QTest::addColumn<QString>("joinedAt");
        QTest::addColumn<QString>("firstUnreadId");
        QTest::addColumn<QString>("firstUnreadAt");
        QTest::addColumn<bool>("marked");
        const QString at = QStringLiteral("2026-01-01T10:00:00Z");
        QTest::newRow("newer than first unread") << "bob" << at << ""
                                                 << ""
                                                 << "2026-01-01T09:00:00Z" << true;
        QTest::newRow("equal to first unread time") << "bob" << at << ""
                                                    << "" << at << false;
        QTest::newRow("is the first unread message") << "bob" << at << ""
                                                     << "r"
                                                     << "" << true;
        QTest::newRow("no markers") << "bob" << at << ""
                                    << ""
                                    << "" << false;
        QTest::newRow("own message") << "me" << at << ""
                                     << "r"
                                     << "2026-01-01T09:00:00Z" << false;
        QTest::newRow("time does not parse") << "bob"
                                             << "soon"
                                             << ""
                                             << "r"
                                             << "" << false;
        QTest::newRow("before joining, though newer than first unread")
            << "bob" << at << "2026-01-01T11:00:00Z"
            << ""
            << "2026-01-01T09:00:00Z" << false;
        QTest::newRow("at the moment of joining") << "bob" << at << at << "r"
                                                  << "" << false;
        QTest::newRow("after joining") << "bob" << at << "2026-01-01T09:30:00Z"
                                       << "r"
                                       << "" << true;
        QTest::newRow("joinedAt unparseable is ignored") << "bob" << at << "never"
                                                         << "r"
                                                         << "" << true;
    }
    void unreadRecent()
    {
        QFETCH(QString, author);
        QFETCH(QString, createdAt);
        QFETCH(QString, joinedAt);
        QFETCH(QString, firstUnreadId);
        QFETCH(QString, firstUnreadAt);
        QFETCH(bool, marked);
        timeline::UnreadMarkers markers;
        markers.currentUserId = QStringLiteral("me");
        if (!joinedAt.isEmpty())
            markers.joinedAt = joinedAt;
        if (!firstUnreadId.isEmpty())
            markers.firstUnreadMessageId = firstUnreadId;
        if (!firstUnreadAt.isEmpty())
            markers.firstUnreadAt = firstUnreadAt;
        QCOMPARE(timeline::isUnreadRecent(row(QStringLiteral("r"), author, createdAt), markers), marked);
    }

    void replyPreview_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QString>("preview");
        const QString seventyTwo = QString(72, u'x');
        QTest::newRow("collapsed and trimmed") << "  a \n\n b\t c  " << false << "a b c";
        QTest::newRow("72 kept") << seventyTwo << false << seventyTwo;
        QTest::newRow("73 cut to 72") << seventyTwo + u'y' << false << seventyTwo;
        QTest::newRow("cut after collapsing") << QString(40, u'a') + "     " + QString(40, u'b') << false
                                              << QString(40, u'a') + u' ' + QString(31, u'b');
        QTest::newRow("mentions as labels")
            << "hi <@" + uid1() + "> and <@&" + rid1() + ">" << false << "hi @Alice and @Mods";
        QTest::newRow("unknown mention falls back") << "<@" + uid2() + ">" << false << "@mention";
        QTest::newRow("deleted") << "secret" << true << "Deleted message";
        // 71 letters then an emoji of two UTF-16 units: the emoji is the 72nd character.
        QTest::newRow("surrogate pair counts once")
            << QString(71, u'a') + QStringLiteral("\U0001F600") + u'z' << false
            << QString(71, u'a') + QStringLiteral("\U0001F600");
    }
    void replyPreview()
    {
        QFETCH(QString, content);
        QFETCH(bool, deleted);
        QFETCH(QString, preview);
        ReplyReference reply;
        reply.content = content;
        reply.isDeleted = deleted;
        QCOMPARE(timeline::replyPreview(reply, resolver(), QStringLiteral("Deleted message")), preview);
    }

    void atBottom_data()
    {
        QTest::addColumn<double>("contentHeight");
        QTest::addColumn<double>("contentY");
        QTest::addColumn<double>("viewHeight");
        QTest::addColumn<bool>("bottom");
        QTest::newRow("exactly at the end") << 1000.0 << 600.0 << 400.0 << true;
        QTest::newRow("119.5 px above") << 1000.0 << 480.5 << 400.0 << true;
        QTest::newRow("120 px above") << 1000.0 << 480.0 << 400.0 << false;
        QTest::newRow("content shorter than view") << 200.0 << 0.0 << 400.0 << true;
        QTest::newRow("far up") << 5000.0 << 0.0 << 400.0 << false;
    }
    void atBottom()
    {
        QFETCH(double, contentHeight);
        QFETCH(double, contentY);
        QFETCH(double, viewHeight);
        QFETCH(bool, bottom);
        QCOMPARE(timeline::isAtBottom(contentHeight, contentY, viewHeight), bottom);
    }

    void mentionTokens_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QStringList>("found"); // kind letter + id
        QTest::newRow("user") << "a <@" + uid1() + "> b" << QStringList{"u" + uid1()};
        QTest::newRow("role") << "<@&" + rid1() + ">" << QStringList{"r" + rid1()};
        QTest::newRow("adjacent") << "<@" + uid1() + "><@" + uid2() + ">"
                                  << QStringList{"u" + uid1(), "u" + uid2()};
        QTest::newRow("35 characters is text") << "<@" + uid1().left(35) + ">" << QStringList{};
        QTest::newRow("37 characters is text") << "<@" + uid1() + "0>" << QStringList{};
        QTest::newRow("other character is text") << "<@" + uid1().left(35) + "g>" << QStringList{};
        QTest::newRow("unclosed") << "<@" + uid1() << QStringList{};
        QTest::newRow("nested start") << "<@<@" + uid1() + ">" << QStringList{"u" + uid1()};
        QTest::newRow("upper-case hex")
            << "<@" + uid1().toUpper() + ">" << QStringList{"u" + uid1().toUpper()};
    }
    void mentionTokens()
    {
        QFETCH(QString, content);
        QFETCH(QStringList, found);
        QStringList got;
        for (const MentionToken &token : findMentionTokens(content))
            got.append((token.kind == MentionKind::Role ? u'r' : u'u') + token.id);
        QCOMPARE(got, found);
    }

    void segmentsForChips()
    {
        const QString content = "hey <@" + uid1() + ">, <@&" + rid1() + "> and <@" + uid2() + ">";
        const QList<ContentSegment> segments = contentSegments(content, resolver());
        QCOMPARE(segments.size(), 6);
        QCOMPARE(segments[0], (ContentSegment{ContentSegment::Text, QStringLiteral("hey ")}));
        QCOMPARE(segments[1],
                 (ContentSegment{
                     ContentSegment::Mention, QStringLiteral("Alice"), MentionKind::User, uid1(), {}}));
        QCOMPARE(segments[2].text, QStringLiteral(", "));
        QCOMPARE(segments[3], (ContentSegment{ContentSegment::Mention, QStringLiteral("Mods"),
                                              MentionKind::Role, rid1(), QStringLiteral("#ff0000")}));
        QCOMPARE(segments[5],
                 (ContentSegment{
                     ContentSegment::Mention, QStringLiteral("mention"), MentionKind::User, uid2(), {}}));
        QVERIFY(contentSegments(QString(), resolver()).isEmpty());
        // Offsets let a composer map tokens back onto the text.
        const QList<MentionToken> tokens = findMentionTokens(content);
        QCOMPARE(content.mid(tokens[0].start, tokens[0].end - tokens[0].start), "<@" + uid1() + ">");
    }

    // Text and links written as "text|[link]|text".
    void links_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("pieces");
        QTest::newRow("none") << "no link here"
                              << "no link here";
        QTest::newRow("whole") << "https://example.test/a?b=1&c=2"
                               << "[https://example.test/a?b=1&c=2]";
        QTest::newRow("scheme in capitals") << "see HTTP://Example.test/x"
                                            << "see |[HTTP://Example.test/x]";
        QTest::newRow("full stop after") << "go to https://a.test/x."
                                         << "go to |[https://a.test/x]|.";
        QTest::newRow("punctuation run") << "https://a.test!?;:,"
                                         << "[https://a.test]|!?;:,";
        QTest::newRow("in parentheses") << "(https://a.test/x) ok"
                                        << "(|[https://a.test/x]|) ok";
        QTest::newRow("own balanced parentheses") << "https://en.test/wiki/Foo_(bar)"
                                                  << "[https://en.test/wiki/Foo_(bar)]";
        QTest::newRow("own parentheses in parentheses") << "(https://en.test/Foo_(bar))"
                                                        << "(|[https://en.test/Foo_(bar)]|)";
        QTest::newRow("parenthesis then full stop") << "(https://a.test/x)."
                                                    << "(|[https://a.test/x]|).";
        QTest::newRow("full stop then parenthesis") << "(https://a.test/x.)"
                                                    << "(|[https://a.test/x]|.)";
        QTest::newRow("two links") << "http://a.test and https://b.test/"
                                   << "[http://a.test]| and |[https://b.test/]";
        QTest::newRow("ends at a tag") << "https://a.test/<b>x</b>"
                                       << "[https://a.test/]|<b>x</b>";
        QTest::newRow("markup around stays text") << "<a href=x>https://a.test</a>"
                                                  << "<a href=x>|[https://a.test]|</a>";
        QTest::newRow("quote makes it no address") << "https://a.test/\"onclick=x"
                                                   << "https://a.test/\"onclick=x";
        QTest::newRow("other scheme") << "ftp://a.test/x javascript:alert(1)"
                                      << "ftp://a.test/x javascript:alert(1)";
        QTest::newRow("no host") << "https:// and https://."
                                 << "https:// and https://.";
        QTest::newRow("inside a word") << "xhttps://a.test"
                                       << "xhttps://a.test";
        QTest::newRow("after a line break") << "line\nhttps://a.test"
                                            << "line\n|[https://a.test]";
    }

    void links()
    {
        QFETCH(QString, content);
        QFETCH(QString, pieces);
        QStringList got;
        for (const TextPiece &piece : linkPieces(content))
            got << (piece.kind == TextPiece::Link ? u'[' + piece.text + u']' : piece.text);
        QCOMPARE(got.join(u'|'), pieces);
    }

    void linkTargets()
    {
        const LinkTarget target = linkTarget(QStringLiteral("https://WWW.Example.test/a"));
        QCOMPARE(target.url, QStringLiteral("https://WWW.Example.test/a"));
        QCOMPARE(target.title, target.url);
        QCOMPARE(target.host, QStringLiteral("example.test"));
        QCOMPARE(linkTarget(QStringLiteral("http://wwwx.test")).host, QStringLiteral("wwwx.test"));
        QVERIFY(isWebLink(QStringLiteral("https://a.test")));
        for (const char *refused :
             {"mailto:a@b.test", "javascript:alert(1)", "file:///etc/passwd", "https://", "/relative"})
            QVERIFY2(!isWebLink(QString::fromLatin1(refused)), refused);
    }
};

QTEST_GUILESS_MAIN(TestTimelineRules)
#include "tst_timeline_rules.moc"
