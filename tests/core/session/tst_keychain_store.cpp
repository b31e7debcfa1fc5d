// The QtKeychain credential store on the real Secret Service (gnome-keyring in the
// test command's private D-Bus session).

#include "session/CredentialStore.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QTest>
#include <QThread>
#include <QUuid>

namespace {

// The Secret Service "secret" struct (session, parameters, value, content type).
struct DBusSecret
{
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument &operator<<(QDBusArgument &argument, const DBusSecret &secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusSecret &secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(DBusSecret)

namespace {

// A keyring started with an empty stdin has no default collection; gnome-keyring's
// internal interface creates one (with an empty master password) without a prompt.
QDBusMessage callSecrets(const QString &interface, const QString &method, const QVariantList &arguments)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                       QStringLiteral("/org/freedesktop/secrets"), interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message);
}

QString ensureDefaultCollection()
{
    const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");
    const QDBusMessage alias =
        callSecrets(serviceInterface, QStringLiteral("ReadAlias"), {QStringLiteral("default")});
    if (alias.type() != QDBusMessage::ReplyMessage || alias.arguments().isEmpty())
        return alias.errorMessage();
    if (alias.arguments().constFirst().value<QDBusObjectPath>().path() != QLatin1String("/"))
        return {};
    const QDBusMessage opened =
        callSecrets(serviceInterface, QStringLiteral("OpenSession"),
                    {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() < 2)
        return QStringLiteral("OpenSession failed: ") + opened.errorMessage();
    const QDBusObjectPath session = opened.arguments().at(1).value<QDBusObjectPath>();
    qDBusRegisterMetaType<DBusSecret>();
    const QVariantMap properties{
        {QStringLiteral("org.freedesktop.Secret.Collection.Label"), QStringLiteral("login")}};
    const QDBusMessage created = callSecrets(
        QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
        QStringLiteral("CreateWithMasterPassword"),
        {properties, QVariant::fromValue(DBusSecret{session, {}, {}, QStringLiteral("text/plain")})});
    if (created.type() != QDBusMessage::ReplyMessage || created.arguments().isEmpty())
        return created.errorMessage();
    const QDBusMessage set = callSecrets(serviceInterface, QStringLiteral("SetAlias"),
                                         {QStringLiteral("default"), created.arguments().constFirst()});
    if (set.type() != QDBusMessage::ReplyMessage)
        return set.errorMessage();
    return {};
}

// Reads `key` into `value` and sets `done`.
QCoro::Task<> readInto(KeychainCredentialStore *store, QString key, std::optional<QString> *value, bool *done)
{
    *value = co_await store->read(key);
    *done = true;
}

} // namespace

class TestKeychainStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QSKIP("No D-Bus session bus: run the tests through the test command (dbus-run-session + "
                  "gnome-keyring)");
        if (!bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value() &&
            !bus.interface()->activatableServiceNames().value().contains(
                QStringLiteral("org.freedesktop.secrets")))
            QSKIP("No Secret Service on the session bus: start gnome-keyring-daemon --components=secrets");
        const QString problem = ensureDefaultCollection();
        QVERIFY2(
            problem.isEmpty(),
            qPrintable(QStringLiteral("Secret Service without a usable default collection: ") + problem));
    }

    void readCompletesWhileTheGuiThreadIsBusy()
    {
        // At start the GUI thread builds the first screens while the session's tokens are
        // read: the store's exchange with the Secret Service goes on meanwhile, and its
        // result is there at the first pass of the event loop. Kept first, so that the
        // store's first connection to the service is part of what is measured.
        KeychainCredentialStore store(QStringLiteral("app.parlora.test.") +
                                      QUuid::createUuid().toString(QUuid::WithoutBraces));
        const QString key = QStringLiteral("accessToken");
        bool done = false;
        std::optional<QString> value;
        auto reading = readInto(&store, key, &value, &done);
        QThread::msleep(1500);
        for (int pass = 0; pass < 3 && !done; ++pass)
            QCoreApplication::processEvents();
        QVERIFY(done);
        QCOMPARE(value, std::nullopt);
        QVERIFY2(store.lastError().isEmpty(), qPrintable(store.lastError()));

        const QString secret = QUuid::createUuid().toString();
        QVERIFY2(QCoro::waitFor(store.write(key, secret)), qPrintable(store.lastError()));
        done = false;
        auto again = readInto(&store, key, &value, &done);
        QThread::msleep(1000);
        for (int pass = 0; pass < 3 && !done; ++pass)
            QCoreApplication::processEvents();
        QVERIFY(done);
        QCOMPARE(value, std::optional<QString>(secret));
        QVERIFY(QCoro::waitFor(store.remove(key)));
    }

    void roundTrip()
    {
        // A service name of its own so that runs never touch a real app's entries.
        KeychainCredentialStore store(QStringLiteral("app.parlora.test.") +
                                      QUuid::createUuid().toString(QUuid::WithoutBraces));
        const QString key = QStringLiteral("accessToken");
        QVERIFY2(QCoro::waitFor(store.remove(key)), qPrintable(store.lastError()));
        QCOMPARE(QCoro::waitFor(store.read(key)), std::nullopt);

        const QString secret = QStringLiteral("eyJ.t\u00f6ken.") + QUuid::createUuid().toString();
        QVERIFY2(QCoro::waitFor(store.write(key, secret)), qPrintable(store.lastError()));
        QCOMPARE(QCoro::waitFor(store.read(key)), std::optional<QString>(secret));

        // A second store over the same service (a restart) reads the same value.
        KeychainCredentialStore again(store.service());
        QCOMPARE(QCoro::waitFor(again.read(key)), std::optional<QString>(secret));
        QCOMPARE(QCoro::waitFor(again.read(QStringLiteral("refreshToken"))), std::nullopt);

        QVERIFY(QCoro::waitFor(store.write(key, QStringLiteral("rotated"))));
        QCOMPARE(QCoro::waitFor(again.read(key)), std::optional<QString>(QStringLiteral("rotated")));
        QVERIFY(QCoro::waitFor(store.remove(key)));
        QCOMPARE(QCoro::waitFor(again.read(key)), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestKeychainStore)
#include "tst_keychain_store.moc"
