// Token expiry, the form's field rules, the restore at start and the legal model,
// without a service.

#include "session/CredentialStore.h"
#include "session/LoginForm.h"
#include "session/SessionStore.h"
#include "session/TokenExpiry.h"
#include "settings/ClientStorage.h"

#include <QAbstractItemModelTester>
#include <QCoroTask>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Builds a three-part dotted token whose header and signature parts are fixed text; only the
// middle part carries the given JSON, encoded as unpadded URL-safe base64, so each row controls
// just the payload the expiry check reads.
QString tokenWithPayload(const QByteArray &payloadJson)
{
    return QStringLiteral("eyJhbGciOiJIUzI1NiJ9.") +
           QString::fromLatin1(
               payloadJson.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           QStringLiteral(".c2ln");
}

} // namespace

class TestSessionLogic : public QObject
{
    Q_OBJECT

private slots:
    // Every row is judged against a fixed clock of 1,000,000 seconds, the same value tokenExpiry
    // passes as the current time, so an exp of now + delta means delta seconds of remaining life.
    void tokenExpiry_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<double>("margin");
        QTest::addColumn<bool>("expiring");
        // The clock is kept as a double so fractional expiry times such as now + 45.5 can be
        // written.
        const double now = 1'000'000;
        auto exp = [&](double delta) {
            // Formatting with 'f' and three decimals writes 45.5 seconds ahead as 1000045.500, so
            // the payload's exp is a fractional number rather than a rounded integer.
            return tokenWithPayload("{\"exp\":" + QByteArray::number(now + delta, 'f', 3) + "}");
        };
        // 50 seconds of life against a 45 second margin leaves 5 seconds spare, so the token is
        // not yet expiring; the next row uses the same token with a wider margin.
        QTest::newRow("50 s ahead, REST margin 45") << exp(50) << 45.0 << false;
        QTest::newRow("50 s ahead, hub margin 60") << exp(50) << 60.0 << true;
        // The boundary counts as expiring: 1,000,045 minus 1,000,000 is 45, equal to the margin,
        // and equality already triggers a refresh.
        QTest::newRow("exactly at the margin") << exp(45) << 45.0 << true;
        // Half a second beyond the margin is enough to stay valid, which shows the comparison
        // keeps the fraction instead of truncating exp.
        QTest::newRow("fraction past the margin") << exp(45.5) << 45.0 << false;
        // A token 10 seconds past its exp is expiring even with a zero margin.
        QTest::newRow("already expired") << exp(-10) << 0.0 << true;
        QTest::newRow("far ahead") << exp(3600) << 60.0 << false;
        // From here on each malformed token answers false: a token whose expiry cannot be read is
        // treated as not expiring rather than as expired.
        QTest::newRow("not three parts") << QStringLiteral("opaque-token") << 60.0 << false;
        QTest::newRow("middle not base64") << QStringLiteral("a.!!!*.c") << 60.0 << false;
        QTest::newRow("middle not JSON")
            << QStringLiteral("a.") +
                   QString::fromLatin1(QByteArray("nope").toBase64(QByteArray::Base64UrlEncoding)) +
                   QStringLiteral(".c")
            << 60.0 << false;
        // The exp must be a JSON number; a numeric string is not accepted as an expiry.
        QTest::newRow("exp is a string") << tokenWithPayload("{\"exp\":\"1000000\"}") << 60.0 << false;
        QTest::newRow("no exp") << tokenWithPayload("{\"sub\":\"u1\"}") << 60.0 << false;
        // The payload must decode to a JSON object; a valid JSON array still yields no expiry.
        QTest::newRow("payload is an array") << tokenWithPayload("[1]") << 60.0 << false;
        // The escaped question mark keeps the literal from forming a trigraph; the row shows that
        // unpadded URL-safe input is decoded, giving an exp of 999,990, which is already past.
        QTest::newRow("unpadded base64url with - and _")
            << tokenWithPayload("{\"exp\":999990,\"n\":\"?\?>>\"}") << 0.0 << true;
        // A null token is not three parts and so is not expiring.
        QTest::newRow("empty") << QString() << 60.0 << false;
    }
    void tokenExpiry()
    {
        QFETCH(QString, token);
        QFETCH(double, margin);
        QFETCH(bool, expiring);
        // The current time is passed in explicitly, so the result does not depend on the real
        // clock.
        QCOMPARE(tokenexpiry::isTokenExpiring(token, margin, 1'000'000), expiring);
    }

    void usernameRule_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<bool>("valid");
        // Valid names are lowercase ASCII letters and digits, with dot, underscore or dash allowed
        // only singly and between other characters.
        QTest::newRow("plain") << "alex" << true;
        QTest::newRow("separators between") << "alex.p_l-a" << true;
        QTest::newRow("digits") << "a1b2" << true;
        // The accepted length runs from 3 to 32 characters inclusive, as the rows on either side
        // of each bound show.
        QTest::newRow("three chars") << "abc" << true;
        QTest::newRow("two chars") << "ab" << false;
        QTest::newRow("32 chars") << QString(32, 'a') << true;
        QTest::newRow("33 chars") << QString(33, 'a') << false;
        QTest::newRow("leading separator") << ".alex" << false;
        QTest::newRow("trailing separator") << "alex_" << false;
        QTest::newRow("double separator") << "al..ex" << false;
        // Two different separators side by side are refused just like a doubled one.
        QTest::newRow("mixed double separator") << "al._ex" << false;
        QTest::newRow("upper case") << "Alex" << false;
        QTest::newRow("space") << "al ex" << false;
        QTest::newRow("non-ascii letter") << QString::fromUtf8("çağrı") << false;
        // A long run of alternating letters and separators ending in a disallowed character must
        // still be refused.
        QTest::newRow("long separator chain") << QStringLiteral("a-a-a-a-a-a-a-a-a-a-a-a-a-a-a-!") << false;
    }
    void usernameRule()
    {
        QFETCH(QString, username);
        QFETCH(bool, valid);
        QCOMPARE(LoginForm::isValidUsername(username), valid);
    }

    void emailRule_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "name@example.com" << true;
        // A domain without a dot is accepted, so the rule does not demand a top-level domain.
        QTest::newRow("single label domain") << "name@localhost" << true;
        QTest::newRow("plus") << "a+b@example.co" << true;
        QTest::newRow("no at") << "name.example.com" << false;
        QTest::newRow("empty local") << "@example.com" << false;
        QTest::newRow("empty domain") << "name@" << false;
        QTest::newRow("space") << "na me@example.com" << false;
        QTest::newRow("two ats") << "a@b@c" << false;
        // Domain labels may not begin with a dash.
        QTest::newRow("domain label starts with dash") << "a@-b.com" << false;
        QTest::newRow("empty") << "" << false;
    }
    void emailRule()
    {
        QFETCH(QString, email);
        QFETCH(bool, valid);
        QCOMPARE(LoginForm::isValidEmail(email), valid);
    }

    void formFieldsAndModeSwitch()
    {
        LoginForm form;
        QVERIFY(!form.registerMode());
        // The username setter lowercases what it is given, so mixed-case input becomes a valid
        // name instead of being refused.
        form.setUsername(QStringLiteral("AleX_Plays"));
        QCOMPARE(form.username(), QStringLiteral("alex_plays"));
        // Seven characters is still too short for a password.
        form.setPassword(QStringLiteral("1234567"));
        QVERIFY(!form.passwordValid());
        // With a short password the fields stay invalid even though an identifier is set.
        form.setIdentifier(QStringLiteral("alex"));
        QVERIFY(!form.fieldsValid());
        // An invalid form is refused before anything is sent; no session or API is needed.
        QVERIFY(!QCoro::waitFor(form.submitAsync()));
        // A refused submit turns on the per-field validation display, leaves the form idle and
        // sets no form-level error key, since the fault lies in the fields.
        QVERIFY(form.showValidation());
        QVERIFY(!form.busy());
        QVERIFY(form.formErrorKey().isEmpty());

        // 65 characters is over the display-name limit.
        form.setDisplayName(QString(65, 'x'));
        QVERIFY(!form.displayNameValid());

        // Switching fills the identifier from the first non-empty of identifier, e-mail, username.
        LoginForm other;
        other.setUsername(QStringLiteral("bob"));
        other.setEmail(QStringLiteral("bob@example.com"));
        // switchMode toggles between sign-in and registration; here it goes from sign-in into
        // registration.
        other.switchMode();
        QVERIFY(other.registerMode());
        QCOMPARE(other.identifier(), QStringLiteral("bob@example.com"));
        LoginForm third;
        third.setUsername(QStringLiteral("carol"));
        // With no identifier or e-mail set, the username is what fills the identifier.
        third.switchMode();
        QCOMPARE(third.identifier(), QStringLiteral("carol"));
    }

    void legalModelAcceptsOnlyCurrentVersion()
    {
        LoginForm form;
        // The tester checks the model's signals and indexes while setDocuments replaces its rows,
        // and it reports any breach as a test failure.
        QAbstractItemModelTester tester(form.documents(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        LegalDocument terms;
        terms.slug = QStringLiteral("terms");
        terms.version = QStringLiteral("v1");
        terms.title = QStringLiteral("Terms");
        // One section is enough for the reader check further down, which counts sections.
        terms.sections = {{QStringLiteral("S"), {QStringLiteral("p")}, {QStringLiteral("b")}}};
        form.documents()->setDocuments({terms});
        // Acceptance is stored against the slug together with the version that was current when
        // the box was ticked.
        form.setAccepted(QStringLiteral("terms"), true);
        QVERIFY(form.isAccepted(QStringLiteral("terms")));
        QVERIFY(
            form.documents()->data(form.documents()->index(0), LegalDocumentModel::AcceptedRole).toBool());

        terms.version = QStringLiteral("v2"); // the catalogue changed under the ticked box
        form.documents()->setDocuments({terms});
        // Once the same slug comes back with version v2, the tick recorded for v1 no longer
        // counts, both in isAccepted and in the model's AcceptedRole.
        QVERIFY(!form.isAccepted(QStringLiteral("terms")));
        QVERIFY(
            !form.documents()->data(form.documents()->index(0), LegalDocumentModel::AcceptedRole).toBool());

        form.openReader(QStringLiteral("terms"));
        QVERIFY(form.readerOpen());
        // The reader exposes the open document as a variant map whose sections list mirrors the
        // document's one section.
        QCOMPARE(form.readerDocument().value("sections").toList().size(), 1);
        form.setAccepted(QStringLiteral("terms"), true);
        form.switchMode(); // clears the reader and every tick
        QVERIFY(!form.readerOpen());
        QVERIFY(form.acceptedVersions().isEmpty());
    }

    void restoreFromStorage_data()
    {
        QTest::addColumn<QJsonValue>("storedUser");
        QTest::addColumn<QString>("accessToken");
        QTest::addColumn<bool>("signedIn");
        // A stored user holding only an id is enough; the remaining fields take their defaults,
        // which are checked below.
        QTest::newRow("only an id") << QJsonValue(QJsonObject{{"id", "u1"}}) << "t" << true;
        QTest::newRow("no token") << QJsonValue(QJsonObject{{"id", "u1"}}) << "" << false;
        // An access token made only of whitespace counts the same as having none.
        QTest::newRow("blank token") << QJsonValue(QJsonObject{{"id", "u1"}}) << "   " << false;
        QTest::newRow("no user") << QJsonValue(QJsonValue::Undefined) << "t" << false;
        // A stored user value that is not an object cannot be restored, so the session stays
        // signed out even with a token present.
        QTest::newRow("unreadable user") << QJsonValue(QStringLiteral("garbage")) << "t" << false;
    }
    void restoreFromStorage()
    {
        QFETCH(QJsonValue, storedUser);
        QFETCH(QString, accessToken);
        QFETCH(bool, signedIn);
        QTemporaryDir dir;
        ClientStorage storage(dir.path());
        // An undefined value stands for a user that was never stored.
        if (!storedUser.isUndefined())
            storage.set(QStringLiteral("user"), storedUser);
        InMemoryCredentialStore credentials;
        if (!accessToken.isEmpty())
            credentials.values.insert(QStringLiteral("accessToken"), accessToken);
        QNetworkAccessManager network;
        // No request is answered at this address, so the result depends only on the stored user
        // and token.
        SessionStore session(QUrl(QStringLiteral("http://127.0.0.1:9")), &storage, &credentials, &network);
        QCOMPARE(QCoro::waitFor(session.initFromStorage()), signedIn);
        QCOMPARE(session.isAuthenticated(), signedIn);
        // restored() is true after the attempt whether or not it signed anybody in.
        QVERIFY(session.restored());
        if (signedIn) {
            // These defaults come from the restore, since the stored user carried nothing but its
            // id.
            QCOMPARE(session.user()->id, QStringLiteral("u1"));
            QCOMPARE(session.user()->status, PresenceStatus::Offline);
            QVERIFY(session.user()->allowDirectMessagesFromNonFriends);
            QVERIFY(!session.user()->isPlatformAdmin);
        }
    }

    void logoutRunsItsStepsInOrder()
    {
        QTemporaryDir dir;
        ClientStorage storage(dir.path());
        SessionStorage sessionStorage;
        // This key stands for per-session voice state that logout must remove.
        sessionStorage.set(QStringLiteral("parlora.voice.resume"), QStringLiteral("x"));
        InMemoryCredentialStore credentials;
        QNetworkAccessManager network;
        SessionStore session(QUrl(QStringLiteral("http://127.0.0.1:9")), &storage, &credentials, &network,
                             &sessionStorage);
        User user;
        user.id = QStringLiteral("u1");
        // setAuth writes both tokens to the credential store, which the size check confirms.
        QVERIFY(QCoro::waitFor(session.setAuth(user, QStringLiteral("a"), QStringLiteral("r"))));
        QCOMPARE(credentials.values.size(), 2);
        // Flushing puts the signed-in user on disk first, so the final reread proves logout
        // removed it from the file and not just from memory.
        QVERIFY(storage.flush());

        QStringList steps;
        // Each hook records its name, and some also record whether the credentials or the
        // authentication were already cleared when it ran, which pins down where each step falls.
        session.setLeaveVoiceHook([&]() -> QCoro::Task<> {
            steps << "voice";
            co_return;
        });
        session.setStopRealtimeHook([&]() -> QCoro::Task<> {
            steps << (credentials.values.isEmpty() ? "hub-after-clear" : "hub");
            co_return;
        });
        session.setResetPresenceHook([&]() -> QCoro::Task<> {
            steps << (credentials.values.isEmpty() ? "presence" : "presence-before-clear");
            co_return;
        });
        session.addSignOutReset(
            [&] { steps << (session.isAuthenticated() ? "stores" : "stores-after-signout"); });
        QCoro::waitFor(session.logout());
        // The expected order is leaving voice, stopping realtime while the tokens are still
        // stored, then resetting presence after they are cleared, then the registered store
        // resets, which run while isAuthenticated still reports true.
        QCOMPARE(steps, (QStringList{"voice", "hub", "presence", "stores"}));
        QVERIFY(!session.isAuthenticated());
        QVERIFY(!session.user());
        QVERIFY(!storage.contains(QStringLiteral("user")));
        QVERIFY(!sessionStorage.contains(QStringLiteral("parlora.voice.resume")));
        QVERIFY(credentials.values.isEmpty());
        // The signed-out state is on disk at once, not after the storage's write delay.
        QVERIFY(!storage.hasPendingWrite());
        // A fresh ClientStorage reads the file again, so this checks the data on disk rather than
        // the cached state.
        QVERIFY(!ClientStorage(dir.path()).contains(QStringLiteral("user")));
    }
};

QTEST_GUILESS_MAIN(TestSessionLogic)
#include "tst_session_logic.moc"
