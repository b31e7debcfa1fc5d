/*
 * Serializes the two shared request bodies and provides the apimodule helpers that the endpoint
 * calls use to build an ApiRequest, and to read reaction lists and single text fields out of an
 * ApiClient::send result. The builders only shape JSON and query parameters. The readers pass an
 * earlier failure through unchanged and decide success from the shape of the body.
 */
#include "api/ApiModule.h"

QJsonObject UploadRequest::toJson() const
{
    return {{QStringLiteral("fileName"), fileName},
            {QStringLiteral("contentType"), contentType},
            {QStringLiteral("size"), double(size)}};
}

QJsonObject ReactionKey::toJson() const
{
    // customEmojiId wins when both are set, and it is then the only key sent. With neither set,
    // the body is {"unicodeEmoji": ""}.
    if (customEmojiId)
        return {{QStringLiteral("customEmojiId"), *customEmojiId}};
    return {{QStringLiteral("unicodeEmoji"), unicodeEmoji.value_or(QString())}};
}

namespace apimodule {

ApiRequest req(const char *method, QString path, std::optional<QJsonValue> body, ApiQuery query)
{
    ApiRequest r;
    r.method = QByteArray(method);
    r.path = std::move(path);
    r.body = std::move(body);
    r.query = std::move(query);
    return r;
}

QJsonValue orNull(const std::optional<QString> &value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

ApiQuery reactionQuery(const ReactionKey &key)
{
    ApiQuery query;
    // Unlike toJson, a key with neither value gives an empty query, because ApiQuery::add skips
    // absent values.
    if (key.customEmojiId)
        query.add(QStringLiteral("customEmojiId"), key.customEmojiId);
    else
        query.add(QStringLiteral("unicodeEmoji"), key.unicodeEmoji);
    return query;
}

QJsonObject editBody(const QString &content, bool suppressLinkPreview)
{
    QJsonObject body{{QStringLiteral("content"), content}};
    if (suppressLinkPreview)
        body.insert(QStringLiteral("suppressLinkPreview"), true);
    return body;
}

QJsonObject reportBody(const std::optional<QString> &reason)
{
    return reason ? QJsonObject{{QStringLiteral("reason"), *reason}} : QJsonObject{};
}

ApiResult<QList<Reaction>> reactions(const ApiResult<QJsonValue> &raw)
{
    if (!raw)
        return ApiResult<QList<Reaction>>::fail(raw.error());
    // There is no shape check: a body that is not an object reads through toObject() as an empty
    // object, and the call still succeeds.
    return ApiResult<QList<Reaction>>::ok(
        readRecordList<Reaction>(raw.value().toObject().value(QLatin1String("reactions"))));
}

ApiResult<QString> stringField(const ApiResult<QJsonValue> &raw, QLatin1StringView key)
{
    if (!raw)
        return ApiResult<QString>::fail(raw.error());
    const QJsonValue v = raw.value().toObject().value(key);
    // A non-object body, a missing key, or a null or numeric value all fail here. {"content": ""}
    // succeeds with an empty string.
    if (!v.isString())
        return ApiResult<QString>::fail(apiread::unexpectedBody(QStringLiteral("text field expected")));
    return ApiResult<QString>::ok(v.toString());
}

} // namespace apimodule
