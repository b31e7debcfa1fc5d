#include "i18n/I18n.h"
#include "i18n/Localisation.h"
#include "i18n/TextDictionary.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

using i18n::Language;

// A small dictionary in the shape of the shipped one.
static constexpr char fixtureEn[] = R"({
  "common.save": "Save",
  "common.empty": "",
  "typing.many": "{count} people are typing",
  "notifications.headline.reply": "{actor} replied to you",
  "notifications.other": "{actor} did something",
  "login.legal.version": "Version: {value}",
  "chat.plain": "Hello {name}, {unknown}!",
  "chat.braces": "{not a param} {x",
  "app.updater.installingTitle": "Installing update",
  "serverSettings.invites.uses": "Uses: {used}",
  "errors.common.unexpected": "An unexpected error occurred.",
  "errors.common.network": "The server could not be reached. Check your connection and try again.",
  "errors.api.invites.expired": "This invite has expired.",
  "errors.api.messages.limit": "At most {max} of {label}",
  "feature.failed": "Could not save {name}"
})";
static constexpr char fixtureTr[] = R"({
  "common.save": "Kaydet",
  "common.empty": "Boş değil",
  "common.onlyTurkish": "Yalnızca Türkçe",
  "typing.many": "{count} kişi yazıyor",
  "notifications.headline.reply": "{actor} sana yanıt verdi",
  "notifications.other": "{actor} bir şey yaptı",
  "login.legal.version": "Sürüm: {value}",
  "chat.plain": "Merhaba {name}, {unknown}!",
  "chat.braces": "{not a param} {x",
  "app.updater.installingTitle": "Güncelleme kuruluyor · v{version}",
  "serverSettings.invites.uses": "Kullanım: {used} / {max}",
  "errors.common.unexpected": "Beklenmeyen bir hata oluştu.",
  "errors.common.network": "Sunucuya ulaşılamadı. Baglantını kontrol edip tekrar dene.",
  "errors.api.invites.expired": "Davetin süresi dolmuş.",
  "errors.api.messages.limit": "En fazla {max} {label}",
  "feature.failed": "{name} kaydedilemedi"
})";

class TestI18nLookup : public QObject
{
    Q_OBJECT

