#pragma once

#include "service/Attachments.h"

#include <QJsonObject>

namespace parlora::service {

class Router;
struct ServiceContext;

// Message attachments: /api/channels/{channelId}/messages/attachments/upload-session opens a
// presigned upload form, .../messages/{messageId}/attachments/{attachmentId}/access-url hands
// out a short-lived file address; /storage/attachments is the object storage those forms post
// to and those addresses read from.
void registerAttachmentsRoutes(Router &router, ServiceContext &context);

// The `Attachment` record of the API, its address under the service's public origin.
QJsonObject attachmentJson(const AttachmentRecord &attachment, const QString &origin);

// Removes the stored files of the keys (after the rows that named them are gone).
void removeStoredObjects(const ServiceContext &context, const QStringList &objectKeys);

} // namespace parlora::service
