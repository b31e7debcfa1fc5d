/*
 * Saves attachments, fetches fresh access URLs and loads thumbnail bytes, each through the
 * callbacks in Services. QML calls the void Q_INVOKABLE wrappers, which start coroutine tasks and
 * do not wait for them. Results reach the view through signals, toasts or the thumbnail callback.
 * Every coroutine holds a QPointer to this object and checks it after each co_await, because the
 * object may be destroyed while a request is in flight. m_saving, with m_savingRevision, tracks
 * which attachments are being saved so that isSaving bindings can refresh.
 */
#include "attachments/AttachmentActions.h"

#include "attachments/AttachmentRules.h"
#include "attachments/ThumbnailProvider.h"
#include "i18n/Localisation.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <QCoro/QCoroSignal>

// The thumbnail source gets a callback into fetchThumbnail, so it can load image bytes without
// knowing about access URLs or the network route.
AttachmentActions::AttachmentActions(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services)),
      m_thumbnails(std::make_unique<ThumbnailSource>(
          [this](const QString &channelId, const QString &messageId, const QString &attachmentId,
                 const QString &storedUrl, std::function<void(QByteArray)> done) {
              fetchThumbnail(channelId, messageId, attachmentId, storedUrl, std::move(done));
          }))
{
}

// Defined here rather than in the header, because std::unique_ptr<ThumbnailSource> needs the
// complete type where it is destroyed, and the header only forward-declares it.
AttachmentActions::~AttachmentActions() = default;

QString AttachmentActions::formatSize(qint64 bytes) const
{
    return attachments::formatSize(bytes);
}

QString AttachmentActions::thumbnailSource(const QString &channelId, const QString &messageId,
                                           const QString &attachmentId, const QString &storedUrl) const
{
    return ThumbnailProvider::sourceFor(channelId, messageId, attachmentId, storedUrl);
}

void AttachmentActions::save(const QString &channelId, const QString &messageId, const QString &attachmentId,
                             const QString &fileName)
{
    runSave(channelId, messageId, attachmentId, fileName);
}

// Parameters are taken by value because they must live in the coroutine frame across suspensions;
// references from the caller could dangle.
QCoro::Task<> AttachmentActions::runSave(QString channelId, QString messageId, QString attachmentId,
                                         QString fileName)
{
    // A second save of the same attachment while one is running is ignored.
    if (m_saving.contains(attachmentId))
        co_return;
    QPointer<AttachmentActions> self(this);
    m_saving.insert(attachmentId);
    // The revision changes on every change to m_saving, so QML bindings that read isSaving() and
    // depend on savingRevision are evaluated again.
    ++m_savingRevision;
    emit savingChanged();

    QString failure;
    SaveResult result;
    ApiResult<QString> url;
    if (m_services.accessUrl)
        url = co_await m_services.accessUrl(channelId, messageId, attachmentId);
    // If the object was destroyed while suspended, return at once without touching members; the
    // toast callbacks are not called.
    if (!self)
        co_return;
    if (!url) {
        failure = i18n::errorText(url.error(), QStringLiteral("chat.fileSaveFailed"));
    } else {
        result = co_await saveAttachment(m_services.route, url.value(), fileName);
        if (!self)
            co_return;
        // A failure made only of whitespace counts as no failure.
        failure = result.failure.trimmed().isEmpty() ? QString() : result.failure;
        // Not saved and not cancelled, yet no text: the generic text is used. A cancel with no
        // text shows no toast at all.
        if (!result.saved && !result.cancelled && failure.isEmpty())
            failure = i18n::translate(QStringLiteral("chat.fileSaveFailed"));
    }
    m_saving.remove(attachmentId);
    ++m_savingRevision;
    emit savingChanged();
    if (!failure.isEmpty()) {
        if (m_services.toastError)
            m_services.toastError(failure);
    } else if (result.saved && m_services.toastSuccess) {
        // A result that carries a path gets the saved text; otherwise the file was only handed
        // off, and the download-started text is shown.
        m_services.toastSuccess(i18n::translate(result.path ? QStringLiteral("chat.fileSaved")
                                                            : QStringLiteral("chat.downloadStarted")));
    }
}

void AttachmentActions::requestAccessUrl(const QString &requestKey, const QString &channelId,
                                         const QString &messageId, const QString &attachmentId)
{
    runAccessUrl(requestKey, channelId, messageId, attachmentId);
}

// Only the requestKey ties the signal to the view that asked. A failed lookup emits an empty
// address rather than staying silent.
QCoro::Task<> AttachmentActions::runAccessUrl(QString requestKey, QString channelId, QString messageId,
                                              QString attachmentId)
{
    if (!m_services.accessUrl)
        co_return;
    QPointer<AttachmentActions> self(this);
    const ApiResult<QString> url = co_await m_services.accessUrl(channelId, messageId, attachmentId);
    if (self)
        emit accessUrlReady(requestKey, url ? url.value() : QString());
}

QCoro::Task<std::optional<QString>> AttachmentActions::openExternalLink(QString url)
{
    // The route is read when the call starts, so a later setRoute does not affect a call that is
    // already running.
    co_return co_await ::openExternalLink(m_services.route, url);
}

namespace {

// GETs one address; empty bytes when it fails.
QCoro::Task<QByteArray> download(QPointer<QNetworkAccessManager> network, QUrl url)
{
    // Invalid or relative addresses, such as an empty stored URL, are not requested and give empty
    // bytes at once.
    if (!network || !url.isValid() || url.isRelative())
        co_return QByteArray();
    QNetworkRequest request(url);
    // Redirects are followed, except from HTTPS down to HTTP.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QPointer<QNetworkReply> reply = network->get(request);
    co_await qCoro(reply.data(), &QNetworkReply::finished);
    // The reply may be deleted while waiting, for example with its network manager; the QPointer
    // shows that here.
    if (!reply)
        co_return QByteArray();
    // deleteLater only schedules deletion, so the reply stays usable for the reads below within
    // this resumption.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError)
        co_return QByteArray();
    co_return reply->readAll();
}

} // namespace

// done is called once each run ends, with empty bytes when both addresses fail or this object is
// gone.
void AttachmentActions::fetchThumbnail(const QString &channelId, const QString &messageId,
                                       const QString &attachmentId, const QString &storedUrl,
                                       std::function<void(QByteArray)> done)
{
    // A fresh access URL first; the stored address when it cannot be had or read.
    auto run = [](QPointer<AttachmentActions> self, QString channelId, QString messageId,
                  QString attachmentId, QString storedUrl,
                  std::function<void(QByteArray)> done) -> QCoro::Task<> {
        QByteArray bytes;
        if (self && self->m_services.accessUrl) {
            const ApiResult<QString> url =
                co_await self->m_services.accessUrl(channelId, messageId, attachmentId);
            if (self && url) {
                const QUrl address(url.value());
                bytes = co_await download(self->m_services.route.network, address);
            }
        }
        // Empty bytes count as failure: a failed access URL, a failed download or an empty body
        // all fall back to storedUrl.
        if (bytes.isEmpty() && self) {
            const QUrl address(storedUrl);
            bytes = co_await download(self->m_services.route.network, address);
        }
        done(bytes);
    };
    run(this, channelId, messageId, attachmentId, storedUrl, std::move(done));
}