    TextDictionary m_dictionary;
    QString m_preference = QStringLiteral("en");

private slots:
    void initTestCase()
    {
        QString error;
        m_dictionary = TextDictionary::fromJson(fixtureEn, fixtureTr, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        i18n::setDictionary(&m_dictionary);
    }
    void init()
    {
        m_preference = QStringLiteral("en");
        i18n::setPreferenceSource([this] { return m_preference; });
    }
    void cleanupTestCase()
    {
        i18n::setPreferenceSource({});
        i18n::setDictionary(nullptr);
    }

    void resolveLanguage_data()
    {
        QTest::addColumn<QString>("preference");
        QTest::addColumn<QString>("systemLocale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("explicit en") << "en"
                                     << "tr-TR"
                                     << "en";
        QTest::newRow("explicit tr") << "tr"
                                     << "en-US"
                                     << "tr";
        QTest::newRow("system en-GB") << "system"
                                      << "en-GB"
                                      << "en";
        QTest::newRow("system tr-TR") << "system"
                                      << "tr-TR"
                                      << "tr";
        QTest::newRow("system de-DE") << "system"
                                      << "de-DE"
                                      << "tr";
        QTest::newRow("system empty") << "system"
                                      << ""
                                      << "tr";
        QTest::newRow("system none") << "system" << QString() << "tr";
        QTest::newRow("system blanks and case") << "system"
                                                << "  EN-us "
                                                << "en";
        QTest::newRow("system bare e") << "system"
                                       << "e"
                                       << "tr";
        QTest::newRow("unknown preference") << "fr"
                                            << "en-US"
                                            << "en";
    }
    void resolveLanguage()
    {
        QFETCH(QString, preference);
        QFETCH(QString, systemLocale);
        QFETCH(QString, expected);
        QCOMPARE(i18n::languageCode(i18n::resolveLanguage(preference, systemLocale)), expected);
    }

    void lookupAndFallback_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("english") << "en"
                                 << "common.save"
                                 << "Save";
        QTest::newRow("turkish") << "tr"
                                 << "common.save"
                                 << "Kaydet";
        QTest::newRow("only turkish") << "en"
                                      << "common.onlyTurkish"
                                      << "Yalnızca Türkçe";
        QTest::newRow("empty english is missing") << "en"
                                                  << "common.empty"
                                                  << "common.empty";
        QTest::newRow("unknown key shows itself") << "en"
                                                  << "no.such.key"
                                                  << "no.such.key";
        QTest::newRow("unknown key in turkish") << "tr"
                                                << "no.such.key"
                                                << "no.such.key";
    }
    void lookupAndFallback()
    {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QCOMPARE(i18n::translateIn(*i18n::parseLanguage(language), key), expected);
    }

    void plainTextIsShared()
    {
        const QString a = i18n::translateIn(Language::En, QStringLiteral("common.save"));
        const QString b = i18n::translateIn(Language::En, QStringLiteral("common.save"));
        QCOMPARE(a.constData(), b.constData()); // no copy of a plain text
    }

    void parameters_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariantMap>("params");
        QTest::addColumn<QString>("expected");
        QTest::newRow("count default") << "en"
                                       << "typing.many" << QVariantMap{} << "0 people are typing";
        QTest::newRow("count given") << "tr"
                                     << "typing.many" << QVariantMap{{"count", 3}} << "3 kişi yazıyor";
        QTest::newRow("count as formatted text")
            << "en"
            << "typing.many" << QVariantMap{{"count", "1,234"}} << "1,234 people are typing";
        QTest::newRow("count null is missing")
            << "en"
            << "typing.many" << QVariantMap{{"count", QVariant()}} << "0 people are typing";
        QTest::newRow("actor default en")
            << "en"
            << "notifications.headline.reply" << QVariantMap{} << "Someone replied to you";
        QTest::newRow("actor default tr")
            << "tr"
            << "notifications.headline.reply" << QVariantMap{} << "Birisi sana yanıt verdi";
        QTest::newRow("actor given") << "en"
                                     << "notifications.headline.reply" << QVariantMap{{"actor", "Ada"}}
                                     << "Ada replied to you";
        QTest::newRow("actor outside headlines")
            << "en"
            << "notifications.other" << QVariantMap{} << " did something";
        QTest::newRow("value default empty") << "en"
                                             << "login.legal.version" << QVariantMap{} << "Version: ";
        QTest::newRow("value number")
            << "en"
            << "login.legal.version" << QVariantMap{{"value", 2.5}} << "Version: 2.5";
        QTest::newRow("whole double") << "en"
                                      << "login.legal.version" << QVariantMap{{"value", 3.0}} << "Version: 3";
        QTest::newRow("placeholders") << "en"
                                      << "chat.plain" << QVariantMap{{"name", "Ada"}} << "Hello Ada, !";
        QTest::newRow("not placeholders") << "en"
                                          << "chat.braces" << QVariantMap{{"x", "1"}} << "{not a param} {x";
        QTest::newRow("value with braces is not re-expanded")
            << "en"
            << "chat.plain" << QVariantMap{{"name", "{unknown}"}, {"unknown", "X"}} << "Hello {unknown}, X!";
    }
    void parameters()
    {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(QVariantMap, params);
        QFETCH(QString, expected);
        QCOMPARE(i18n::translateIn(*i18n::parseLanguage(language), key, params), expected);
    }

