/*
 * Tests the locale helpers for English and Turkish: relative times, dates and times, day headings,
 * numbers, text comparison and sorting, and case mapping. A fixed reference time at noon UTC
 * stands in for the clock. A small dictionary holding only the three texts these checks rely on is
 * installed globally for the run and removed at the end. Times arrive either as QDateTime or as
 * ISO text, and the tests also pin down what happens to text that is not a time.
 */
#include "i18n/LocaleFormat.h"
#include "i18n/Localisation.h"
#include "i18n/TextDictionary.h"

#include <QTest>

#include <algorithm>

using i18n::Language;

class TestI18nFormat : public QObject
{
    Q_OBJECT

    TextDictionary m_dictionary;
    // Passed as "now" to the relative and day helpers, so results never depend on the real clock.
    // Noon leaves twelve hours on either side within the same day.
    const QDateTime m_now = QDateTime(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC);

private slots:
    void initTestCase()
    {
        qputenv("TZ", "UTC"); // before ICU reads its default zone
        // Only the "just now", "today" and "yesterday" texts are supplied. Wordings such as "1
        // minute ago" are not in this dictionary.
        m_dictionary = TextDictionary::fromJson(
            R"({"notifications.time.justNow":"Just now","chat.day.today":"Today","chat.day.yesterday":"Yesterday"})",
            R"({"notifications.time.justNow":"Az önce","chat.day.today":"Bugün","chat.day.yesterday":"Dün"})");
        // Installs a pointer to the member, so the dictionary must outlive every test.
        // cleanupTestCase clears it before the test object goes away.
        i18n::setDictionary(&m_dictionary);
    }
    void cleanupTestCase() { i18n::setDictionary(nullptr); }

    // Offsets from the reference, in seconds. Halves round toward the future: −30 s is −0.5 min
    // and gives Just now, +90 s gives in 2 minutes, −90 s gives 1 minute ago, −3570 s gives 59
    // minutes and −5400 s gives 1 hour. ±24 and 30 hours read as yesterday and tomorrow. Eight
    // days back falls to the short month and a zero-padded day.
    void formatRelative_data()
    {
        QTest::addColumn<qint64>("offsetSeconds");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("turkish");
        QTest::newRow("20 s ago") << qint64(-20) << "Just now"
                                  << "Az önce";
        QTest::newRow("30 s ago rounds to 0") << qint64(-30) << "Just now"
                                              << "Az önce";
        QTest::newRow("now") << qint64(0) << "Just now"
                             << "Az önce";
        QTest::newRow("90 s ahead rounds up") << qint64(90) << "in 2 minutes"
                                              << "2 dakika sonra";
        QTest::newRow("90 s ago rounds to -1") << qint64(-90) << "1 minute ago"
                                               << "1 dakika önce";
        QTest::newRow("59.5 min ago") << qint64(-3570) << "59 minutes ago"
                                      << "59 dakika önce";
        QTest::newRow("60 min ago") << qint64(-3600) << "1 hour ago"
                                    << "1 saat önce";
        QTest::newRow("90 min ago") << qint64(-5400) << "1 hour ago"
                                    << "1 saat önce";
        QTest::newRow("150 min ago") << qint64(-9000) << "2 hours ago"
                                     << "2 saat önce";
        QTest::newRow("in 3 hours") << qint64(3 * 3600) << "in 3 hours"
                                    << "3 saat sonra";
        QTest::newRow("yesterday") << qint64(-24 * 3600) << "yesterday"
                                   << "dün";
        QTest::newRow("tomorrow") << qint64(30 * 3600) << "tomorrow"
                                  << "yarın";
        QTest::newRow("3 days ago") << qint64(-3 * 86400) << "3 days ago"
                                    << "3 gün önce";
        QTest::newRow("8 days ago") << qint64(-8 * 86400) << "Dec 08"
                                    << "08 Ara";
    }
    void formatRelative()
    {
        QFETCH(qint64, offsetSeconds);
        QFETCH(QString, english);
        QFETCH(QString, turkish);
        const QDateTime time = m_now.addSecs(offsetSeconds);
        QCOMPARE(i18n::formatRelative(time, Language::En, m_now), english);
        QCOMPARE(i18n::formatRelative(time, Language::Tr, m_now), turkish);
    }

    // Unparsable text is expected to read as Just now, unlike the date helpers below, which return
    // such text unchanged. ISO text one hour before the reference gives 1 hour ago.
    void formatRelativeUnparsable()
    {
        QCOMPARE(i18n::formatRelative(QStringLiteral("not a time"), Language::En, m_now),
                 QStringLiteral("Just now"));
        QCOMPARE(i18n::formatRelative(QStringLiteral("2026-12-16T11:00:00.000Z"), Language::En, m_now),
                 QStringLiteral("1 hour ago"));
    }

