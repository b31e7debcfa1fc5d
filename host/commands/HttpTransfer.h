#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>

class QHttpMultiPart;
class QNetworkAccessManager;

// The HTTP client of the downloads and uploads: one per call, on the calling (task) thread,
// with its own event loop while a request runs. Server certificates are always verified.
class HttpTransfer
{
public:
    // Null (with *error set) when no client can be made for the address (an https address
    // without a TLS backend).
    static std::unique_ptr<HttpTransfer> forUrl(const QUrl &url, QString *error);
    ~HttpTransfer();

    struct Outcome
    {
        bool answered = false;  // a status line arrived
        int status = 0;         // the HTTP status when answered
        bool bodyRead = false;  // the whole body arrived (GET)
        QByteArray body;        // the body (GET)
        QString transportError; // what failed, for the log
    };

    // GET without extra headers and without a timeout; the body is held in memory.
    Outcome get(const QUrl &url);
    // POST of the form (ownership passes to the request), no extra headers, no timeout; the
    // answer's body is not read.
    Outcome post(const QUrl &url, QHttpMultiPart *form);

private:
    HttpTransfer();
    std::unique_ptr<QNetworkAccessManager> m_nam;
};