    void conditionalEntries_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariantMap>("params");
        QTest::addColumn<QString>("expected");
        const QString title = QStringLiteral("app.updater.installingTitle");
        const QString uses = QStringLiteral("serverSettings.invites.uses");
        QTest::newRow("title no version") << "en" << title << QVariantMap{} << "Installing update";
        QTest::newRow("title empty version")
            << "en" << title << QVariantMap{{"version", ""}} << "Installing update";
        QTest::newRow("title version")
            << "en" << title << QVariantMap{{"version", "1.2.0"}} << "Installing update · v1.2.0";
        QTest::newRow("title tr no version") << "tr" << title << QVariantMap{} << "Güncelleme kuruluyor";
        QTest::newRow("title tr version")
            << "tr" << title << QVariantMap{{"version", "1.2.0"}} << "Güncelleme kuruluyor · v1.2.0";
        QTest::newRow("uses with max")
            << "en" << uses << QVariantMap{{"used", 3}, {"max", 10}} << "Uses: 3 / 10";
        QTest::newRow("uses no max") << "en" << uses << QVariantMap{{"used", 3}} << "Uses: 3 / unlimited";
        QTest::newRow("uses zero max")
            << "en" << uses << QVariantMap{{"used", 3}, {"max", 0}} << "Uses: 3 / unlimited";
        QTest::newRow("uses nothing") << "en" << uses << QVariantMap{} << "Uses: 0 / unlimited";
        QTest::newRow("uses tr max") << "tr" << uses << QVariantMap{{"used", 1}, {"max", 5}}
                                     << "Kullanım: 1 / 5";
        QTest::newRow("uses tr no max")
            << "tr" << uses << QVariantMap{{"used", 1}} << "Kullanım: 1 / sınırsız";
    }
    void conditionalEntries() { parameters(); }

    void currentLanguageFollowsPreference()
    {
        i18n::setSystemLocale(QStringLiteral("de-DE"));
        m_preference = QStringLiteral("en");
        QCOMPARE(i18n::translate(QStringLiteral("common.save")), QStringLiteral("Save"));
        m_preference = QStringLiteral("tr");
        QCOMPARE(i18n::translate(QStringLiteral("common.save")), QStringLiteral("Kaydet"));
        m_preference = QStringLiteral("system");
        QCOMPARE(i18n::translate(QStringLiteral("common.save")), QStringLiteral("Kaydet"));
        i18n::setSystemLocale(QStringLiteral("en-GB"));
        QCOMPARE(i18n::translate(QStringLiteral("common.save")), QStringLiteral("Save"));
    }

    void errorText_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<QString>("expected");
        const int http = int(ApiError::Kind::Http), transport = int(ApiError::Kind::Transport),
                  other = int(ApiError::Kind::Other);
        QTest::newRow("known code") << "en" << http << QByteArray(R"({"code":"invites.expired"})") << ""
                                    << "This invite has expired.";
        QTest::newRow("known code tr") << "tr" << http << QByteArray(R"({"code":"invites.expired"})") << ""
                                       << "Davetin süresi dolmuş.";
        QTest::newRow("metadata params")
            << "en" << http << QByteArray(R"({"code":"messages.limit","metadata":{"max":10,"label":true}})")
            << ""
            << "At most 10 of true";
        QTest::newRow("unknown code uses fallback")
            << "en" << http << QByteArray(R"({"code":"invites.nope"})") << "feature.failed"
            << "Could not save ";
        QTest::newRow("no code uses fallback")
            << "en" << http << QByteArray(R"({"message":"x"})") << "feature.failed"
            << "Could not save ";
        QTest::newRow("html body uses fallback") << "en" << http << QByteArray("<html>502</html>") << ""
                                                 << "An unexpected error occurred.";
        QTest::newRow("code of wrong type") << "en" << http << QByteArray(R"({"code":7})") << ""
                                            << "An unexpected error occurred.";
        QTest::newRow("transport failure")
            << "en" << transport << QByteArray() << "feature.failed"
            << "The server could not be reached. Check your connection and try again.";
        QTest::newRow("other failure") << "tr" << other << QByteArray() << ""
                                       << "Beklenmeyen bir hata oluştu.";
    }
    void errorText()
    {
        QFETCH(QString, language);
        QFETCH(int, kind);
        QFETCH(QByteArray, body);
        QFETCH(QString, fallback);
        QFETCH(QString, expected);
        m_preference = language;
        ApiError error;
        if (kind == int(ApiError::Kind::Http))
            error = ApiError::fromResponse(400, body);
        else if (kind == int(ApiError::Kind::Transport))
            error = ApiError::transportFailure(QStringLiteral("connection refused"));
        const QString text = fallback.isEmpty() ? i18n::errorText(error) : i18n::errorText(error, fallback);
        QCOMPARE(text, expected);
    }

    void errorTextFallbackParams()
    {
        const ApiError error = ApiError::fromResponse(500, QByteArray());
        QCOMPARE(i18n::errorText(error, QStringLiteral("feature.failed"), {{"name", "Ada"}}),
                 QStringLiteral("Could not save Ada"));
        QCOMPARE(i18n::apiErrorText(QString()), std::nullopt);
        QCOMPARE(i18n::apiErrorText(QStringLiteral("invites.expired")),
                 std::optional<QString>(QStringLiteral("This invite has expired.")));
    }

    void changeSignal()
    {
        I18n object;
        object.setPreferenceSource([this] { return m_preference; });
        QSignalSpy spy(&object, &I18n::languageChanged);
        const int revision = object.revision();

        m_preference = QStringLiteral("tr");
        object.notifyPreferenceChanged();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(object.language(), QStringLiteral("tr"));
        QCOMPARE(object.t(QStringLiteral("common.save")), QStringLiteral("Kaydet"));
        QVERIFY(object.revision() > revision);

        // The system announces a new language: the object re-reads it.
        m_preference = QStringLiteral("system");
        qputenv("LANGUAGE", "en_GB.UTF-8");
        QEvent first(QEvent::LocaleChange);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &first);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(i18n::systemLocale(), QStringLiteral("en-GB"));
        QCOMPARE(object.language(), QStringLiteral("en"));
        qputenv("LANGUAGE", "tr_TR");
        QEvent change(QEvent::LocaleChange);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
        QCOMPARE(spy.count(), 3);
        QCOMPARE(object.language(), QStringLiteral("tr"));
        qunsetenv("LANGUAGE");
    }
};

QTEST_GUILESS_MAIN(TestI18nLookup)
#include "tst_i18n_lookup.moc"
