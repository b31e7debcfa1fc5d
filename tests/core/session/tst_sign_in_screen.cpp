// SignInScreen.qml binds to its LoginForm without QML errors, and the form drives it
// against parlora-service: mode switch, agreements, reader, sign-in.

#include "SessionFixture.h"
#include "session/LoginForm.h"
#include "shell/ClientApp.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>

// Drives the sign-in screen through its LoginForm against a live service instance and checks that
// the QML follows each step. A test account is registered first through the client API. A
// ClientApp is then started only to supply the QML engine and translations, while the screen is
// bound to the test's own session and API objects. The form switches to registration to load and
// open a legal document, switches back, and submits a wrong and then a right password. After each
// call the test checks the button text, the reader and the error label.
class TestSignInScreen : public QObject
{
    Q_OBJECT

private slots:
    void screenFollowsTheForm()
    {
        // Any warning that mentions qml fails the test, so a broken binding in the screen shows up
        // here instead of passing silently.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*qml.*")));
        ServiceInstance service;
        QTemporaryDir dir;
        ClientStorage storage(dir.path());
        InMemoryCredentialStore credentials;
        ClientObjects client(service.origin, &storage, &credentials);
        {
            // The account must exist before the later sign-in can succeed; QCoro::waitFor blocks
            // until the coroutine has finished.
            ApiResult<AuthResult> made =
                QCoro::waitFor(client.api.auth().registerAccount(registration(QStringLiteral("screenuser"))));
            QVERIFY(made);
        }

        ClientEnvironment env{AppConfig::compiledIn(), nullptr, nullptr, nullptr};
        ClientApp app(env);
        QVERIFY(app.start());
        QQmlComponent component(app.engine(),
                                QUrl(QStringLiteral("qrc:/qt/qml/Parlora/Session/SignInScreen.qml")));
        std::unique_ptr<QObject> screen(component.createWithInitialProperties(
            {{QStringLiteral("session"), QVariant::fromValue<QObject *>(&client.session)},
             {QStringLiteral("api"), QVariant::fromValue<QObject *>(&client.api)}}));
        QVERIFY2(screen, qPrintable(component.errorString()));
        QQuickWindow window;
        window.resize(1200, 800);
        // Parenting into the window and giving the screen a size lets the layout run, which the
        // reader width check further down depends on.
        qobject_cast<QQuickItem *>(screen.get())->setParentItem(window.contentItem());
        qobject_cast<QQuickItem *>(screen.get())->setSize(QSizeF(1200, 800));
        auto *form = qvariant_cast<LoginForm *>(screen->property("form"));
        QVERIFY(form);
        auto *submit = screen->findChild<QObject *>(QStringLiteral("submitButton"));
        QVERIFY(submit);
        QCOMPARE(submit->property("text").toString(), app.translate(QStringLiteral("login.submit.login")));

        form->switchMode();
        QCOMPARE(submit->property("text").toString(), app.translate(QStringLiteral("login.submit.register")));
        // The legal documents arrive asynchronously after the switch, so the check polls until
        // they are loaded; the service is expected to offer two.
        QTRY_VERIFY(form->legalLoaded());
        QCOMPARE(form->documents()->count(), 2);
        form->openReader(form->documents()->documents().first().slug);
        auto *reader = screen->findChild<QObject *>(QStringLiteral("legalReader"));
        QVERIFY(reader);
        QVERIFY(reader->property("visible").toBool());
        // The document's text is laid out in the reader's scrolling area.
        auto *readerText = reader->findChild<QQuickItem *>(QStringLiteral("legalReaderText"));
        QVERIFY(readerText);
        QTRY_VERIFY(readerText->width() > 0 && readerText->property("contentHeight").toReal() > 0);
        // Content exactly as wide as the item means the text wraps to the reader instead of
        // running past it.
        QCOMPARE(readerText->property("contentWidth").toReal(), readerText->width());
        form->closeReader();
        QVERIFY(!reader->property("visible").toBool());

        form->switchMode();
        form->setIdentifier(QStringLiteral("screenuser"));
        form->setPassword(QStringLiteral("wrong password"));
        QVERIFY(!QCoro::waitFor(form->submitAsync()));
        auto *error = screen->findChild<QObject *>(QStringLiteral("formError"));
        QVERIFY(error);
        QCOMPARE(error->property("text").toString(), form->formError());
        QVERIFY(!form->formError().isEmpty());
        // The submit below succeeding shows that this is the password registration() gave the
        // account.
        form->setPassword(QStringLiteral("correct horse"));
        QVERIFY(QCoro::waitFor(form->submitAsync()));
        QVERIFY(client.session.isAuthenticated());
        QVERIFY(!error->property("visible").toBool());
    }
};

QTEST_MAIN(TestSignInScreen)
#include "tst_sign_in_screen.moc"
