/*
 * Runs the upload step of a send. For each picked entry, it asks the transport for an upload
 * session and then sends the file through presignedUpload on the given route. Entry status is
 * updated through AttachmentList::patchAttachment, so the composer shows progress, errors and
 * stored object keys. ApiAttachmentUploadTransport is the live transport, forwarding to the
 * message API of an ApiClient.
 */
#include "attachments/AttachmentUpload.h"

#include "api/ApiClient.h"
#include "attachments/AttachmentList.h"
#include "attachments/AttachmentRules.h"
#include "i18n/Localisation.h"

#include <QPointer>

ApiTask<UploadSession> ApiAttachmentUploadTransport::createSession(QString channelId, UploadRequest upload)
{
    // The ApiClient pointer is used as given and is not checked for null.
    return m_api->messages().createAttachmentUploadSession(std::move(channelId), std::move(upload));
}

QCoro::Task<ApiResult<QList<OutgoingAttachment>>> uploadAttachments(AttachmentList *list, QString channelId,
                                                                    AttachmentUploadTransport *transport,
                                                                    TransferRoute route)
{
    using Result = ApiResult<QList<OutgoingAttachment>>;
    QPointer<AttachmentList> entries(list);
    QList<OutgoingAttachment> outgoing;
    // A snapshot fixes the order and the set of files to visit. Each entry is looked up again by
    // id, because the list may change while an upload is awaited.
    const QList<AttachmentDraft> snapshot = list ? list->items() : QList<AttachmentDraft>();
    for (const AttachmentDraft &picked : snapshot) {
        // If the list is destroyed between files, the send fails with a default ApiError.
        if (!entries)
            co_return Result::fail(ApiError());
        const std::optional<AttachmentDraft> current = entries->find(picked.id);
        if (!current)
            continue; // removed meanwhile
        // An entry that already has an object key, from an earlier send that failed later, is
        // reused without a new upload.
        if (current->objectKey) {
            outgoing.append(OutgoingAttachment{*current->objectKey, current->file.fileName});
            continue;
        }
        entries->patchAttachment(picked.id, [](AttachmentDraft &d) {
            d.status = AttachmentStatus::Uploading;
            d.error.clear();
        });
        // The media type is resolved once and used both for the session request and for the file
        // that is sent.
        const QString mediaType = attachments::mediaType(current->file.mediaType, current->file.fileName);
        // Named first: GCC 12 destroys a temporary aggregate argument of co_await twice.
        UploadRequest request{current->file.fileName, mediaType, current->sizeBytes};
        const ApiResult<UploadSession> session =
            co_await transport->createSession(channelId, std::move(request));
        std::optional<ApiError> failure;
        if (!session) {
            failure = session.error();
        } else {
            StorageFile file = current->file;
            file.mediaType = mediaType;
            // A value from presignedUpload is the failure text; no value means the upload
            // succeeded.
            const std::optional<QString> stored = co_await presignedUpload(route, session.value(), file);
            if (stored) {
                ApiError error;
                error.message = *stored;
                failure = error;
            }
        }
        if (!entries)
            co_return Result::fail(failure.value_or(ApiError()));
        // The first failure stops the loop. With three entries where the second fails, the first
        // keeps its key, the second shows Error and the third stays Pending, so a retry uploads
        // only the last two.
        if (failure) {
            const QString text = i18n::errorText(*failure, QStringLiteral("chat.uploadFailed"));
            entries->patchAttachment(picked.id, [&text](AttachmentDraft &d) {
                d.status = AttachmentStatus::Error;
                d.error = text;
            });
            co_return Result::fail(*failure);
        }
        const UploadSession &stored = session.value();
        // The patch runs synchronously, so the reference to the session inside this frame is still
        // valid.
        entries->patchAttachment(picked.id, [&stored](AttachmentDraft &d) {
            d.status = AttachmentStatus::Uploaded;
            d.objectKey = stored.objectKey;
            d.publicUrl = stored.publicUrl;
            d.error.clear();
        });
        outgoing.append(OutgoingAttachment{stored.objectKey, current->file.fileName});
    }
    co_return Result::ok(outgoing);
}
