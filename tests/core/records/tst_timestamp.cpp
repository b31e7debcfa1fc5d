/*
 * Tests the Timestamp record type against ISO 8601 text, and the free helpers that compare, sort
 * and produce such times. The data rows of parse_data feed parse through QFETCH by column name.
 * Each valid row gives the expected count of 100 ns ticks since the epoch, and each invalid row
 * expects zero ticks. ordering and the sort test use parsed values directly, and nowIsoString
 * checks the current-time string against the system clock.
 */
#include "records/Timestamp.h"

#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;

class TimestampTest : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void ordering();
    void stableSortKeepsTiesAndPutsInvalidOldest();
    void nowIsoString();
};

void TimestampTest::parse_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("ticks"); // 100 ns since the epoch, when valid

    const qint64 base = 1797422400LL * 10'000'000; // 2026-12-16T12:00:00Z
    QTest::newRow("Z, no fraction") << u"2026-12-16T12:00:00Z"_s << true << base;
    // Three fraction digits are scaled to seven tick digits, so .123 gives 123 × 10,000 =
    // 1,230,000 ticks.
    QTest::newRow("ms") << u"2026-12-16T12:00:00.123Z"_s << true << base + 1'230'000;
    QTest::newRow("1 digit") << u"2026-12-16T12:00:00.5Z"_s << true << base + 5'000'000;
    QTest::newRow("7 digits (.NET)") << u"2026-12-16T12:00:00.1234567Z"_s << true << base + 1'234'567;
    // Digits past the seventh are dropped, not rounded: .123456789 keeps 1234567.
    QTest::newRow("9 digits truncated") << u"2026-12-16T12:00:00.123456789Z"_s << true << base + 1'234'567;
    QTest::newRow("positive offset") << u"2026-12-16T15:00:00+03:00"_s << true << base;
    QTest::newRow("negative offset") << u"2026-12-16T07:30:00.000-04:30"_s << true << base;
    // Subtracting 14 hours from 02:00 moves the instant back to 12:00 on the previous day.
    QTest::newRow("offset across midnight") << u"2026-12-17T02:00:00+14:00"_s << true << base;
    QTest::newRow("no zone reads as UTC") << u"2026-12-16T12:00:00"_s << true << base;
    QTest::newRow("lower-case t and z") << u"2026-12-16t12:00:00z"_s << true << base;
    QTest::newRow("leap day") << u"2024-02-29T00:00:00Z"_s << true << 1709164800LL * 10'000'000;
    // A tenth of a second before the epoch gives -1,000,000 ticks, so negative tick counts must
    // come out exact.
    QTest::newRow("before the epoch") << u"1969-12-31T23:59:59.9Z"_s << true << qint64(-1'000'000);

    // Includes a full-width digit, so only ASCII digits may be accepted.
    for (const char *bad : {"",
                            "not a time",
                            "2026-12-16",
                            "2026-12-16T12:00Z",
                            "2026-12-16 12:00:00Z",
                            "2026-13-01T00:00:00Z",
                            "2026-02-30T00:00:00Z",
                            "2025-02-29T00:00:00Z",
                            "2026-12-16T24:00:00Z",
                            "2026-12-16T12:60:00Z",
                            "2026-12-16T12:00:60Z",
                            "2026-12-16T12:00:00.Z",
                            "2026-12-16T12:00:00.1234567891Z",
                            "2026-12-16T12:00:00+3:00",
                            "2026-12-16T12:00:00+03",
                            "2026-12-16T12:00:00+24:00",
                            "2026-12-16T12:00:00Zjunk",
                            " 2026-12-16T12:00:00Z",
                            "+2026-12-16T12:00:00Z",
                            "2026-1２-16T12:00:00Z"}) {
        // The row name is built from the input because QTest row names should be unique; the empty
        // input gives just the prefix.
        QTest::newRow(qPrintable(u"invalid: "_s + QString::fromUtf8(bad)))
            << QString::fromUtf8(bad) << false << 0LL;
    }
}

