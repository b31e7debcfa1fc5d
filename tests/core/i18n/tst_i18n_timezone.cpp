// Times without a zone read the same way everywhere (UTC, as the records read them),
// whatever the local zone; the local zone only shows in the formatted text. Runs with
// TZ set to Europe/Istanbul (UTC+3, no daylight saving).

#include "i18n/I18n.h"
#include "i18n/LocaleFormat.h"
#include "i18n/Localisation.h"
#include "records/Timestamp.h"

#include <QTest>

using i18n::Language;

class TestI18nTimeZone : public QObject
{
    Q_OBJECT

    TextDictionary m_dictionary;

private slots:
    void initTestCase()
    {
        QCOMPARE(qgetenv("TZ"), QByteArray("Europe/Istanbul"));
        QCOMPARE(QDateTime(QDate(2026, 3, 5), QTime(12, 0), Qt::LocalTime).offsetFromUtc(), 3 * 3600);
        m_dictionary = TextDictionary::fromJson(R"({"notifications.time.justNow":"Just now"})",
                                                R"({"notifications.time.justNow":"Az önce"})");
        i18n::setDictionary(&m_dictionary);
    }
    void cleanupTestCase() { i18n::setDictionary(nullptr); }

    void zonelessTimesAreUtc_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("no zone") << "2026-03-05T14:07:09";
        QTest::newRow("no zone, milliseconds") << "2026-03-05T14:07:09.000";
        QTest::newRow("no zone, ticks") << "2026-03-05T14:07:09.0000000";
        QTest::newRow("Z") << "2026-03-05T14:07:09Z";
        QTest::newRow("offset") << "2026-03-05T17:07:09+03:00";
    }
    void zonelessTimesAreUtc()
    {
        QFETCH(QString, text);
        const QDateTime expected(QDate(2026, 3, 5), QTime(14, 7, 9), Qt::UTC);
        QCOMPARE(i18n::parseIsoTime(text).toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
        QCOMPARE(i18n::parseIsoTime(text).toMSecsSinceEpoch(), Timestamp::parse(text).toMSecsSinceEpoch());
        // Shown in the local zone: 14:07 UTC is 17:07 in Istanbul.
        QCOMPARE(i18n::formatTime(text, i18n::DateSkeleton::Time, Language::Tr), QStringLiteral("17:07"));
        I18n qml;
        QCOMPARE(qml.formatTime(text, QStringLiteral("tr")), QStringLiteral("17:07"));
    }

    void relativeTimesOfZonelessText()
    {
        const QDateTime now(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC);
        QCOMPARE(i18n::formatRelative(QStringLiteral("2026-12-16T11:00:00"), Language::En, now),
                 QStringLiteral("1 hour ago"));
        QCOMPARE(i18n::formatRelative(QStringLiteral("2026-12-16T11:59:50.123"), Language::Tr, now),
                 QStringLiteral("Az önce"));
    }
};

QTEST_GUILESS_MAIN(TestI18nTimeZone)
#include "tst_i18n_timezone.moc"
