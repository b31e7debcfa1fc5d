/*
 * Loads SettingsScreen.qml in a bare QQmlEngine and checks tab selection, the language choice and
 * the close signal. Each test gets a fresh SettingsStore over an in-memory storage and an I18n
 * bound to it, with the system locale set to de-DE. create() passes both objects as initial
 * properties, plus any extras. Any warning fails the test. cleanup() destroys the engine before
 * the objects its QML was bound to.
 */
#include "i18n/I18n.h"
#include "settings/ClientStorage.h"
#include "settings/SettingsStore.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <memory>

class TestSettingsScreen : public QObject
{
    Q_OBJECT

    SessionStorage m_storage;
    // Declared after m_storage, so the store is destroyed before the storage it was built on.
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<I18n> m_i18n;
    std::unique_ptr<QQmlEngine> m_engine;

    std::unique_ptr<QQuickItem> create(const QVariantMap &extra = {})
    {
        QQmlComponent component(m_engine.get(),
                                QUrl(QStringLiteral("qrc:/qt/qml/Parlora/Settings/SettingsScreen.qml")));
        if (component.isError())
            qWarning() << component.errors();
        QVariantMap properties{{"settings", QVariant::fromValue<QObject *>(m_settings.get())},
                               {"i18n", QVariant::fromValue<QObject *>(m_i18n.get())}};
        // When a key repeats, the extra value replaces the default one.
        properties.insert(extra);
        std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
        if (!object)
            qWarning() << component.errors();
        return std::unique_ptr<QQuickItem>(qobject_cast<QQuickItem *>(object.release()));
    }

    // Searches the visual tree of childItems depth first, which can reach items that findChild
    // does not, since findChild walks QObject children.
    static QQuickItem *findItem(QQuickItem *item, const QString &name)
    {
        if (item->objectName() == name)
            return item;
        for (QQuickItem *child : item->childItems()) {
            if (QQuickItem *found = findItem(child, name))
                return found;
        }
        return nullptr;
    }

private slots:
    // The style must be chosen before any engine loads Quick Controls.
    void initTestCase() { qputenv("QT_QUICK_CONTROLS_STYLE", "Basic"); }
    void init()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        m_settings = std::make_unique<SettingsStore>(m_storage);
        m_i18n = std::make_unique<I18n>();
        i18n::setSystemLocale(QStringLiteral("de-DE"));
        m_i18n->bindPreference(m_settings.get());
        m_engine = std::make_unique<QQmlEngine>();
        // Where the client's QML modules live, as in the client's own engine.
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    }
    void cleanup()
    {
        m_engine.reset();
        m_i18n.reset();
        m_settings.reset();
    }

    void opensOnProfileWithoutServer()
    {
        const QVariantMap user{{"displayName", "ada"}, {"username", "ada_l"}, {"avatarUrl", ""}};
        // The server tab is requested while no server is active, so the screen falls back to
        // profile and the server tab button is absent.
        auto screen = create({{"initialTab", "server"}, {"user", user}});
        QVERIFY(screen);
        QCOMPARE(screen->property("currentTab").toString(), QStringLiteral("profile"));
        QVERIFY(screen->findChild<QObject *>(QStringLiteral("profileTab")));
        QVERIFY(findItem(screen.get(), QStringLiteral("tab_profile")));
        QVERIFY(!findItem(screen.get(), QStringLiteral("tab_server")));
        auto *name = screen->findChild<QObject *>(QStringLiteral("profileDisplayName"));
        QVERIFY(name);
        QCOMPARE(name->property("text").toString(), QStringLiteral("ada"));

        // Activating a server later shows the tab that was requested at first.
        screen->setProperty("serverActive", true);
        QCOMPARE(screen->property("currentTab").toString(), QStringLiteral("server"));
        QVERIFY(findItem(screen.get(), QStringLiteral("tab_server")));
    }

    void languageChoiceTakesEffectAtOnce()
    {
        auto screen = create({{"initialTab", "audio"}});
        QVERIFY(screen);
        auto *close = screen->findChild<QObject *>(QStringLiteral("closeButton"));
        QVERIFY(close);
        QCOMPARE(close->property("text").toString(), QStringLiteral("Kapat")); // system de-DE -> Turkish

        auto *choice = screen->findChild<QObject *>(QStringLiteral("languageChoice"));
        QVERIFY(choice);
        // Index 0 is the system default, matching the store's initial system preference.
        QCOMPARE(choice->property("currentIndex").toInt(), 0); // system
        QCOMPARE(choice->property("displayText").toString(), QStringLiteral("Sistem varsayılanı"));

        // The user picks English.
        QVERIFY(QMetaObject::invokeMethod(choice, "activated", Q_ARG(int, 2)));
        QCOMPARE(m_settings->localePreference(), QStringLiteral("en"));
        QCOMPARE(close->property("text").toString(), QStringLiteral("Close"));
        QCOMPARE(choice->property("displayText").toString(), QStringLiteral("English"));

        // A change from elsewhere (the store) re-renders as well.
        m_settings->setLocalePreference(QStringLiteral("tr"));
        QCOMPARE(close->property("text").toString(), QStringLiteral("Kapat"));
        // Index 1 is Turkish.
        QCOMPARE(choice->property("currentIndex").toInt(), 1);
        QCOMPARE(choice->property("displayText").toString(), QStringLiteral("Türkçe"));
    }

    void closeRequests()
    {
        auto screen = create();
        QVERIFY(screen);
        // The string-based SIGNAL form is used because closeRequested is declared in QML.
        QSignalSpy spy(screen.get(), SIGNAL(closeRequested()));
        auto *close = screen->findChild<QObject *>(QStringLiteral("closeButton"));
        QVERIFY(QMetaObject::invokeMethod(close, "clicked"));
        QCOMPARE(spy.count(), 1);
    }
};

QTEST_MAIN(TestSettingsScreen)
#include "tst_settings_screen.moc"
