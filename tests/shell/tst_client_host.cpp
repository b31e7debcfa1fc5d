// ClientHost: what outlives a client generation. Rebuild requests of one generation
// rebuild once; settings changes reach the disk when the host goes and when the
// application quits, without a synced write per change.

#include "session/CredentialStore.h"
#include "settings/SettingsStore.h"
#include "shell/ClientHost.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

AppConfig testConfig()
{
    AppConfig config = AppConfig::compiledIn();
    config.appId = QStringLiteral("app.parlora.test.host");
    return config;
}

// The settings as they stand in the storage file.
QJsonObject settingsOnDisk(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll())
        .object()
        .value(QLatin1String(SettingsStore::StorageKey))
        .toObject()
        .value(QLatin1String("state"))
        .toObject();
}

} // namespace

class ClientHostTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data;

private slots:
    void initTestCase()
    {
        // The storage lives in the per-user data folder; keep it in a folder of this run.
        QVERIFY(m_data.isValid());
        qputenv("XDG_DATA_HOME", m_data.path().toUtf8());
    }

    void reloadRequestsOfOneGenerationRebuildOnce()
    {
        QQuickWindow window;
        InMemoryCredentialStore credentials;
        ClientHost host(testConfig(), nullptr, &window, nullptr, &credentials);
        QVERIFY(host.start());
        QPointer<ClientApp> first = host.app();
        QSignalSpy reloaded(&host, &ClientHost::reloaded);
        // Several failures of one generation ask at once.
        first->requestReload();
        first->requestReload();
        first->requestReload();
        QTRY_VERIFY(first.isNull());
        QTest::qWait(100);
        QCOMPARE(reloaded.size(), 1);
        QCOMPARE(host.generation(), 2);
        QVERIFY(host.app() && host.app()->rootItem());

        // The new generation may ask again.
        host.app()->requestReload();
        QTRY_COMPARE(host.generation(), 3);
    }

    void settingsReachTheDiskWhenTheHostGoes()
    {
        QQuickWindow window;
        InMemoryCredentialStore credentials;
        QString path;
        {
            ClientHost host(testConfig(), nullptr, &window, nullptr, &credentials);
            QVERIFY(host.start());
            path = static_cast<ClientStorage *>(host.storage())->filePath();
            for (int percent = 0; percent <= 100; ++percent)
                host.app()->settings()->setOutputVolume(percent);
            host.app()->settings()->setLocalePreference(QStringLiteral("en"));
            // Not one synced write per step.
            QCOMPARE(static_cast<ClientStorage *>(host.storage())->writeCount(), 0);
        }
        const QJsonObject state = settingsOnDisk(path);
        QCOMPARE(state.value(QLatin1String("outputVolume")).toDouble(), 100.0);
        QCOMPARE(state.value(QLatin1String("localePreference")).toString(), QStringLiteral("en"));
    }

    // Last: it runs the application's event loop to its end.
    void settingsReachTheDiskWhenTheApplicationQuits()
    {
        QQuickWindow window;
        InMemoryCredentialStore credentials;
        ClientHost host(testConfig(), nullptr, &window, nullptr, &credentials);
        QVERIFY(host.start());
        const QString path = static_cast<ClientStorage *>(host.storage())->filePath();
        host.app()->settings()->setInputGain(150);
        QVERIFY(settingsOnDisk(path).value(QLatin1String("inputGain")).toDouble() != 150.0);
        // The host may end the process without running destructors once the loop returns.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QCOMPARE(settingsOnDisk(path).value(QLatin1String("inputGain")).toDouble(), 150.0);
    }
};

QTEST_MAIN(ClientHostTest)
#include "tst_client_host.moc"
