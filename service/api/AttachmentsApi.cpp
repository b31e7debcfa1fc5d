#include "service/api/AttachmentsApi.h"

#include "service/Accounts.h"
#include "service/ApiError.h"
#include "service/Database.h"
#include "service/Messages.h"
#include "service/Multipart.h"
#include "service/ObjectStore.h"
#include "service/RateLimiter.h"
#include "service/Router.h"
#include "service/ServiceContext.h"
#include "service/ServiceOptions.h"
#include "service/Statements.h"
#include "service/api/MessagesApi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

Q_LOGGING_CATEGORY(lcStorage, "parlora.service.storage")

namespace parlora::service {

namespace {

using Method = Router::Method;

constexpr QLatin1StringView storagePrefix("/storage/");

ApiError uploadInvalid(int status = 400)
{
    return ApiError(status, QLatin1String(codes::attachmentUploadInvalid),
                    QStringLiteral("The attachment upload session is invalid."));
}

ApiError storageUnavailable()
{
    return ApiError(503, QLatin1String(codes::attachmentStorageUnavailable),
                    QStringLiteral("The attachment storage service is unavailable."));
}

ApiError limitExceeded(int status = 400)
{
    return ApiError(status, QLatin1String(codes::attachmentLimitExceeded),
                    QStringLiteral("The attachment limit has been exceeded."),
                    QJsonObject{{QStringLiteral("maxBytes"), double(attachments::maxFileBytes)},
                                {QStringLiteral("maxFiles"), attachments::maxPerMessage}});
}

ObjectStore &storageOf(const ServiceContext &context)
{
    if (!context.storage)
        throw storageUnavailable();
    return *context.storage;
}

// The origin clients reach the service at, from configuration alone: a request's Host header
// never names where other clients fetch files from.
const QString &originOf(const ServiceContext &context)
{
    return context.options.publicOrigin;
}

QByteArray headerValue(const HttpRequest &request, QByteArrayView wanted)
{
    for (const auto &[name, value] : request.headers()) {
        if (name.compare(wanted, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// A JSON text for a string value.
QByteArray jsonString(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.sliced(1, array.size() - 2);
}

// The UploadSession record, with `fields` in the order they are to be posted (a QJsonObject
// would sort them).
QByteArray uploadSessionJson(const QString &uploadUrl, const QList<std::pair<QString, QString>> &fields,
                             const QString &objectKey, const QString &publicUrl)
{
    QByteArray body = "{\"uploadUrl\":" + jsonString(uploadUrl) + ",\"fields\":{";
    bool first = true;
    for (const auto &[name, value] : fields) {
        if (!first)
            body += ',';
        first = false;
        body += jsonString(name) + ':' + jsonString(value);
    }
    body += "},\"objectKey\":" + jsonString(objectKey) + ",\"publicUrl\":" + jsonString(publicUrl) + '}';
    return body;
}

// A Content-Disposition header naming the file: an ASCII fallback and the UTF-8 name.
QByteArray disposition(const char *kind, const QString &fileName)
{
    QString fallback;
    for (const QChar c : fileName)
        fallback +=
            (c.unicode() >= 0x20 && c.unicode() < 0x7f && c != QLatin1Char('"') && c != QLatin1Char('\\'))
                ? c
                : QLatin1Char('_');
    return QByteArray(kind) + "; filename=\"" + fallback.toLatin1() + "\"; filename*=UTF-8''" +
           QUrl::toPercentEncoding(fileName);
}

Reply upload(const ServiceContext &context, const HttpRequest &request)
{
    ObjectStore &store = storageOf(context);
    const QByteArray body = request.body();
    const auto parts = parseMultipartForm(body, headerValue(request, "content-type"));
    if (!parts)
        throw uploadInvalid();
    // Text fields up to the file; what follows the file is not part of the form (as in S3).
    QHash<QString, QString> fields;
    const FormPart *file = nullptr;
    for (const FormPart &part : *parts) {
        if (part.name == QLatin1String("file")) {
            file = &part;
            break;
        }
        if (part.isFile() || fields.contains(part.name))
            throw uploadInvalid();
        fields.insert(part.name, QString::fromUtf8(part.data));
    }
    if (!file)
        throw uploadInvalid();
    QString key;
    QString contentType;
    switch (store.checkForm(fields, file->data.size(), &key, &contentType)) {
    case ObjectStore::FormCheck::Accepted:
        break;
    case ObjectStore::FormCheck::Invalid:
    case ObjectStore::FormCheck::Expired:
        throw uploadInvalid(403);
    case ObjectStore::FormCheck::TooLarge:
        throw limitExceeded(413);
    case ObjectStore::FormCheck::TooSmall:
        throw limitExceeded();
    }
    // The signed policy names a key the service made; it still has to be an open session.
    const auto session = attachments::findByKey(context.db, key);
    if (!session || !session->messageId.isNull() || !ObjectStore::isValidKey(key))
        throw uploadInvalid(403);
    QString error;
    if (!store.write(key, file->data, &error)) {
        qCWarning(lcStorage).noquote() << "storing an upload failed:" << error;
        throw storageUnavailable();
    }
    if (!attachments::markUploaded(context.db, key, file->data.size())) {
        // Used or swept meanwhile.
        throw uploadInvalid(403);
    }
    return Reply::noContent();
}

Reply download(const ServiceContext &context, const HttpRequest &request, const QString &objectId)
{
    ObjectStore &store = storageOf(context);
    const QString key = QStringLiteral("attachments/") + objectId;
    const QUrlQuery query(request.url());
    if (!ObjectStore::isValidKey(key) ||
        !store.checkSignedQuery(key, query.queryItemValue(QStringLiteral("expires")),
                                query.queryItemValue(QStringLiteral("signature"))))
        throw ApiError(403, QLatin1String(codes::operationForbidden),
                       QStringLiteral("The file address is invalid or has expired."));
    const auto attachment = attachments::findByKey(context.db, key);
    if (!attachment || attachment->messageId.isNull() || !store.exists(key))
        throw ApiError::notFound(QLatin1String(codes::routeNotFound), QStringLiteral("No such file."));
    Reply reply{200, {}, {}, attachment->contentType.toLatin1(), {}};
    reply.filePath = store.pathOf(key);
    reply.headers = {{"X-Content-Type-Options", "nosniff"},
                     {"Cache-Control", "private, max-age=300"},
                     {"Content-Security-Policy", "default-src 'none'; sandbox"},
                     {"Content-Disposition",
                      disposition(attachment->isImage() ? "inline" : "attachment", attachment->fileName)}};
    return reply;
}

} // namespace

QJsonObject attachmentJson(const AttachmentRecord &attachment, const QString &origin)
{
    return {{QStringLiteral("id"), attachment.id},
            {QStringLiteral("fileName"), attachment.fileName},
            {QStringLiteral("sizeBytes"), double(attachment.uploadedSize.value_or(attachment.declaredSize))},
            {QStringLiteral("contentType"), attachment.contentType},
            {QStringLiteral("isImage"), attachment.isImage()},
            {QStringLiteral("url"), origin + storagePrefix + attachment.objectKey}};
}

void removeStoredObjects(const ServiceContext &context, const QStringList &objectKeys)
{
    if (!context.storage)
        return;
    for (const QString &key : objectKeys)
        context.storage->remove(key);
}

void registerAttachmentsRoutes(Router &router, ServiceContext &context)
{
    const QString base = QStringLiteral("/api/channels/{channelId}/messages");

    router.add(
        Method::Post, base + QStringLiteral("/attachments/upload-session"), Access::Authenticated,
        [&context](RequestContext &request) {
            const ChannelAccess access =
                ChannelAccess::open(context.db, request.param(QStringLiteral("channelId")), request.user->id,
                                    Permission::SendMessages);
            requireNotSendBlocked(context.db, access.channel, request.user->id);
            struct Asked
            {
                QString fileName;
                QString contentType;
                QJsonValue size;
            };
            const Asked asked = readMessageRequest([&] {
                const JsonBody body = request.body();
                return Asked{body.string(QStringLiteral("fileName")),
                             body.string(QStringLiteral("contentType")),
                             body.object().value(QStringLiteral("size"))};
            });
            const QString fileName = attachments::checkedFileName(asked.fileName);
            if (fileName.isNull())
                throw ApiError::badRequest(QLatin1String(codes::attachmentFileNameInvalid),
                                           QStringLiteral("The file name is invalid."));
            const double size = asked.size.toDouble(-1);
            if (!asked.size.isDouble() || size != double(qint64(size)))
                throw ApiError::badRequest(QLatin1String(codes::requestInvalid),
                                           QStringLiteral("The message request is invalid."),
                                           QJsonObject{{QStringLiteral("field"), QStringLiteral("size")}});
            if (size < 1 || size > double(attachments::maxFileBytes))
                throw limitExceeded();
            ObjectStore &store = storageOf(context);
            const qint64 now = store.nowMs();
            if (attachments::sessionsSince(context.db, request.user->id, now - 3600 * 1000) >=
                attachments::maxSessionsPerHour)
                throw ApiError(429, QLatin1String(codes::attachmentRateLimited),
                               QStringLiteral("You are uploading files too quickly. Try again shortly."),
                               QJsonObject{{QStringLiteral("retryAfterSeconds"), 60}});
            if (const qint64 wait = context.limits->uploads.take(request.user->id); wait > 0)
                throw ApiError(429, QLatin1String(codes::attachmentRateLimited),
                               QStringLiteral("You are uploading files too quickly. Try again shortly."),
                               QJsonObject{{QStringLiteral("retryAfterSeconds"), retryAfterSeconds(wait)}});
            // Stored files and announced uploads count alike, so parallel sessions cannot pass it.
            const qint64 quota = context.options.storageQuotaBytes;
            const qint64 held = attachments::bytesHeldBy(context.db, request.user->id);
            if (held + qint64(size) > quota)
                throw ApiError(413, QLatin1String(codes::attachmentLimitExceeded),
                               QStringLiteral("The attachment limit has been exceeded."),
                               QJsonObject{{QStringLiteral("quotaBytes"), double(quota)},
                                           {QStringLiteral("usedBytes"), double(held)}});

            const QString &origin = originOf(context);
            AttachmentRecord session;
            session.id = statements::newId();
            session.objectKey = ObjectStore::newAttachmentKey();
            session.channelId = access.channel.id;
            session.userId = request.user->id;
            session.fileName = fileName;
            session.contentType = attachments::normalizedContentType(asked.contentType);
            session.declaredSize = qint64(size);
            session.createdAtMs = now;
            attachments::createSession(context.db, session);
            // The form allows at most the announced size.
            const auto fields = store.uploadForm(session.objectKey, session.contentType, session.declaredSize,
                                                 context.options.uploadFormLifetime.count());
            Reply reply;
            reply.body = uploadSessionJson(origin + storagePrefix + QStringLiteral("attachments"), fields,
                                           session.objectKey, origin + storagePrefix + session.objectKey);
            return reply;
        });

    router.add(Method::Get, base + QStringLiteral("/{messageId}/attachments/{attachmentId}/access-url"),
               Access::Authenticated, [&context](RequestContext &request) {
                   const ChannelAccess access =
                       ChannelAccess::open(context.db, request.param(QStringLiteral("channelId")),
                                           request.user->id, Permission::ReadMessageHistory);
                   const auto message =
                       messages::find(context.db, request.param(QStringLiteral("messageId")));
                   if (!message || message->channelId != access.channel.id || message->isDeleted)
                       throw ApiError::notFound(QLatin1String(codes::messageNotFound),
                                                QStringLiteral("Message not found."));
                   const auto attachment =
                       attachments::find(context.db, request.param(QStringLiteral("attachmentId")));
                   if (!attachment || attachment->messageId != message->id)
                       throw ApiError::notFound(QLatin1String(codes::messageNotFound),
                                                QStringLiteral("Attachment not found."));
                   ObjectStore &store = storageOf(context);
                   const QString url =
                       originOf(context) + storagePrefix + attachment->objectKey + QLatin1Char('?') +
                       store.signedQuery(attachment->objectKey, context.options.accessUrlLifetime.count());
                   return Reply::json(QJsonObject{{QStringLiteral("url"), url}});
               });

    // The object storage: public routes, authorised by the signatures alone.
    router.add(Method::Post, storagePrefix + QStringLiteral("attachments"), Access::Public,
               [&context](RequestContext &request) { return upload(context, request.request); });
    router.add(Method::Get, storagePrefix + QStringLiteral("attachments/{objectId}"), Access::Public,
               [&context](RequestContext &request) {
                   return download(context, request.request, request.param(QStringLiteral("objectId")));
               });
}

} // namespace parlora::service
