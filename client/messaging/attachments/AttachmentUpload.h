#pragma once

#include "api/ApiModule.h"
#include "api/MessageApi.h"
#include "attachments/StorageTransfer.h"

class ApiClient;
class AttachmentList;

// The service call of the upload step; tests hand in scripted sessions instead.
class AttachmentUploadTransport
{
public:
    virtual ~AttachmentUploadTransport() = default;
    virtual ApiTask<UploadSession> createSession(QString channelId, UploadRequest upload) = 0;
};

class ApiAttachmentUploadTransport : public AttachmentUploadTransport
{
public:
    explicit ApiAttachmentUploadTransport(ApiClient *api) : m_api(api) {}
    ApiTask<UploadSession> createSession(QString channelId, UploadRequest upload) override;

private:
    ApiClient *m_api;
};

// The upload step of a send: each picked file in list order, one after another; files
// already uploaded are reused. Yields the attachments of the message, or the first
// failure (the failed entry then shows its text; the list stays).
QCoro::Task<ApiResult<QList<OutgoingAttachment>>> uploadAttachments(AttachmentList *list, QString channelId,
                                                                    AttachmentUploadTransport *transport,
                                                                    TransferRoute route);
