// The QtKeychain credential store where no Secret Service answers (the test runs with a
// session bus address that leads nowhere): operations fail cleanly, and an operation in
// flight outlives the store that started it.

#include "session/CredentialStore.h"

#include <QCoroTask>
#include <QTest>

#include <memory>

class TestKeychainUnavailable : public QObject
{
    Q_OBJECT

private slots:
    void operationsFailCleanly()
    {
        KeychainCredentialStore store(QStringLiteral("app.parlora.test.unavailable"));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("credential store write failed")));
        QVERIFY(!QCoro::waitFor(store.write(QStringLiteral("accessToken"), QStringLiteral("secret"))));
        QVERIFY(!store.lastError().isEmpty());
        QVERIFY(!store.lastError().contains(QStringLiteral("secret")));
    }

    void operationOutlivesTheStore()
    {
        // A client generation torn down while its sign-out still removes the tokens.
        auto store =
            std::make_unique<KeychainCredentialStore>(QStringLiteral("app.parlora.test.unavailable"));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("credential store delete failed")));
        auto removal = store->remove(QStringLiteral("refreshToken"));
        store.reset();
        QVERIFY(!QCoro::waitFor(std::move(removal)));
    }
};

QTEST_GUILESS_MAIN(TestKeychainUnavailable)
#include "tst_keychain_unavailable.moc"
