/*
 * Tests the dictionary of texts built into the program and the loading of dictionary files from
 * disk. Loading an English and a Turkish file must fail with a readable error when a file is
 * missing, malformed, not a JSON object, or holds no texts. The built-in dictionary must load with
 * no error and hold the same 1361 keys in both languages. Every key must resolve to real text with
 * no placeholder left over, and chosen keys must give known texts, with and without parameters.
 */
#include "i18n/Localisation.h"
#include "i18n/TextDictionary.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using i18n::Language;

// The dictionary compiled into the build.
class TestI18nDictionary : public QObject
{
    Q_OBJECT

    const TextDictionary &dictionary() { return TextDictionary::builtin(); }

private slots:
    // Runs before all other tests. A failure here stops them, so they never run against an empty
    // dictionary.
    void initTestCase()
    {
        // A build without its dictionary is broken: fail, never skip.
        QVERIFY2(TextDictionary::builtinError().isEmpty(), qPrintable(TextDictionary::builtinError()));
        QVERIFY(!dictionary().isEmpty());
    }

    void unreadableFilesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("turkish"); // null: the file is missing
        QTest::addColumn<QString>("problem");
        QTest::newRow("missing") << QByteArray() << "cannot be read";
        QTest::newRow("torn") << QByteArray("{\"a\": \"b") << "not a JSON object";
        QTest::newRow("array") << QByteArray("[]") << "not a JSON object";
        QTest::newRow("no texts") << QByteArray("{}") << "no texts";
    }
    // The English file holds one valid text in every row except "no texts", where both files are
    // {}. A null row value leaves tr.json unwritten, which makes the missing-file case.
    void unreadableFilesAreRefused()
    {
        QFETCH(QByteArray, turkish);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        // QVERIFY inside the lambda returns only from the lambda. A failed open records a failure,
        // but the test body carries on.
        auto write = [&](const QString &name, const QByteArray &content) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        };
        write(QStringLiteral("en.json"), turkish == "{}" ? QByteArray("{}") : QByteArray("{\"a\":\"A\"}"));
        if (!turkish.isNull())
            write(QStringLiteral("tr.json"), turkish);
        QString error;
        QVERIFY(!TextDictionary::fromFiles(dir.filePath(QStringLiteral("en.json")),
                                           dir.filePath(QStringLiteral("tr.json")), &error));
        // Only a fragment of the error is matched, so the full message may hold more detail around
        // it.
        QVERIFY2(error.contains(problem), qPrintable(error));
    }

    // Both lists are sorted before comparing, because the order keys() returns is not relied on.
    // The fixed count catches a key added to or removed from both languages at once, which the
    // equality check alone would miss.
    void sameKeysInBothLanguages()
    {
        QStringList en = dictionary().keys(Language::En);
        QStringList tr = dictionary().keys(Language::Tr);
        std::sort(en.begin(), en.end());
        std::sort(tr.begin(), tr.end());
        QCOMPARE(en.size(), 1361);
        QCOMPARE(en, tr);
    }

    // A lookup that gives back the key itself, or nothing, counts as unresolved. A { left in the
    // text means a placeholder was not filled.
    void everyKeyResolves()
    {
        for (const Language language : {Language::En, Language::Tr}) {
            for (const QString &key : dictionary().keys(language)) {
                const QString text = dictionary().lookup(language, key);
                QVERIFY2(text != key && !text.isEmpty(), qPrintable(key));
                QVERIFY2(!text.contains(u'{'),
                         qPrintable(key + QStringLiteral(": ") + text)); // every parameter has a default
            }
        }
    }

    // Rows with empty params show each placeholder's default: 0 for counts, and no version suffix
    // in the updater title. Rows with params show substitution, including how a given max replaces
    // the unlimited wording in the invite uses text.
    void shippedTexts_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariantMap>("params");
        QTest::addColumn<QString>("expected");
        QTest::newRow("invite expired")
            << "en"
            << "errors.api.invites.expired" << QVariantMap{} << "This invite has expired.";
        QTest::newRow("network tr") << "tr"
                                    << "errors.common.network" << QVariantMap{}
                                    << "Sunucuya ulaşılamadı. Baglantını kontrol edip tekrar dene.";
        QTest::newRow("reply headline default")
            << "en"
            << "notifications.headline.reply" << QVariantMap{} << "Someone replied to your message";
        QTest::newRow("reply headline default tr")
            << "tr"
            << "notifications.headline.reply" << QVariantMap{} << "Birisi mesajına yanıt verdi";
        QTest::newRow("typing many default") << "en"
                                             << "typing.many" << QVariantMap{} << "0 people are typing...";
        QTest::newRow("legal version")
            << "en"
            << "login.legal.version" << QVariantMap{{"value", "3"}} << "Version: 3";
        QTest::newRow("people count") << "tr"
                                      << "common.peopleCount" << QVariantMap{} << "0 kişi";
        QTest::newRow("settings title") << "en"
                                        << "settings.title" << QVariantMap{} << "Control center";
        QTest::newRow("installing no version")
            << "en"
            << "app.updater.installingTitle" << QVariantMap{} << "Updating Parlora";
        QTest::newRow("installing version")
            << "tr"
            << "app.updater.installingTitle" << QVariantMap{{"version", "0.2.0"}}
            << "Parlora güncelleniyor · v0.2.0";
        QTest::newRow("uses unlimited")
            << "tr"
            << "serverSettings.invites.uses" << QVariantMap{{"used", 2}} << "Kullanım: 2 / sınırsız";
        QTest::newRow("uses max") << "en"
                                  << "serverSettings.invites.uses" << QVariantMap{{"used", 2}, {"max", 5}}
                                  << "Uses: 2 / 5";
    }
    // parseLanguage is dereferenced without a check, because the rows use only en and tr.
    void shippedTexts()
    {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(QVariantMap, params);
        QFETCH(QString, expected);
        const QString text = dictionary().lookup(*i18n::parseLanguage(language), key, params);
        QCOMPARE(text, expected);
    }
};

QTEST_GUILESS_MAIN(TestI18nDictionary)
#include "tst_i18n_dictionary.moc"
