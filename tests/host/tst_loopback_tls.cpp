/*
 * Checks that TLS verification stays on for loopback services. SelfSignedServer makes a throwaway
 * certificate with the openssl command and serves HTTPS on a free loopback port. It counts
 * handshakes begun, handshakes finished and requests. One case trusts the certificate and gets a
 * reply, which proves the server works. The other case points a development build's REST client
 * and its QML image loading at the same server, and expects each to begin a handshake without ever
 * finishing one.
 */
#include "api/LegalApi.h"
#include "session/CredentialStore.h"
#include "shell/ClientApp.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QQmlComponent>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

// This is the value QtQuick's Image reports in its status property for Error; it is compared as an
// int because the property comes back as a QVariant.
constexpr int kImageError = 3;

// An HTTPS server on loopback whose certificate nobody trusts (made with the openssl
// command at test time). It counts handshakes begun, handshakes finished and requests.
class SelfSignedServer : public QSslServer
{
public:
    // Returns false if openssl does not finish within 30 seconds, exits non-zero or leaves files
    // that cannot be opened; otherwise it returns the result of listen.
    bool start()
    {
        const QString key = m_dir.filePath(QStringLiteral("key.pem"));
        const QString cert = m_dir.filePath(QStringLiteral("cert.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                       "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                       "subjectAltName=IP:127.0.0.1,DNS:localhost"});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            return false;
        QFile keyFile(key), certFile(cert);
        if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly))
            return false;
        certificate = QSslCertificate(certFile.readAll(), QSsl::Pem);
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(certificate);
        config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem));
        setSslConfiguration(config);
        connect(this, &QSslServer::startedEncryptionHandshake, this, [this] { ++handshakes; });
        // QSslServer signals a pending connection only after its handshake has completed, so
        // encrypted counts finished handshakes while handshakes counts begun ones.
        connect(this, &QSslServer::pendingConnectionAvailable, this, [this] {
            while (auto *socket = qobject_cast<QSslSocket *>(nextPendingConnection())) {
                ++encrypted;
                // Each read is taken as a whole request: the bytes are discarded, a fixed two-byte
                // reply of ok is written and the connection is closed.
                connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
                    ++requests;
                    socket->readAll();
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
                                  "Connection: close\r\n\r\nok");
                    socket->disconnectFromHost();
                });
            }
        });
        // Port 0 lets the system pick a free port, which origin reads back through serverPort.
        return listen(QHostAddress::LocalHost, 0);
    }

    QString origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(serverPort()); }

    QSslCertificate certificate;
    int handshakes = 0;
    int encrypted = 0;
    int requests = 0;

private:
    QTemporaryDir m_dir;
};

} // namespace

// The development loopback switch lets plain-HTTP loopback origins through; it never
// weakens TLS. A loopback HTTPS service with a self-signed certificate is refused by
// the REST client and by the client's image loading alike.
class LoopbackTlsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS backend");
    }

    void serverAnswersWhoTrustsItsCertificate()
    {
        SelfSignedServer server;
        QVERIFY(server.start());
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(server.origin() + QStringLiteral("/ok")));
        QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        trusting.addCaCertificate(server.certificate);
        // The certificate is trusted only by this request's configuration, not for the whole
        // process.
        request.setSslConfiguration(trusting);
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("ok"));
        QCOMPARE(server.requests, 1);
    }

    void selfSignedLoopbackIsRefused()
    {
        SelfSignedServer server;
        QVERIFY(server.start());
        AppConfig config = AppConfig::compiledIn();
        config.developmentBuild = true; // the most lenient build there is
        config.apiOrigin = QUrl(server.origin());
        config.webOrigin = QUrl(server.origin());
        InMemoryCredentialStore credentials;
        ClientEnvironment env{config, nullptr, nullptr, nullptr};
        env.credentials = &credentials;
        ClientApp app(env);
        QVERIFY(app.start());

        // The REST client.
        const ApiResult<LegalCatalog> catalog = QCoro::waitFor(app.api()->legal().getCatalog());
        QVERIFY(!catalog);
        QVERIFY(catalog.error().isTransportFailure());
        // At least one handshake began, so the refusal came from verification rather than from
        // never reaching the server.
        QVERIFY(server.handshakes >= 1);

        // The client's image loading (the content policy lets loopback through).
        const int handshakes = server.handshakes;
        QQmlComponent component(app.engine());
        component.setData("import QtQuick\nImage { cache: false }", QUrl());
        std::unique_ptr<QObject> image(component.create());
        QVERIFY(image);
        image->setProperty("source", QUrl(server.origin() + QStringLiteral("/avatar.png")));
        QTRY_COMPARE(image->property("status").toInt(), kImageError);
        QVERIFY(server.handshakes > handshakes);

        // Neither finished a handshake nor sent a request.
        QCOMPARE(server.encrypted, 0);
        QCOMPARE(server.requests, 0);
    }
};

QTEST_MAIN(LoopbackTlsTest)
#include "tst_loopback_tls.moc"
