#include "service/JsonBody.h"

#include "service/ApiError.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace parlora::service {

JsonBody JsonBody::parse(const QByteArray &bytes)
{
    JsonBody body;
    if (bytes.trimmed().isEmpty())
        return body;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw ApiError::malformedJson();
    body.m_object = document.object();
    return body;
}

bool JsonBody::has(const QString &field) const
{
    const QJsonValue value = m_object.value(field);
    return !value.isUndefined() && !value.isNull();
}

std::optional<QString> JsonBody::optionalString(const QString &field) const
{
    const QJsonValue value = m_object.value(field);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw ApiError::invalidField(field, QStringLiteral("a string"));
    return value.toString();
}

QString JsonBody::string(const QString &field) const
{
    return optionalString(field).value_or(QString());
}

std::optional<bool> JsonBody::optionalBool(const QString &field) const
{
    const QJsonValue value = m_object.value(field);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isBool())
        throw ApiError::invalidField(field, QStringLiteral("a boolean"));
    return value.toBool();
}

std::optional<QJsonArray> JsonBody::optionalArray(const QString &field) const
{
    const QJsonValue value = m_object.value(field);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isArray())
        throw ApiError::invalidField(field, QStringLiteral("an array"));
    return value.toArray();
}

} // namespace parlora::service