    // LongDate pads the day to two digits in both languages. The English 12-hour time puts U+202F,
    // a narrow no-break space, before PM. ISO text with three or seven fraction digits, or with a
    // +00:00 offset, parses. The default skeleton {} is checked only by its start.
    void formatDates()
    {
        const QDateTime time(QDate(2026, 3, 5), QTime(14, 7, 9), Qt::UTC);
        QCOMPARE(i18n::formatDate(time, i18n::DateSkeleton::LongDate, Language::En),
                 QStringLiteral("March 05, 2026"));
        QCOMPARE(i18n::formatDate(time, i18n::DateSkeleton::LongDate, Language::Tr),
                 QStringLiteral("05 Mart 2026"));
        QCOMPARE(i18n::formatTime(time, i18n::DateSkeleton::Time, Language::En),
                 QStringLiteral("02:07\u202FPM"));
        QCOMPARE(i18n::formatTime(time, i18n::DateSkeleton::Time, Language::Tr), QStringLiteral("14:07"));
        QVERIFY(i18n::formatDateTime(time, {}, Language::En).startsWith(QStringLiteral("Mar 5, 2026")));
        QVERIFY(i18n::formatDateTime(time, {}, Language::Tr).startsWith(QStringLiteral("5 Mar 2026")));
        QCOMPARE(i18n::formatDate(QStringLiteral("2026-03-05T14:07:09.123Z"), {}, Language::Tr),
                 QStringLiteral("05 Mart 2026"));
        QCOMPARE(i18n::formatTime(QStringLiteral("2026-03-05T14:07:09.1234567+00:00"), {}, Language::Tr),
                 QStringLiteral("14:07"));
        // A text that is not a time comes back unchanged; an invalid time is empty.
        QCOMPARE(i18n::formatDate(QStringLiteral("yarın"), {}, Language::En), QStringLiteral("yarın"));
        QCOMPARE(i18n::formatDateTime(QStringLiteral(""), {}, Language::En), QString());
        QCOMPARE(i18n::formatTime(QDateTime(), {}, Language::En), QString());
    }

