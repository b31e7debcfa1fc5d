/*
 * Checks SettingsStore, which keeps the client's language, audio device, level, per-member and
 * push-to-talk settings. It saves them under the "parlora-settings" storage key as an object
 * holding version 0 and a state object. Setters clamp or reject bad values, drop entries that
 * equal the default along with per-server maps that become empty, and emit change signals only on
 * a real change. Loading accepts the object or its JSON text, ignores fields of the wrong type and
 * any other version, and falls back to defaults. The tests also cover I18n following the store's
 * locale preference and SettingsNavigation choosing a tab.
 */
#include "i18n/I18n.h"
#include "settings/ClientStorage.h"
#include "settings/SettingsNavigation.h"
#include "settings/SettingsStore.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <memory>

namespace {
// Returns the persisted state object, or an empty object when nothing has been saved, so a missing
// key reads as absent.
QJsonObject storedState(const KeyValueStorage &storage)
{
    return storage.get(QStringLiteral("parlora-settings")).toObject().value("state").toObject();
}
} // namespace

class TestSettingsStore : public QObject
{
    Q_OBJECT

private slots:
    void defaults()
    {
        SessionStorage storage;
        SettingsStore store(storage);
        QCOMPARE(store.localePreference(), QStringLiteral("system"));
        // A null id stands for the system default device.
        QVERIFY(store.micDeviceId().isNull());
        QVERIFY(store.outputDeviceId().isNull());
        QCOMPARE(store.noiseSuppressionEnabled(), true);
        QCOMPARE(store.inputGain(), 100.0);
        QCOMPARE(store.outputVolume(), 100.0);
        QVERIFY(store.localMutedUsersByServer().isEmpty());
        QVERIFY(store.memberVolumesByServer().isEmpty());
        QCOMPARE(store.voiceActivationMode(), QStringLiteral("open-mic"));
        QCOMPARE(store.pushToTalkShortcut(), QStringLiteral("Alt+Shift+V"));
        QCOMPARE(store.pushToTalkRegistrationStatus(), QStringLiteral("idle"));
        QVERIFY(store.pushToTalkRegistrationError().isNull());
        QVERIFY(!storage.contains(QStringLiteral("parlora-settings"))); // nothing written until a change
    }

    // Each row sets u1's volume over an earlier 150; -1 means u1 must have no stored entry and
    // must read back as the default 100. For example, 42.5 rounds to 43 and is stored, while 99.6
    // rounds to 100, the default, so the entry is removed.
    void memberVolume_data()
    {
        QTest::addColumn<QVariant>("volume");
        QTest::addColumn<int>("stored"); // -1: no entry
        QTest::newRow("100 removes") << QVariant(100) << -1;
        QTest::newRow("250 clamps") << QVariant(250) << 200;
        QTest::newRow("negative clamps") << QVariant(-5) << 0;
        QTest::newRow("rounds") << QVariant(42.5) << 43;
        QTest::newRow("rounds to 100") << QVariant(99.6) << -1;
        QTest::newRow("not a number") << QVariant(QStringLiteral("loud")) << -1;
        QTest::newRow("nan") << QVariant(std::numeric_limits<double>::quiet_NaN()) << -1;
        QTest::newRow("infinite") << QVariant(std::numeric_limits<double>::infinity()) << -1;
        QTest::newRow("invalid") << QVariant() << -1;
    }
    void memberVolume()
    {
        QFETCH(QVariant, volume);
        QFETCH(int, stored);
        SessionStorage storage;
        SettingsStore store(storage);
        // Another member on the same server keeps the server map alive, so the rows test u1's
        // entry alone and not the removal of an empty map.
        store.setMemberVolume(QStringLiteral("s1"), QStringLiteral("keep"), 50);
        store.setMemberVolume(QStringLiteral("s1"), QStringLiteral("u1"), 150);
        store.setMemberVolume(QStringLiteral("s1"), QStringLiteral("u1"), volume);
        QCOMPARE(store.memberVolume(QStringLiteral("s1"), QStringLiteral("u1")), stored < 0 ? 100 : stored);
        const QJsonObject users =
            storedState(storage).value("memberVolumesByServer").toObject().value("s1").toObject();
        QCOMPARE(users.contains("u1"), stored >= 0);
        if (stored >= 0)
            QCOMPARE(users.value("u1").toInt(), stored);
    }

