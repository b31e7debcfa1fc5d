/*
 * Stores, saves and opens attachment files either through the desktop host's commands or directly
 * with the client's network and the system browser, chosen per call by the `TransferRoute`'s
 * `desktop` pointer. Each public function answers with a failure text or none, or with a
 * `SaveResult`. Upload bytes come from the file's path when one is set, else from memory. Without
 * the host, uploads are posted as a multipart form to the presigned URL, and downloads and links
 * are handed to the route's `openUrl` or the system handler.
 */
#include "attachments/StorageTransfer.h"

#include <QDesktopServices>
#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <QCoro/QCoroSignal>

#include <memory>

namespace {

// Shared failure text for every case where no usable HTTP answer came back: unreadable file, bad
// URL, missing network, vanished reply, or no status code.
QString noConnectionText()
{
    return QStringLiteral("Dosya depolama servisine güvenli bağlantı kurulamadı.");
}

// Only 404 and 413 get their own texts; any other status, such as 500, gets the generic text with
// the number filled in, giving "(500)".
QString statusText(int status)
{
    if (status == 404)
        return QStringLiteral("Dosya depolama alanı hazır değil.");
    if (status == 413)
        return QStringLiteral("Dosya boyutu izin verilen sınırı aşıyor.");
    return QStringLiteral("Dosya yüklenemedi (%1).").arg(status);
}

// Accepts only absolute http or https URLs that name a host, so relative paths, file URLs and
// schemes such as mailto are refused before any request or browser launch.
bool isWebUrl(const QUrl &url)
{
    return url.isValid() && !url.isRelative() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty();
}

// No value only when the path is set but the file cannot be opened; an empty path returns the
// in-memory bytes, even if those are empty.
std::optional<QByteArray> bytesOf(const StorageFile &file)
{
    if (file.path.isEmpty())
        return file.bytes;
    QFile source(file.path);
    if (!source.open(QIODevice::ReadOnly))
        return std::nullopt;
    return source.readAll();
}

QCoro::Task<std::optional<QString>> plainUpload(QNetworkAccessManager *network, UploadSession session,
                                                QByteArray bytes, QString fileName, QString mediaType)
{
    const QUrl url(session.uploadUrl);
    // A null network or a non-web presigned URL fails before any form is built.
    if (!network || !isWebUrl(url))
        co_return noConnectionText();
    auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    // Session fields go first, in their stored order, each as its own form-data part; the file
    // part is appended after them.
    for (const auto &[name, value] : std::as_const(session.fields)) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"%1\"").arg(name));
        part.setBody(value.toUtf8());
        form->append(part);
    }
    QHttpPart filePart;
    QString quotedName = fileName;
    // Quotes become %22 and line breaks become spaces so the name cannot end the quoted header
    // value, e.g. a"b.txt becomes a%22b.txt.
    quotedName.replace(u'"', QStringLiteral("%22")).replace(u'\r', u' ').replace(u'\n', u' ');
    filePart.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(quotedName));
    if (!mediaType.isEmpty())
        filePart.setHeader(QNetworkRequest::ContentTypeHeader, mediaType);
    filePart.setBody(bytes);
    form->append(filePart);

    QNetworkRequest request(url);
    // Redirects are followed except those that would step from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QPointer<QNetworkReply> reply = network->post(request, form);
    // The form is parented to the reply so it lives exactly as long as the request that streams
    // it.
    form->setParent(reply);
    co_await qCoro(reply.data(), &QNetworkReply::finished);
    // The QPointer turns null if the reply was deleted while waiting, so nothing is dereferenced
    // after that.
    if (!reply)
        co_return noConnectionText();
    // From here every co_return releases the reply through deleteLater rather than deleting it
    // inside its own finished handling.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(
        reply.data(), [](QNetworkReply *r) { r->deleteLater(); });
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status attribute means no HTTP response arrived at all, such as a DNS or TLS failure, so
    // this is reported as a connection failure rather than a status.
    if (!status.isValid())
        co_return noConnectionText();
    const int code = status.toInt();
    // Any code outside 200 to 299 is a failure; for example, 204 counts as stored.
    if (code < 200 || code > 299)
        co_return statusText(code);
    co_return std::nullopt;
}

bool openInBrowser(const TransferRoute &route, const QUrl &url)
{
    // A set `openUrl` replaces the system handler entirely; its boolean result is taken as whether
    // the link opened.
    return route.openUrl ? route.openUrl(url) : QDesktopServices::openUrl(url);
}

} // namespace

QCoro::Task<std::optional<QString>> presignedUpload(TransferRoute route, UploadSession session,
                                                    StorageFile file)
{
    const std::optional<QByteArray> bytes = bytesOf(file);
    // A file that cannot be read fails the same way as a broken connection, and neither route is
    // tried.
    if (!bytes)
        co_return noConnectionText();
    if (route.desktop) {
        // Whatever the host reports, the upload failed for want of a working storage link.
        const CommandOutcome outcome = co_await route.desktop->uploadPresignedPost(
            session.uploadUrl, session.fields, file.fileName, *bytes);
        co_return outcome.ok() ? std::nullopt : std::optional<QString>(noConnectionText());
    }
    co_return co_await plainUpload(route.network, session, *bytes, file.fileName, file.mediaType);
}

QCoro::Task<SaveResult> saveAttachment(TransferRoute route, QString url, QString fileName)
{
    SaveResult result;
    // Host outcome mapping: a failure passes its text through, a value means saved at that path,
    // and success without a value means the user cancelled the save dialog.
    if (route.desktop) {
        const CommandOutcome outcome = co_await route.desktop->downloadAttachmentToPath(url, fileName);
        if (!outcome.ok()) {
            result.failure = *outcome.failure;
        } else if (outcome.value) {
            result.saved = true;
            result.path = outcome.value;
        } else {
            result.cancelled = true;
        }
        co_return result;
    }
    // Without the host the browser downloads the file itself.
    const QUrl target(url);
    if (!isWebUrl(target) || !openInBrowser(route, target)) {
        result.failure =
            QStringLiteral("Bağlantı açılamadı. Tarayıcı açılır pencereleri engelliyor olabilir.");
        co_return result;
    }
    // Here `saved` only means the browser accepted the URL; `path` stays empty because the
    // location is not known.
    result.saved = true;
    co_return result;
}

QCoro::Task<std::optional<QString>> openExternalLink(TransferRoute route, QString url)
{
    // Parsed tolerantly after trimming, so surrounding blanks do not make a valid link fail the
    // web-URL check.
    const QUrl parsed(url.trimmed(), QUrl::TolerantMode);
    if (!isWebUrl(parsed))
        co_return QStringLiteral("Yalnızca http veya https bağlantıları açılabilir.");
    // Validation runs before either route, so the host only ever receives http or https links; it
    // gets the trimmed text rather than the parsed URL.
    if (route.desktop) {
        const CommandOutcome outcome = co_await route.desktop->openExternalUrl(url.trimmed());
        co_return outcome.failure;
    }
    if (!openInBrowser(route, parsed))
        co_return QStringLiteral("Bağlantı açılamadı. Tarayıcı açılır pencereleri engelliyor olabilir.");
    co_return std::nullopt;
}
