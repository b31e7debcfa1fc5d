/*
 * Builds the two kinds of ApiError the REST client reports. An HTTP failure always keeps its
 * status and raw body, and takes code, metadata and message only when they have the right JSON
 * type. A transport failure carries just its detail text.
 */
#include "i18n/ApiError.h"

#include <QJsonDocument>
#include <QJsonParseError>

ApiError ApiError::fromResponse(int status, const QByteArray &body)
{
    ApiError error;
    error.kind = Kind::Http;
    error.status = status;
    error.body = body;

    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // A body such as plain text or a JSON array still gives an Http error with its status and
    // body, with hasBody left false.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return error;

    const QJsonObject object = document.object();
    error.hasBody = true;
    if (const QJsonValue code = object.value(QLatin1String("code")); code.isString())
        error.code = code.toString();
    if (const QJsonValue metadata = object.value(QLatin1String("metadata")); metadata.isObject())
        error.metadata = metadata.toObject();
    if (const QJsonValue message = object.value(QLatin1String("message")); message.isString())
        error.message = message.toString();
    return error;
}

ApiError ApiError::transportFailure(const QString &detail)
{
    ApiError error;
    error.kind = Kind::Transport;
    error.detail = detail;
    return error;
}
