/*
 * Turns each user call into one request and reads back its reply. Every method builds an
 * ApiRequest with req() from a verb, a path under /users and an optional JSON body. It awaits
 * m_client.send, then converts the raw result: through apiread::record or apiread::list into a
 * typed value, or through noteContent for notes. A failed send passes its error on unchanged.
 * Uploading an avatar takes two calls: first createAvatarUploadSession, then finalizeAvatarUpload
 * with the object key.
 */
#include "api/UserApi.h"

using namespace apimodule;

namespace {

// The {content} of a note: a text, or null (a null QString) when there is none.
ApiResult<QString> noteContent(const ApiResult<QJsonValue> &raw)
{
    // A failed send keeps its own error, so the caller sees the transport or HTTP cause instead of
    // a parse error.
    if (!raw)
        return ApiResult<QString>::fail(raw.error());
    const QJsonValue content = raw.value().toObject().value(QLatin1String("content"));
    // A missing or JSON-null content both give a null QString. A stored empty text "" gives an
    // empty but non-null QString, so the two cases stay apart.
    if (content.isNull() || content.isUndefined())
        return ApiResult<QString>::ok(QString());
    // Content of any other type, such as a number, counts as a malformed reply rather than as no
    // note.
    if (!content.isString())
        return ApiResult<QString>::fail(apiread::unexpectedBody(QStringLiteral("note content expected")));
    return ApiResult<QString>::ok(content.toString());
}

} // namespace

// Only fields that are set are inserted. An unset field is absent from the body rather than null;
// for example, only displayName set gives {"displayName": ...}.
QJsonObject UserUpdate::toJson() const
{
    QJsonObject body;
    if (status)
        body.insert(QStringLiteral("status"), *status);
    if (displayName)
        body.insert(QStringLiteral("displayName"), *displayName);
    if (allowDirectMessagesFromNonFriends)
        body.insert(QStringLiteral("allowDirectMessagesFromNonFriends"), *allowDirectMessagesFromNonFriends);
    return body;
}

ApiTask<User> UserApi::getMe()
{
    ApiRequest request_ = req("GET", "/users/me");
    co_return apiread::record<User>(co_await m_client.send(std::move(request_)));
}

ApiTask<User> UserApi::updateMe(UserUpdate update)
{
    // The body comes from UserUpdate::toJson, so it holds only the fields the caller set.
    ApiRequest request_ = req("PATCH", "/users/me", update.toJson());
    co_return apiread::record<User>(co_await m_client.send(std::move(request_)));
}

ApiTask<UploadSession> UserApi::createAvatarUploadSession(UploadRequest upload)
{
    ApiRequest request_ = req("POST", "/users/me/avatar/upload-session", upload.toJson());
    co_return apiread::record<UploadSession>(co_await m_client.send(std::move(request_)));
}

ApiTask<User> UserApi::finalizeAvatarUpload(QString objectKey)
{
    ApiRequest request_ = req("POST", "/users/me/avatar/complete", QJsonObject{{"objectKey", objectKey}});
    co_return apiread::record<User>(co_await m_client.send(std::move(request_)));
}

ApiTask<User> UserApi::deleteAvatar()
{
    ApiRequest request_ = req("DELETE", "/users/me/avatar");
    co_return apiread::record<User>(co_await m_client.send(std::move(request_)));
}

ApiTask<QList<CustomEmoji>> UserApi::getEmojis()
{
    ApiRequest request_ = req("GET", "/users/me/emojis");
    // The list reader is used here because the reply is an array of emojis rather than a single
    // record.
    co_return apiread::list<CustomEmoji>(co_await m_client.send(std::move(request_)));
}

ApiTask<ProfileSummary> UserApi::getProfileSummary(QString userId)
{
    ApiRequest request_ = req("GET", "/users/" + seg(userId) + "/profile");
    co_return apiread::record<ProfileSummary>(co_await m_client.send(std::move(request_)));
}

ApiTask<QString> UserApi::getNote(QString userId)
{
    ApiRequest request_ = req("GET", "/users/" + seg(userId) + "/note");
    // Shares noteContent with saveNote, so both read the {content} member the same way.
    co_return noteContent(co_await m_client.send(std::move(request_)));
}

ApiTask<QString> UserApi::saveNote(QString userId, QString content)
{
    ApiRequest request_ = req("PUT", "/users/" + seg(userId) + "/note", QJsonObject{{"content", content}});
    // The reply of the PUT is read as a note as well, so the caller gets back the content as it
    // was stored.
    co_return noteContent(co_await m_client.send(std::move(request_)));
}