void TimestampTest::parse()
{
    QFETCH(QString, input);
    QFETCH(bool, valid);
    QFETCH(qint64, ticks);
    const Timestamp t = Timestamp::parse(input);
    QCOMPARE(t.isValid(), valid);
    // An invalid result must also report zero ticks, matching the 0LL put in each invalid row.
    QCOMPARE(t.ticks(), ticks);
    if (valid) {
        // The UTC form reads back to the same millisecond.
        QCOMPARE(Timestamp::parse(t.toIsoString()).toMSecsSinceEpoch(), t.toMSecsSinceEpoch());
    } else {
        QVERIFY(!t.toDateTime().isValid());
        QVERIFY(t.toIsoString().isEmpty());
    }
}

void TimestampTest::ordering()
{
    const Timestamp invalid = Timestamp::parse(u"garbage");
    const Timestamp early = Timestamp::parse(u"2026-01-01T00:00:00Z");
    // One seventh-place digit is one tick, the smallest step that must still order as later.
    const Timestamp late = Timestamp::parse(u"2026-01-01T00:00:00.0000001Z");
    QVERIFY(invalid < early);
    QVERIFY(early < late);
    QVERIFY(invalid == Timestamp());
    QVERIFY(Timestamp::parse(u"2026-01-01T03:00:00+03:00") == early);
    QVERIFY(compareIsoTimes(u"2026-01-01T00:00:01Z", u"2026-01-01T00:00:00.999Z") > 0);
    // Two unparsable strings compare as equal, not as an error.
    QVERIFY(compareIsoTimes(u"x", u"y") == 0);
    // The ISO output truncates to milliseconds, so .1239 prints as .123.
    QCOMPARE(Timestamp::parse(u"2026-12-16T12:00:00.1239Z").toIsoString(), u"2026-12-16T12:00:00.123Z"_s);
    QCOMPARE(Timestamp::fromMSecsSinceEpoch(-1).toMSecsSinceEpoch(), -1);
}

void TimestampTest::stableSortKeepsTiesAndPutsInvalidOldest()
{
    using Item = std::pair<QString, QString>; // (name, time)
    const QList<Item> input{
        {"a", "2026-01-02T00:00:00Z"},
        {"bad1", "?"},
        {"b", "2026-01-01T00:00:00Z"},
        {"c", "2026-01-02T02:00:00+02:00"}, // same instant as a
        {"bad2", ""},
        {"d", "2026-01-03T00:00:00Z"},
    };
    auto names = [](const QList<Item> &list) {
        QStringList out;
        for (const auto &i : list)
            out << i.first;
        return out.join(u',');
    };
    QList<Item> asc = input;
    stableSortByTime(asc, [](const Item &i) { return i.second; });
    // Invalid times sort first and keep their input order; a and c are the same instant and stay
    // in input order.
    QCOMPARE(names(asc), u"bad1,bad2,b,a,c,d"_s);
    QList<Item> desc = input;
    stableSortByTime(
        desc, [](const Item &i) { return i.second; }, Qt::DescendingOrder);
    // Descending order reverses the times but not the ties: a still precedes c, and invalid items
    // go last.
    QCOMPARE(names(desc), u"d,a,c,b,bad1,bad2"_s);
}

void TimestampTest::nowIsoString()
{
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    // The leading :: reaches the free function, which the slot of the same name would otherwise
    // hide.
    const QString now = ::nowIsoString();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QVERIFY2(
        QRegularExpression(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"_s).match(now).hasMatch(),
        qPrintable(now));
    const Timestamp t = Timestamp::parse(now);
    QVERIFY(t.isValid());
    // Both bounds are whole milliseconds, so a string with millisecond precision must fall between
    // them.
    QVERIFY(t.toMSecsSinceEpoch() >= before && t.toMSecsSinceEpoch() <= after);
    // The output has exactly millisecond precision, so formatting the parsed value gives back the
    // same text.
    QCOMPARE(t.toIsoString(), now);
}

QTEST_GUILESS_MAIN(TimestampTest)
#include "tst_timestamp.moc"