    void emptyServerMapsAreRemoved()
    {
        SessionStorage storage;
        SettingsStore store(storage);
        QSignalSpy muted(&store, &SettingsStore::localMutedUsersByServerChanged);
        store.setMemberLocallyMuted(QStringLiteral("s1"), QStringLiteral("u1"), true);
        // Muting an already muted member changes nothing and emits no signal, hence two signals
        // for three calls.
        store.setMemberLocallyMuted(QStringLiteral("s1"), QStringLiteral("u1"), true); // once only
        store.setMemberLocallyMuted(QStringLiteral("s1"), QStringLiteral("u2"), true);
        QCOMPARE(store.localMutedUsersByServer().value("s1").toStringList(), (QStringList{"u1", "u2"}));
        QCOMPARE(muted.count(), 2);
        store.setMemberLocallyMuted(QStringLiteral("s1"), QStringLiteral("u1"), false);
        store.setMemberLocallyMuted(QStringLiteral("s1"), QStringLiteral("u2"), false);
        // Unmuting the last member removes the server key both in memory and in the saved state.
        QVERIFY(!store.localMutedUsersByServer().contains("s1"));
        QVERIFY(!storedState(storage).value("localMutedUsersByServer").toObject().contains("s1"));
        QVERIFY(!store.isMemberLocallyMuted(QStringLiteral("s1"), QStringLiteral("u1")));

        store.setMemberVolume(QStringLiteral("s2"), QStringLiteral("u1"), 10);
        // Setting the volume back to 100 removes the entry, and with it the now empty server map.
        store.setMemberVolume(QStringLiteral("s2"), QStringLiteral("u1"), 100);
        QVERIFY(!store.memberVolumesByServer().contains("s2"));
    }

    void levelsAreClamped()
    {
        SessionStorage storage;
        SettingsStore store(storage);
        // Input gain is held to 0..200 and output volume to 0..100; a NaN output volume is ignored
        // and the old value stays.
        store.setInputGain(250);
        QCOMPARE(store.inputGain(), 200.0);
        store.setInputGain(-1);
        QCOMPARE(store.inputGain(), 0.0);
        store.setOutputVolume(150);
        QCOMPARE(store.outputVolume(), 100.0);
        store.setOutputVolume(std::numeric_limits<double>::quiet_NaN());
        QCOMPARE(store.outputVolume(), 100.0);
        // Values outside the accepted set are ignored: these tests accept system, en and tr as
        // locales, and open-mic and push-to-talk as modes.
        store.setLocalePreference(QStringLiteral("de"));
        QCOMPARE(store.localePreference(), QStringLiteral("system"));
        store.setVoiceActivationMode(QStringLiteral("always"));
        QCOMPARE(store.voiceActivationMode(), QStringLiteral("open-mic"));
    }

