/*
 * Runs one HTTP GET or multipart POST at a time and blocks the calling thread on a nested event
 * loop until the reply finishes. forUrl builds the client, each request is built by requestFor and
 * waited on by wait, and outcomeOf turns the finished reply into an Outcome. Replies are held in a
 * unique_ptr inside get and post and deleted when the call returns.
 */
#include "commands/HttpTransfer.h"

#include <QEventLoop>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslSocket>

namespace {

// The request bypasses the cache both ways: it always goes to the network and its answer is never
// stored.
QNetworkRequest requestFor(const QUrl &url)
{
    QNetworkRequest request(url);
    // A transfer may take as long as it takes (no transfer timeout is set either).
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    return request;
}

void wait(QNetworkReply *reply)
{
    // A reply that has already finished will not emit finished again, so entering the loop then
    // would never return.
    if (reply->isFinished())
        return;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
}

HttpTransfer::Outcome outcomeOf(QNetworkReply *reply)
{
    HttpTransfer::Outcome outcome;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The status attribute is valid only when a status line arrived.
    outcome.answered = status.isValid();
    outcome.status = status.toInt();
    // Error statuses count as answered; only a transfer that broke off fails the body.
    const QNetworkReply::NetworkError error = reply->error();
    // Example: a 404 gives ContentNotFoundError, which lies in the status-error range and is
    // answered, so bodyRead is true and transportError still holds the text. A refused connection
    // has no status, so bodyRead is false.
    const bool statusError = error >= QNetworkReply::ContentAccessDenied &&
                             error <= QNetworkReply::UnknownServerError && outcome.answered;
    outcome.bodyRead = error == QNetworkReply::NoError || statusError;
    if (error != QNetworkReply::NoError)
        outcome.transportError = reply->errorString();
    return outcome;
}

} // namespace

HttpTransfer::HttpTransfer() : m_nam(std::make_unique<QNetworkAccessManager>()) {}

HttpTransfer::~HttpTransfer() = default;

std::unique_ptr<HttpTransfer> HttpTransfer::forUrl(const QUrl &url, QString *error)
{
    if (url.scheme() == QLatin1String("https") && !QSslSocket::supportsSsl()) {
        *error = QStringLiteral("no TLS backend for %1").arg(url.host());
        return nullptr;
    }
    auto transfer = std::unique_ptr<HttpTransfer>(new HttpTransfer());
    // The manager does not delete replies; the unique_ptrs in get and post own them.
    transfer->m_nam->setAutoDeleteReplies(false);
    return transfer;
}

HttpTransfer::Outcome HttpTransfer::get(const QUrl &url)
{
    std::unique_ptr<QNetworkReply> reply(m_nam->get(requestFor(url)));
    wait(reply.get());
    Outcome outcome = outcomeOf(reply.get());
    if (outcome.bodyRead)
        outcome.body = reply->readAll();
    return outcome;
}

HttpTransfer::Outcome HttpTransfer::post(const QUrl &url, QHttpMultiPart *form)
{
    std::unique_ptr<QNetworkReply> reply(m_nam->post(requestFor(url), form));
    // The form becomes a child of the reply, so it is deleted together with the reply when post
    // returns.
    form->setParent(reply.get());
    wait(reply.get());
    return outcomeOf(reply.get());
}