    // The times of timeline rows that may lie days back, and the headings of their days.
    void formatDayAndDayTime_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<bool>("heading"); // formatDay, else the DayMonthTime skeleton
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("turkish");
        // Times are built in UTC to match the TZ set in initTestCase, so the day boundaries fall
        // where the rows say.
        const auto at = [](int year, int month, int day, int hour, int minute) {
            return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC);
        };
        QTest::newRow("day and time, afternoon")
            << at(2026, 3, 5, 14, 7) << false << QStringLiteral("Mar 5, 02:07\u202FPM") << "5 Mar 14:07";
        QTest::newRow("day and time, morning")
            << at(2026, 12, 16, 9, 5) << false << QStringLiteral("Dec 16, 09:05\u202FAM") << "16 Ara 09:05";
        // The heading rows probe the edges around the reference: midnight that day is Today, and
        // one minute before it is Yesterday. Two days back gets the weekday and full date, and a
        // date in an earlier year adds the year.
        QTest::newRow("heading: earlier today") << at(2026, 12, 16, 0, 0) << true << "Today"
                                                << "Bugün";
        QTest::newRow("heading: last minute of yesterday") << at(2026, 12, 15, 23, 59) << true << "Yesterday"
                                                           << "Dün";
        QTest::newRow("heading: two days back") << at(2026, 12, 14, 18, 0) << true << "Monday, December 14"
                                                << "14 Aralık Pazartesi";
        QTest::newRow("heading: an earlier year")
            << at(2025, 12, 31, 10, 0) << true << "Wednesday, December 31, 2025"
            << "31 Aralık 2025 Çarşamba";
    }
    // Each row is checked in both languages. The closing check on unparsable text runs once per
    // row, although it does not depend on the row.
    void formatDayAndDayTime()
    {
        QFETCH(QDateTime, time);
        QFETCH(bool, heading);
        QFETCH(QString, english);
        QFETCH(QString, turkish);
        for (const auto &[language, expected] :
             {std::pair{Language::En, english}, std::pair{Language::Tr, turkish}}) {
            const QString shown =
                heading ? i18n::formatDay(time, language, m_now)
                        : i18n::formatDateTime(time, i18n::DateSkeleton::DayMonthTime, language);
            QCOMPARE(shown, expected);
        }
        // Text that is not a time comes back as it is.
        QCOMPARE(i18n::formatDay(QStringLiteral("sometime"), Language::En, m_now),
                 QStringLiteral("sometime"));
    }

    // English groups digits with commas and uses a point for decimals; Turkish does the reverse. A
    // whole number shows no decimals, and a fraction is not padded.
    void formatNumber()
    {
        QCOMPARE(i18n::formatNumber(1234567.891, Language::En), QStringLiteral("1,234,567.891"));
        QCOMPARE(i18n::formatNumber(1234567.891, Language::Tr), QStringLiteral("1.234.567,891"));
        QCOMPARE(i18n::formatNumber(42, Language::Tr), QStringLiteral("42"));
        QCOMPARE(i18n::formatNumber(0.5, Language::Tr), QStringLiteral("0,5"));
    }

    // sign is the expected sign of compareText(a, b), negative when a sorts first. The rows cover
    // case and accent folding, numbers compared by value so 2 comes before 10, and the Turkish
    // alphabet. In Turkish, ç, ğ, ö, ş and ü follow c, g, o, s and u, and ı comes before i;
    // English treats ç as c.
    void compareText_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("sign");
        QTest::newRow("case ignored") << "en"
                                      << "alice"
                                      << "ALICE" << 0;
        QTest::newRow("accents ignored") << "en"
                                         << "cafe"
                                         << "Café" << 0;
        QTest::newRow("numeric runs") << "en"
                                      << "user2"
                                      << "user10" << -1;
        QTest::newRow("numeric runs tr") << "tr"
                                         << "kanal 9"
                                         << "kanal 10" << -1;
        QTest::newRow("plain order") << "en"
                                     << "bob"
                                     << "alice" << 1;
        QTest::newRow("tr c before ç") << "tr"
                                       << "can"
                                       << "çan" << -1;
        QTest::newRow("tr ç before d") << "tr"
                                       << "çan"
                                       << "dan" << -1;
        QTest::newRow("tr ö after o") << "tr"
                                      << "ozan"
                                      << "özge" << -1;
        QTest::newRow("tr ş after s") << "tr"
                                      << "sena"
                                      << "şule" << -1;
        QTest::newRow("tr ş before t") << "tr"
                                       << "şule"
                                       << "tarık" << -1;
        QTest::newRow("tr ı before i") << "tr"
                                       << "ılgaz"
                                       << "ilke" << -1;
        QTest::newRow("tr ğ after g") << "tr"
                                      << "gül"
                                      << "ğa" << -1;
        QTest::newRow("tr ü after u") << "tr"
                                      << "uğur"
                                      << "ümit" << -1;
        QTest::newRow("en ç equals c") << "en"
                                       << "çan"
                                       << "can" << 0;
    }
    void compareText()
    {
        QFETCH(QString, language);
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, sign);
        // (x > y) - (x < y) folds any result to −1, 0 or 1, so only the sign is checked. Swapping
        // the arguments must flip it, and comparing the collation keys as raw bytes must give the
        // same sign.
        const Language lang = *i18n::parseLanguage(language);
        const int result = i18n::compareText(a, b, lang);
        QCOMPARE((result > 0) - (result < 0), sign);
        const int reverse = i18n::compareText(b, a, lang);
        QCOMPARE((reverse > 0) - (reverse < 0), -sign);
        // The collation keys give the same order.
        const QByteArray ka = i18n::collationKey(a, lang), kb = i18n::collationKey(b, lang);
        QCOMPARE((ka > kb) - (ka < kb), sign);
    }

    // Sorting in place under Turkish rules ignores case. The Ç entry follows c, the dotless ı
    // entry comes before the dotted İ entry, ö follows o, and user2 comes before user10 by numeric
    // value.
    void sortTexts()
    {
        QStringList names = {"Zeynep", "ömer",   "Ali",   "oya",  "Çiğdem",
                             "cem",    "user10", "user2", "İpek", "ılık"};
        i18n::sortTexts(names, Language::Tr);
        const QStringList expected = {"Ali", "cem",  "Çiğdem", "ılık",   "İpek",
                                      "oya", "ömer", "user2",  "user10", "Zeynep"};
        QCOMPARE(names, expected);
    }

    void casing_data()
    {
        QTest::addColumn<bool>("upper");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("lower: tr I to dotless") << false << "tr"
                                                << "IRMAK"
                                                << "ırmak";
        QTest::newRow("lower: tr dotted İ") << false << "tr"
                                            << "İSTANBUL"
                                            << "istanbul";
        QTest::newRow("lower: tr others") << false << "tr"
                                          << "ÇĞÖŞÜ"
                                          << "çğöşü";
        QTest::newRow("lower: en I") << false << "en"
                                     << "IRMAK"
                                     << "irmak";
        QTest::newRow("lower: en dotted İ") << false << "en"
                                            << "İ" << QString::fromUtf8("i\xCC\x87");
        QTest::newRow("upper: tr dotted i") << true << "tr"
                                            << "bildirimler"
                                            << "BİLDİRİMLER";
        QTest::newRow("upper: tr dotless ı") << true << "tr"
                                             << "ırmak çağı"
                                             << "IRMAK ÇAĞI";
        QTest::newRow("upper: en i") << true << "en"
                                     << "mentions"
                                     << "MENTIONS";
    }
    // upper selects upperText, otherwise lowerText, both under the row's language.
    void casing()
    {
        QFETCH(bool, upper);
        QFETCH(QString, language);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const i18n::Language in = *i18n::parseLanguage(language);
        QCOMPARE(upper ? i18n::upperText(text, in) : i18n::lowerText(text, in), expected);
    }
};

QTEST_GUILESS_MAIN(TestI18nFormat)
#include "tst_i18n_format.moc"