    void roundTrip()
    {
        SessionStorage storage;
        {
            SettingsStore store(storage);
            store.setLocalePreference(QStringLiteral("en"));
            store.setMicDeviceId(QStringLiteral("mic-1"));
            store.setOutputDeviceId(QStringLiteral("spk-1"));
            store.setNoiseSuppressionEnabled(false);
            store.setInputGain(150);
            store.setOutputVolume(40);
            store.setMemberLocallyMuted(QStringLiteral("s1"), QStringLiteral("u1"), true);
            store.setMemberVolume(QStringLiteral("s1"), QStringLiteral("u2"), 70);
            store.setVoiceActivationMode(QStringLiteral("push-to-talk"));
            store.setPushToTalkShortcut(QStringLiteral("Ctrl+Space"));
            store.setPushToTalkRegistrationState(QStringLiteral("error"), QStringLiteral("taken"));
        }
        const QJsonObject root = storage.get(QStringLiteral("parlora-settings")).toObject();
        QCOMPARE(root.value("version"), QJsonValue(0));
        // Ten keys, one for each field set above except the registration status and error, which
        // are not saved.
        QCOMPARE(root.value("state").toObject().keys().size(), 10);
        QVERIFY(!root.value("state").toObject().contains("pushToTalkRegistrationStatus"));

        // A new store on the same storage loads what the first one saved.
        SettingsStore store(storage);
        QCOMPARE(store.localePreference(), QStringLiteral("en"));
        QCOMPARE(store.micDeviceId(), QStringLiteral("mic-1"));
        QCOMPARE(store.outputDeviceId(), QStringLiteral("spk-1"));
        QCOMPARE(store.noiseSuppressionEnabled(), false);
        QCOMPARE(store.inputGain(), 150.0);
        QCOMPARE(store.outputVolume(), 40.0);
        QVERIFY(store.isMemberLocallyMuted(QStringLiteral("s1"), QStringLiteral("u1")));
        QCOMPARE(store.memberVolume(QStringLiteral("s1"), QStringLiteral("u2")), 70);
        QCOMPARE(store.voiceActivationMode(), QStringLiteral("push-to-talk"));
        QCOMPARE(store.pushToTalkShortcut(), QStringLiteral("Ctrl+Space"));
        // Not persisted: back to idle after every restart.
        QCOMPARE(store.pushToTalkRegistrationStatus(), QStringLiteral("idle"));
        QVERIFY(store.pushToTalkRegistrationError().isNull());

        // The system default device is stored as null.
        store.setMicDeviceId(QString());
        // Clearing the id writes an explicit null instead of removing the key.
        QCOMPARE(storedState(storage).value("micDeviceId"), QJsonValue(QJsonValue::Null));
    }

