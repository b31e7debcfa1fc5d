/*
 * Parses a request body into a JSON object and reads typed, optional fields from it, throwing
 * ApiError for malformed JSON or a field of the wrong type. isShownText rejects text holding
 * control, bidirectional-formatting, lone-surrogate or noncharacter code points.
 */
#include "service/JsonBody.h"

#include "service/ApiError.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace parlora::service {

JsonBody JsonBody::parse(const QByteArray &bytes)
{
    JsonBody body;
    // An empty or whitespace-only body gives an empty object, so every field reads as absent.
    if (bytes.trimmed().isEmpty())
        return body;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // A valid document whose top level is not an object, such as an array or a number, counts as
    // malformed.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw ApiError::malformedJson();
    body.m_object = document.object();
    return body;
}

bool JsonBody::has(const QString &field) const
{
    const QJsonValue value = m_object.value(field);
    // A JSON null counts as absent.
    return !value.isUndefined() && !value.isNull();
}

std::optional<QString> JsonBody::optionalString(const QString &field) const
{
    const QJsonValue value = m_object.value(field);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    // Present but of the wrong type throws; {"name": 5} fails with "a string".
    if (!value.isString())
        throw ApiError::invalidField(field, QStringLiteral("a string"));
    return value.toString();
}

QString JsonBody::string(const QString &field) const
{
    // Absent gives a null QString, but a wrong type still throws.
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

bool isShownText(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        // Rejects category Cc controls, the embeddings and overrides U+202A–U+202E, and the
        // isolates U+2066–U+2069.
        if (c.category() == QChar::Other_Control || (u >= 0x202a && u <= 0x202e) ||
            (u >= 0x2066 && u <= 0x2069))
            return false;
        // A valid surrogate pair is checked as one code point, so U+1FFFE is rejected, and the low
        // half is skipped. A lone surrogate fails below. Empty text passes.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            if (QChar::isNonCharacter(QChar::surrogateToUcs4(c, text.at(i + 1))))
                return false;
            ++i;
        } else if (c.isSurrogate() || c.isNonCharacter()) {
            return false;
        }
    }
    return true;
}

} // namespace parlora::service