    // Each row gives a stored value and the locale and input gain the store must load from it. A
    // non-numeric version is read as 0 and version 1 falls back to defaults. Fields of the wrong
    // type keep their defaults one by one, 900 is clamped to 200, and a string is parsed as JSON
    // text.
    void load_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<double>("gain");
        const QJsonObject state{{"localePreference", "tr"}, {"inputGain", 120}};
        QTest::newRow("version 0") << QJsonValue(QJsonObject{{"state", state}, {"version", 0}}) << "tr"
                                   << 120.0;
        QTest::newRow("version not a number")
            << QJsonValue(QJsonObject{{"state", state}, {"version", "x"}}) << "tr" << 120.0;
        QTest::newRow("version 1 ignored")
            << QJsonValue(QJsonObject{{"state", state}, {"version", 1}}) << "system" << 100.0;
        QTest::newRow("partial state keeps defaults")
            << QJsonValue(QJsonObject{{"state", QJsonObject{{"inputGain", 5}}}, {"version", 0}}) << "system"
            << 5.0;
        QTest::newRow("wrong types ignored")
            << QJsonValue(QJsonObject{{"state", QJsonObject{{"localePreference", 3}, {"inputGain", "9"}}}})
            << "system" << 100.0;
        QTest::newRow("out of range clamped")
            << QJsonValue(QJsonObject{{"state", QJsonObject{{"inputGain", 900}}}}) << "system" << 200.0;
        QTest::newRow("json text") << QJsonValue(QStringLiteral(
                                          R"({"state":{"localePreference":"en"},"version":0})"))
                                   << "en" << 100.0;
        QTest::newRow("unparsable text") << QJsonValue(QStringLiteral("{oops")) << "system" << 100.0;
        QTest::newRow("not an object") << QJsonValue(7) << "system" << 100.0;
    }
    void load()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(QString, locale);
        QFETCH(double, gain);
        SessionStorage storage;
        storage.set(QStringLiteral("parlora-settings"), stored);
        // Only the version 1 row logs the critical message, and it is printed during construction,
        // so it must be expected first.
        if (QTest::currentDataTag() == QLatin1String("version 1 ignored"))
            QTest::ignoreMessage(
                QtCriticalMsg,
                "State loaded from storage couldn't be migrated since no migrate function was provided");
        SettingsStore store(storage);
        QCOMPARE(store.localePreference(), locale);
        QCOMPARE(store.inputGain(), gain);
        // No row stores a shortcut, so every row must keep the default.
        QCOMPARE(store.pushToTalkShortcut(), QStringLiteral("Alt+Shift+V"));
    }

    void everyChangeIsSaved()
    {
        SessionStorage storage;
        SettingsStore store(storage);
        store.setPushToTalkRegistrationState(QStringLiteral("registered"));
        // A change of a field that is not persisted still rewrites the stored value.
        QCOMPARE(storage.get(QStringLiteral("parlora-settings")).toObject().value("version"), QJsonValue(0));
        QCOMPARE(store.pushToTalkRegistrationStatus(), QStringLiteral("registered"));
        // An unknown status is rejected and the previous one stays.
        store.setPushToTalkRegistrationState(QStringLiteral("bogus"));
        QCOMPARE(store.pushToTalkRegistrationStatus(), QStringLiteral("registered"));
    }

    void sliderDragIsOneWriteToDisk()
    {
        QTemporaryDir dir;
        // ClientStorage keeps its default delay here, so the store's writes are coalesced.
        ClientStorage storage(dir.path());
        SettingsStore store(storage);
        for (int percent = 0; percent <= 200; ++percent)
            store.setInputGain(percent);
        store.setOutputVolume(40);
        // The 202 changes have not reached the file yet; polling lets the delayed write run once,
        // carrying the last gain of 200 and the volume of 40.
        QCOMPARE(storage.writeCount(), 0);
        QTRY_COMPARE(storage.writeCount(), 1);
        QFile file(storage.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject state = QJsonDocument::fromJson(file.readAll())
                                      .object()
                                      .value("parlora-settings")
                                      .toObject()
                                      .value("state")
                                      .toObject();
        QCOMPARE(state.value("inputGain").toDouble(), 200.0);
        QCOMPARE(state.value("outputVolume").toDouble(), 40.0);
    }

    void drivesTheLanguage()
    {
        SessionStorage storage;
        SettingsStore store(storage);
        I18n i18n;
        // With the preference still at system, de-DE resolves to Turkish, as the next check shows.
        i18n::setSystemLocale(QStringLiteral("de-DE"));
        i18n.bindPreference(&store);
        QSignalSpy spy(&i18n, &I18n::languageChanged);
        QCOMPARE(i18n.language(), QStringLiteral("tr"));
        store.setLocalePreference(QStringLiteral("en"));
        // One signal for the switch to en; setting the same value again emits none.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(i18n.language(), QStringLiteral("en"));
        QCOMPARE(i18n.t(QStringLiteral("settings.close")), QStringLiteral("Close"));
        store.setLocalePreference(QStringLiteral("en")); // no change, no signal
        QCOMPARE(spy.count(), 1);
        // Unbinding drops the en preference and returns to the system language.
        i18n.bindPreference(nullptr);
        QCOMPARE(i18n.language(), QStringLiteral("tr"));

        // A reloaded client: the new object binds before the old one goes away.
        auto old = std::make_unique<I18n>();
        old->bindPreference(&store);
        I18n next;
        next.bindPreference(&store);
        old.reset();
        QCOMPARE(next.language(), QStringLiteral("en"));
    }

    // The server tab is shown only while a server is active; otherwise, as with an unknown name,
    // the screen falls back to profile.
    void navigation_data()
    {
        QTest::addColumn<QString>("requested");
        QTest::addColumn<bool>("serverActive");
        QTest::addColumn<QString>("shown");
        QTest::newRow("profile") << "profile" << false << "profile";
        QTest::newRow("server active") << "server" << true << "server";
        QTest::newRow("server without server") << "server" << false << "profile";
        QTest::newRow("audio") << "audio" << false << "audio";
        QTest::newRow("app") << "app" << true << "app";
        QTest::newRow("unknown") << "nope" << true << "profile";
    }
    void navigation()
    {
        QFETCH(QString, requested);
        QFETCH(bool, serverActive);
        QFETCH(QString, shown);
        SettingsNavigation nav;
        nav.setServerActive(serverActive);
        nav.setRequestedTab(requested);
        QCOMPARE(nav.currentTab(), shown);
        // The tab list holds server exactly when a server is active.
        QCOMPARE(nav.tabs().contains(QStringLiteral("server")), serverActive);
    }
};

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settings_store.moc"
